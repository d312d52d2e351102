#include "tocalia/ui/aplicacion.h"

#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/screen/main_window.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <exception>

namespace tocalia::ui {

namespace {

// The window the failure belongs to: the receiver's own window, or for a
// widget-free receiver (a timer, a socket) the one the person works in.
QWidget* ventana_de(QObject* receptor)
{
    if (auto* w = qobject_cast<QWidget*>(receptor); w && w->window())
        return w->window();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

template <typename T> T* subir_hasta(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* hallado = qobject_cast<T*>(w))
            return hallado;
    return nullptr;
}

VentanaTocalia* ventana_cliente(QWidget* desde)
{
    if (auto* v = subir_hasta<VentanaTocalia>(desde))
        return v;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<VentanaTocalia*>(w))
            return v;
    return nullptr;
}

}  // namespace

bool cargar_traduccion_de_qt(QTranslator& traductor)
{
    return traductor.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

Aplicacion::Aplicacion(int& argc, char** argv)
    : QApplication(argc, argv)
{
    traductor_ = new QTranslator(this);
    if (cargar_traduccion_de_qt(*traductor_))
        installTranslator(traductor_);
}

Aplicacion::~Aplicacion() = default;

QString Aplicacion::titulo_del_aviso()
{
    return QStringLiteral("No se pudo completar");
}

bool Aplicacion::notify(QObject* receptor, QEvent* evento)
{
    // The innermost boundary catches, so a failure is reported once even
    // when events nest (a modal dialog's own loop).
    try {
        return QApplication::notify(receptor, evento);
    } catch (const std::exception& e) {
        informar(receptor, texto_del_fallo(e));
    } catch (...) {
        informar(receptor, QStringLiteral("Error inesperado"));
    }
    return true;
}

void Aplicacion::informar(QObject* receptor, const QString& texto)
{
    std::fprintf(stderr, "tocalia: error: %s\n", texto.toUtf8().constData());
    std::fflush(stderr);
    QWidget* donde = ventana_de(receptor);
    if (VentanaAdmin* admin = subir_hasta<VentanaAdmin>(donde)) {
        // Shown once the failing handler is left, never inside a paint or
        // a half-delivered event; a failure while one box is up is only
        // logged, so a repeating timer cannot pile boxes up.
        if (avisando_)
            return;
        avisando_ = true;
        QPointer<QWidget> padre = donde ? donde : admin;
        QMetaObject::invokeMethod(
            this,
            [this, padre, texto] {
                if (padre)
                    QMessageBox::warning(padre, titulo_del_aviso(), texto);
                avisando_ = false;
            },
            Qt::QueuedConnection);
        return;
    }
    if (VentanaTocalia* cliente = ventana_cliente(donde))
        emit cliente->engine().message(texto, QStringLiteral("error"));
}

}  // namespace tocalia::ui
