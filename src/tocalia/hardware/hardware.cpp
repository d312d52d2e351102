/*
 * Turns button signatures into actions and coin pulses into credits, from settings that are partly
 * cached and partly read live. The action map and the coin configuration are loaded by recargar(),
 * and edits to the map are written back at once; the remote control's switch, mode, port and speed
 * are asked of the settings on each use. Key events and serial signatures end in the same lookup,
 * while coins take a separate path through one debounce shared by the mouse and key modes.
 */
#include "tocalia/hardware/hardware.h"

#include "tocalia/core/config.h"
#include "tocalia/hardware/serie.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace tocalia {

using std::chrono::milliseconds;

namespace hardware {

bool es_accion(const QString& accion)
{
    return std::any_of(ACCIONES.begin(), ACCIONES.end(),
        [&accion](const NombreEtiqueta& a) { return accion == QLatin1String(a.nombre); });
}

QString firma_tecla(const QKeyEvent& evento)
{
    return QStringLiteral("%1:%2").arg(evento.key()).arg(evento.nativeVirtualKey());
}

}  // namespace hardware

namespace {

constexpr int VELOCIDAD_POR_DEFECTO = serie::VELOCIDADES[0];

// Passes when there is no application object, since no GUI thread is defined then. Being a
// Q_ASSERT, it checks nothing in builds that disable assertions.
void solo_hilo_gui()
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
}

// A steady clock, so that setting the system time neither swallows coins nor lets a bounce
// through.
milliseconds reloj_monotono()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Removes the entries of this signature or this action, then adds the pair
// last: the map's two invariants hold after every step.
void poner(QList<Asignacion>& mapa, const QString& firma, const QString& accion)
{
    // Both conflicts go in one pass: with 1=pausa and 2=cola learned, binding 1 to cola removes
    // both entries and leaves only 1=cola.
    mapa.removeIf([&](const Asignacion& a) { return a.firma == firma || a.accion == accion; });
    mapa.append({firma, accion});
}

// Expects a JSON object of signature to action name. Entries that are not text or name no known
// action are skipped one by one, without losing the rest.
QList<Asignacion> leer_mapa(const QString& texto)
{
    if (texto.trimmed().isEmpty())
        return {};
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value.
    // The ordered type keeps the keys as written; the plain one would sort them and lose the
    // assignment order.
    const auto json = nlohmann::ordered_json::parse(texto.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return {};
    QList<Asignacion> mapa;
    for (const auto& [firma, accion] : json.items()) {
        if (!accion.is_string())
            continue;
        const QString nombre = QString::fromStdString(accion.get<std::string>());
        // A hand-edited map may repeat an action; reading it as successive
        // assignments keeps one button per action.
        if (hardware::es_accion(nombre))
            poner(mapa, QString::fromStdString(firma), nombre);
    }
    return mapa;
}

}  // namespace

Hardware::Hardware(Reloj reloj)
    : reloj_(reloj ? std::move(reloj) : Reloj(reloj_monotono))
{
    recargar();
}

Hardware::~Hardware()
{
    cerrar_serie();
}

// Leaves the last accepted pulse and the serial reader alone, so a reload neither reopens the
// debounce window nor touches the port.
void Hardware::recargar()
{
    const Config& c = get_config();
    // The fallbacks come from the struct's own initialisers, so each default is stated in one
    // place.
    const ConfigMonedero defecto;
    monedero_.modo = c.get(QStringLiteral("monedero_modo"), defecto.modo);
    monedero_.boton_a = c.get(QStringLiteral("monedero_boton_a"), defecto.boton_a);
    monedero_.boton_b = c.get(QStringLiteral("monedero_boton_b"), defecto.boton_b);
    monedero_.creditos_a = c.get_int(QStringLiteral("monedero_creditos_a"), defecto.creditos_a);
    monedero_.creditos_b = c.get_int(QStringLiteral("monedero_creditos_b"), defecto.creditos_b);
    monedero_.tecla = c.get(QStringLiteral("monedero_tecla"));
    monedero_.antirrebote_ms = c.get_int(QStringLiteral("monedero_antirrebote"), defecto.antirrebote_ms);
    monedero_.usar_b = c.get_bool(QStringLiteral("monedero_usar_b"));
    mapa_ = leer_mapa(c.get(QStringLiteral("control_mapa")));
}

