#include "tocalia/ui/screen/filtro_hardware.h"

#include "tocalia/core/db.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/main_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <algorithm>
#include <exception>

namespace tocalia::ui {

namespace {

QString creditos_de(int n)
{
    return cantidad(n, QStringLiteral("credito"), QStringLiteral("creditos"));
}

const QString CLIC = QStringLiteral("Clic");
const QString TECLA = QStringLiteral("Tecla");
const QString MONEDERO = QStringLiteral("monedero");
// A press this soon after its own key's release is the server repeating it:
// no hand lets a key go and presses it again within 2 ms.
constexpr quint64 REPETICION_MS = 2;

}  // namespace

namespace filtro_hardware {

QString nombre_boton(Qt::MouseButton boton)
{
    switch (boton) {
    case Qt::LeftButton:
        return QStringLiteral("izquierdo");
    case Qt::RightButton:
        return QStringLiteral("derecho");
    case Qt::MiddleButton:
        return QStringLiteral("medio");
    default:
        return QStringLiteral("otro");
    }
}

QString nombre_tecla(const QKeyEvent& evento)
{
    const QString texto = evento.text().trimmed();
    if (!texto.isEmpty() && std::all_of(texto.begin(), texto.end(), [](QChar c) { return c.isPrint(); }))
        return QLatin1Char('\'') + texto + QLatin1Char('\'');
    const char* nombre = QMetaEnum::fromType<Qt::Key>().valueToKey(evento.key());
    if (nombre) {
        QString n = QString::fromLatin1(nombre);
        if (n.startsWith(QLatin1String("Key_")))
            n.remove(0, 4);
        return n;
    }
    return QStringLiteral("codigo %1").arg(evento.key());
}

}  // namespace filtro_hardware

FiltroHardware::FiltroHardware(VentanaTocalia* ventana, Hardware& hw, Engine& engine)
    : QObject(ventana)
    , ventana_(ventana)
    , hw_(hw)
    , engine_(engine)
{
}

FiltroHardware::~FiltroHardware()
{
    quitar();
}

void FiltroHardware::instalar()
{
    if (instalado_ || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    instalado_ = true;
}

void FiltroHardware::quitar()
{
    if (!instalado_)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    instalado_ = false;
}

void FiltroHardware::espiar(QObject* dueno, Observador observador)
{
    if (!dueno || !observador)
        return;
    if (std::any_of(espias_.begin(), espias_.end(), [dueno](const Espia& e) { return e.dueno == dueno; }))
        return;
    espias_.append({dueno, std::move(observador)});
    connect(dueno, &QObject::destroyed, this, [this, dueno] { dejar_de_espiar(dueno); });
}

void FiltroHardware::dejar_de_espiar(QObject* dueno)
{
    // Also drops entries whose owner is already gone.
    espias_.removeIf([dueno](const Espia& e) { return e.dueno.isNull() || e.dueno == dueno; });
    if (dueno)
        disconnect(dueno, &QObject::destroyed, this, nullptr);
}

bool FiltroHardware::atiende() const
{
    if (!activo_ || QApplication::activeModalWidget())
        return false;
    const QWidget* activa = QApplication::activeWindow();
    return !activa || activa == static_cast<const QWidget*>(ventana_);
}

bool FiltroHardware::atiende_monedas() const
{
    if (atiende())
        return true;
    // The acceptor has taken the money whatever is on screen: the patron's
    // own dialogs over the customer window (help, notices, the code prompt)
    // keep crediting. Only the administration and the live monitor (activo
    // false) stand aside.
    QWidget* modal = QApplication::activeModalWidget();
    if (!activo_ || !ventana_ || !modal || !modal->parentWidget() ||
        modal->parentWidget()->window() != static_cast<QWidget*>(ventana_))
        return false;
    if (!qobject_cast<DialogoAyuda*>(modal) && !qobject_cast<DialogoTexto*>(modal) &&
        !qobject_cast<DialogoClave*>(modal))
        return false;
    const QWidget* activa = QApplication::activeWindow();
    return !activa || activa == modal || activa == static_cast<const QWidget*>(ventana_);
}

bool FiltroHardware::eventFilter(QObject* /*objeto*/, QEvent* evento)
{
    // Nothing may leave a Qt event handler: a refused write while crediting
    // becomes an error notice, and the event counts as used.
    try {
        switch (evento->type()) {
        case QEvent::MouseButtonPress:
            return al_pulsar_boton(static_cast<const QMouseEvent&>(*evento));
        case QEvent::MouseButtonRelease: {
            const Qt::MouseButton boton = static_cast<QMouseEvent*>(evento)->button();
            if (!tragados_.testFlag(boton))
                return false;
            tragados_.setFlag(boton, false);
            return true;
        }
        case QEvent::MouseButtonDblClick:
            return tragados_.testFlag(static_cast<QMouseEvent*>(evento)->button());
        case QEvent::KeyPress:
            return al_pulsar_tecla(static_cast<const QKeyEvent&>(*evento));
        case QEvent::KeyRelease: {
            const auto& tecla = static_cast<const QKeyEvent&>(*evento);
            if (tecla.timestamp() != 0)
                soltadas_.insert(tecla.key(), tecla.timestamp());
            return false;
        }
        default:
            return false;
        }
    } catch (const DatabaseError& e) {
        // As the window says it: SQLite's text, never the statement.
        emit engine_.message(
            QStringLiteral("No se pudo guardar en la base de datos: ") + e.message(), NivelAviso::error);
    } catch (const std::exception& e) {
        emit engine_.message(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), NivelAviso::error);
    } catch (...) {
        emit engine_.message(QStringLiteral("Error inesperado"), NivelAviso::error);
    }
    return true;
}

bool FiltroHardware::al_pulsar_boton(const QMouseEvent& evento)
{
    const Qt::MouseButton boton = evento.button();
    tragados_.setFlag(boton, false);
    const QString nombre = filtro_hardware::nombre_boton(boton);
    if (hw_.monedero().modo != QLatin1String("mouse")) {
        informar(CLIC, nombre, QStringLiteral("el monedero por mouse esta desactivado"));
        return false;
    }
    // Every click goes through the debounce, so a press the application
    // shows the filter again on its way to a widget finds 0 here.
    const int creditos = hw_.creditos_por_boton(nombre);
    if (creditos <= 0) {
        informar(CLIC, nombre, QStringLiteral("ese boton no da creditos (o llego dentro del antirrebote)"));
        return false;
    }
    if (!atiende_monedas()) {
        informar(CLIC, nombre, QStringLiteral("reconocido: daria ") + creditos_de(creditos));
        return false;
    }
    tragados_.setFlag(boton, true);
    engine_.acreditar(creditos, MONEDERO);
    informar(CLIC, nombre, QStringLiteral("+") + creditos_de(creditos));
    return true;
}

bool FiltroHardware::es_repeticion(const QKeyEvent& evento) const
{
    if (evento.isAutoRepeat())
        return true;
    if (evento.timestamp() == 0)
        return false;
    const auto soltada = soltadas_.constFind(evento.key());
    return soltada != soltadas_.cend() && evento.timestamp() - *soltada <= REPETICION_MS;
}

bool FiltroHardware::al_pulsar_tecla(const QKeyEvent& evento)
{
    // A held key acts once: its repeats go on untouched. Without detectable
    // auto-repeat the X server sends each repeat as a release and a press
    // with one time stamp; Qt only flags the pair when both have arrived
    // together, which a busy machine does not guarantee.
    if (es_repeticion(evento))
        return false;
    const QString detalle = filtro_hardware::nombre_tecla(evento) + QStringLiteral("  [") +
        hardware::firma_tecla(evento) + QLatin1Char(']');
    const bool atender = atiende();

    if (const int pulsos = hw_.creditos_por_tecla(evento); pulsos > 0) {
        if (!atiende_monedas()) {
            informar(TECLA, detalle, QStringLiteral("reconocida: daria ") + creditos_de(pulsos));
            return false;
        }
        engine_.acreditar(pulsos, MONEDERO);
        informar(TECLA, detalle, QStringLiteral("+") + creditos_de(pulsos));
        return true;
    }

    if (const std::optional<QString> accion = hw_.accion_de(evento)) {
        if (!atender) {
            informar(TECLA, detalle, QStringLiteral("reconocida: haria '%1'").arg(*accion));
            return false;
        }
        if (ventana_)
            ventana_->ejecutar_accion_control(*accion);
        informar(TECLA, detalle, QStringLiteral("control: ") + *accion);
        return true;
    }

    const bool desactivado = !hw_.control_activo() && !hw_.mapa().isEmpty();
    informar(TECLA, detalle,
        desactivado ? QStringLiteral("el control remoto esta desactivado") : QStringLiteral("sin asignar"));
    return false;
}

void FiltroHardware::informar(const QString& clase, const QString& detalle, const QString& resultado)
{
    const QList<Espia> espias = espias_;
    for (const Espia& e : espias) {
        if (e.dueno.isNull())
            continue;
        try {
            e.observador(clase, detalle, resultado);
        } catch (...) {
            // An observer's failure is its own.
        }
    }
}

}  // namespace tocalia::ui
