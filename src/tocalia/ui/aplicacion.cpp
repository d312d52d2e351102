#include "tocalia/ui/aplicacion.h"

#include "tocalia/core/db.h"
#include "tocalia/core/models.h"
#include "tocalia/playback/engine.h"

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

// The administration window (ui/admin) the widget belongs to, found by its
// class name: this shared layer does not include either wing.
QWidget* administracion_de(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w->inherits("tocalia::ui::VentanaAdmin"))
            return w;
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
}

bool Aplicacion::hablar_espanol()
{
    if (!traductor_)
        traductor_ = new QTranslator(this);
    return cargar_traduccion_de_qt(*traductor_) && installTranslator(traductor_);
}

Aplicacion::~Aplicacion() = default;

void Aplicacion::set_engine(Engine* engine)
{
    engine_ = engine;
}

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
    if (QWidget* admin = administracion_de(donde)) {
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
    if (engine_)
        emit engine_->message(texto, NivelAviso::error);
}

}  // namespace tocalia::ui