// The switch is read live but the map is the cached one: a control_mapa changed directly in the
// settings has no effect before recargar().
bool Hardware::control_activo() const
{
    return get_config().get_bool(QStringLiteral("control_activo")) && !mapa_.isEmpty();
}

std::optional<QString> Hardware::accion_de(const QKeyEvent& evento) const
{
    if (!control_activo())
        return std::nullopt;
    return accion_de_firma(hardware::firma_tecla(evento));
}

std::optional<QString> Hardware::accion_de_firma(const QString& firma) const
{
    if (!control_activo())
        return std::nullopt;
    // Signatures are unique in the map, so the first match is the only one.
    for (const Asignacion& a : mapa_)
        if (a.firma == firma)
            return a.accion;
    return std::nullopt;
}

void Hardware::asignar(const QString& firma, const QString& accion)
{
    if (!hardware::es_accion(accion))
        return;
    poner(mapa_, firma, accion);
    guardar_mapa();
}

void Hardware::quitar_accion(const QString& accion)
{
    mapa_.removeIf([&accion](const Asignacion& a) { return a.accion == accion; });
    guardar_mapa();
}

void Hardware::limpiar_mapa()
{
    mapa_.clear();
    guardar_mapa();
}

// Nothing is lost in the inversion because an action has at most one signature. The result is
// sorted by action name; mapa() keeps the assignment order.
QMap<QString, QString> Hardware::asignaciones() const
{
    QMap<QString, QString> inverso;
    for (const Asignacion& a : mapa_)
        inverso.insert(a.accion, a.firma);
    return inverso;
}

QString Hardware::firma_asignada(const QString& accion) const
{
    for (const Asignacion& a : mapa_)
        if (a.accion == accion)
            return a.firma;
    return {};
}

void Hardware::guardar_mapa()
{
    // Made an object explicitly because a default JSON value is null; a cleared map is thus saved
    // as {}. Keys are inserted in list order, which leer_mapa() relies on to rebuild the same
    // sequence.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const Asignacion& a : mapa_)
        json[a.firma.toStdString()] = a.accion.toStdString();
    // Non-ASCII stays as it is (ensure_ascii off).
    const std::string texto = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    get_config().set(QStringLiteral("control_mapa"), QString::fromStdString(texto));
}

QString Hardware::modo_control() const
{
    return get_config().get(QStringLiteral("control_modo"), QStringLiteral("teclado"));
}

QString Hardware::puerto_control() const
{
    return get_config().get(QStringLiteral("control_puerto"));
}

int Hardware::velocidad_control() const
{
    const int v = get_config().get_int(QStringLiteral("control_velocidad"), VELOCIDAD_POR_DEFECTO);
    return v > 0 ? v : VELOCIDAD_POR_DEFECTO;
}

Resultado Hardware::abrir_serie(const QString& puerto_pedido, int velocidad_pedida)
{
    solo_hilo_gui();
    const QString puerto = puerto_pedido.isEmpty() ? puerto_control() : puerto_pedido;
    const int velocidad = velocidad_pedida > 0 ? velocidad_pedida : velocidad_control();
    if (puerto.isEmpty())
        return {false, QStringLiteral("No hay ningun puerto elegido")};
    const QString escuchando = QStringLiteral("Escuchando %1 a %2 baudios").arg(puerto).arg(velocidad);
    // A reader whose worker has ended reports itself as not connected, so asking again for the
    // same port and speed replaces it instead of keeping a dead one.
    if (lector_ && lector_->conectado() && lector_->puerto() == puerto && lector_->velocidad() == velocidad)
        return {true, escuchando};
    // The old reader goes before the new one opens, because both may want the same port. If the
    // opening then fails, no reader is left.
    cerrar_serie();
    auto nuevo = std::make_unique<LectorSerie>(puerto, velocidad);
    // True means that no failure was seen within the short wait inside arrancar(); a port that is
    // slow to open can still fail later, which shows in the reader's error().
    if (!nuevo->arrancar()) {
        const QString error = nuevo->error();
        return {false, error.isEmpty() ? QStringLiteral("No se pudo abrir ") + puerto : error};
    }
    lector_ = std::move(nuevo);
    return {true, escuchando};
}

void Hardware::cerrar_serie()
{
    solo_hilo_gui();
    if (!lector_)
        return;
    lector_->parar();
    lector_.reset();
}

bool Hardware::serie_en_marcha() const
{
    return lector_ && lector_->conectado();
}

// Keyboard mode counts as success although nothing is opened, since its keys arrive as ordinary
// events. Only the switched-off case and a failed opening return false.
Resultado Hardware::arrancar_control()
{
    if (!get_config().get_bool(QStringLiteral("control_activo"))) {
        cerrar_serie();
        return {false, QStringLiteral("El control remoto esta desactivado")};
    }
    if (modo_control() != QLatin1String("serie")) {
        cerrar_serie();
        return {true, QStringLiteral("Control por teclado: no hace falta abrir ningun puerto")};
    }
    return abrir_serie();
}

bool Hardware::monedero_activo() const
{
    return monedero_.modo == QLatin1String("mouse") || monedero_.modo == QLatin1String("teclado");
}

// Refused pulses do not move the mark, so the window runs from the last accepted one: with 120 ms,
// pulses at 0, 100 and 130 are accepted, refused and accepted. The first pulse is accepted because
// there is no mark yet, and a setting of 0 accepts them all.
bool Hardware::pulso_aceptado()
{
    const milliseconds ahora = reloj_();
    if (ultimo_pulso_ && ahora - *ultimo_pulso_ < milliseconds(monedero_.antirrebote_ms))
        return false;
    ultimo_pulso_ = ahora;
    return true;
}

int Hardware::creditos_por_boton(const QString& boton)
{
    if (monedero_.modo != QLatin1String("mouse"))
        return 0;
    // The debounce comes before the button is compared, so with 120 ms an "otro" click at 0 makes
    // a coin click at 50 worth nothing.
    if (!pulso_aceptado())
        return 0;
    // Button A is tried first and wins if both slots name the same button. A configured value of 0
    // or less still pays one credit.
    if (boton == monedero_.boton_a)
        return std::max(1, monedero_.creditos_a);
    if (monedero_.usar_b && boton == monedero_.boton_b)
        return std::max(1, monedero_.creditos_b);
    return 0;
}

int Hardware::creditos_por_tecla(const QKeyEvent& evento)
{
    if (monedero_.modo != QLatin1String("teclado") || monedero_.tecla.isEmpty())
        return 0;
    // Compared before the debounce, so that ordinary typing does not open a window in which a coin
    // would be refused.
    if (hardware::firma_tecla(evento) != monedero_.tecla)
        return 0;
    if (!pulso_aceptado())
        return 0;
    return std::max(1, monedero_.creditos_a);
}

namespace {
std::unique_ptr<Hardware> g_hardware;
}  // namespace

Hardware& get_hardware()
{
    if (!g_hardware)
        g_hardware = std::make_unique<Hardware>();
    return *g_hardware;
}

// References obtained from get_hardware() are dead after this; the next call builds a new instance
// that reads the settings afresh.
void reset_hardware()
{
    if (g_hardware)
        g_hardware->cerrar_serie();
    g_hardware.reset();
}

}  // namespace tocalia
