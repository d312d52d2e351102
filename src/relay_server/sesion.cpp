/*
 * Carries one jukebox's conversation as a state machine: it waits for the greeting, holds while
 * that greeting is checked, then is online until closed. It does no input or output and reads no
 * clock itself: messages and the time come in as arguments, and whatever must be sent or decided
 * goes out through `entorno_`. Questions wait in `pendientes_` under a number until an answer,
 * their deadline or the end of the session takes them out. Deadlines take effect only when
 * `vencer` is called, so it has to be called regularly.
 */
#include "relay_server/sesion.h"

#include "relay_server/json_crudo.h"

#include <utility>
#include <vector>

namespace tocalia::relay_server {

namespace {

// Texts a jukebox sends are short; anything longer is cut, not trusted.
constexpr qsizetype MAX_PIN = 32;
constexpr qsizetype MAX_SECRETO = 256;
constexpr qsizetype MAX_VERSION = 64;

// A missing member gives the same empty text as an empty one, so `saludo` needs a single check for
// both.
QString texto_corto(const ordered_json& m, const char* miembro, qsizetype maximo)
{
    const auto it = m.find(miembro);
    if (it == m.end())
        return {};
    return protocolo::a_texto(*it).left(maximo);
}

}  // namespace

SesionTocalia::SesionTocalia(EntornoSesion& entorno, Reloj::time_point ahora)
    : entorno_(entorno)
    , abierta_(ahora)
    , ultimo_mensaje_(ahora)
{
}

void SesionTocalia::atender(const std::string& texto, Reloj::time_point ahora)
{
    if (fase_ == Fase::cerrada)
        return;
    // Set before parsing, so even unreadable text puts off the closing for silence in `vencer`.
    ultimo_mensaje_ = ahora;
    if (fase_ == Fase::en_linea && respuesta_rapida(texto))
        return;
    const std::optional<ordered_json> leido = protocolo::leer(texto);
    if (fase_ == Fase::comprobando)
        return;  // nothing is said before the welcome
    if (fase_ == Fase::esperando_hola) {
        if (!leido || protocolo::tipo_de(*leido) != "hola") {
            entorno_.enviar(protocolo::escribir_utf8(protocolo::rechazo("se esperaba el saludo")));
            cerrar(QStringLiteral("se esperaba el saludo"));
            return;
        }
        saludo(*leido);
        return;
    }
    if (!leido)
        return;  // not a message: ignored, as the jukebox does
    const ordered_json& m = *leido;
    const std::string tipo = protocolo::tipo_de(m);
    if (tipo == "estado") {
        const auto datos = m.find("datos");
        if (datos != m.end() && datos->is_object()) {
            estado_ = *datos;
            momento_estado_ = ahora;
        }
    } else if (tipo == "pin") {
        const QString nuevo = texto_corto(m, "pin", MAX_PIN).trimmed();
        // `pin_` already holds the PIN settled at the welcome, so repeating that one reports
        // nothing.
        if (nuevo != pin_) {
            pin_ = nuevo;
            entorno_.pin_de_la_maquina(pin_);
        }
    } else if (tipo == "respuesta") {
        const auto id = m.find("id");
        if (id == m.end() || !id->is_number_integer())
            return;
        const auto p = pendientes_.find(id->get<std::int64_t>());
        if (p == pendientes_.end())
            return;  // too late, or never asked: dropped
        // Taken out and erased before it runs: the callback may ask again or close the session,
        // and both change `pendientes_`.
        Respuesta listo = std::move(p->second.listo);
        const bool cambia_cola = p->second.cambia_cola;
        pendientes_.erase(p);
        const auto datos = m.find("datos");
        const bool con_datos = datos != m.end() && datos->is_object();
        if (cambia_cola && con_datos && datos->value("ok", false))
            olvidar_estado();  // the queue changed
        // An answer without an object in "datos" becomes a failure, but the flag stays true
        // because the jukebox did reply.
        listo(con_datos ? *datos : protocolo::resultado(false, protocolo::SIN_RESPUESTA), true);
    }
    // "pong" and anything else only count as a sign of life.
}

// Most of what a jukebox sends are answers to reads, a few kB each, that
// go to the phone as they are: checked as JSON without building the tree.
bool SesionTocalia::respuesta_rapida(const std::string& texto)
{
    long long id = 0;
    std::string_view datos;
    // False sends the text on to the full parse in `atender`; true means it is dealt with, even
    // when dropped.
    if (!respuesta_cruda(texto, id, datos))
        return false;
    const auto p = pendientes_.find(id);
    if (p == pendientes_.end())
        return true;  // too late, or never asked: dropped
    // Asked through `preguntar`, whose callback wants the tree: the entry stays for the slow path
    // to find.
    if (!p->second.crudo)
        return false;
    RespuestaCruda listo = std::move(p->second.crudo);
    pendientes_.erase(p);
    listo(datos, true);
    return true;
}

void SesionTocalia::saludo(const ordered_json& m)
{
    const auto version = m.find("protocolo");
    // The type is checked first because `get` throws on a text, for one. The version must be
    // equal; a higher one is refused too.
    if (version == m.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != protocolo::VERSION_PROTOCOLO) {
        entorno_.enviar(protocolo::escribir_utf8(protocolo::rechazo(PROTOCOLO_DISTINTO)));
        cerrar(QString::fromLatin1(PROTOCOLO_DISTINTO));
        return;
    }
    Saludo s;
    s.tocalia_id = normalizar_id(texto_corto(m, "tocalia_id", 64));
    s.secreto = texto_corto(m, "secreto", MAX_SECRETO);
    s.pin = texto_corto(m, "pin", MAX_PIN).trimmed();
    s.version = texto_corto(m, "version", MAX_VERSION);
    if (s.tocalia_id.isEmpty() || s.secreto.isEmpty()) {
        acabar_saludo(std::nullopt);
        return;
    }
    // The phase changes before the call, so a verdict given from inside `saludar` is not undone
    // afterwards. `acabar_saludo` also accepts the earlier phase, for the refusal just above.
    fase_ = Fase::comprobando;
    saludo_ = s;
    entorno_.saludar(*this, s);
}

void SesionTocalia::acabar_saludo(std::optional<ordered_json> bienvenida, const char* rechazo)
{
    // A verdict that comes after the session closed, or a second one, is dropped.
    if (fase_ != Fase::comprobando && fase_ != Fase::esperando_hola)
        return;
    if (!bienvenida) {
        entorno_.enviar(protocolo::escribir_utf8(protocolo::rechazo(rechazo)));
        cerrar(QString::fromUtf8(rechazo));
        return;
    }
    fase_ = Fase::en_linea;
    id_ = saludo_.tocalia_id;
    version_ = saludo_.version;
    pin_ = saludo_.pin;
    saludo_.secreto.clear();
    // The welcome's PIN wins over the greeting's: with "1234" greeted and "9876" here, `pin_` ends
    // as "9876". Absent or null keeps "1234".
    const auto pin_panel = bienvenida->find("pin");
    if (pin_panel != bienvenida->end() && !pin_panel->is_null())
        pin_ = protocolo::a_texto(*pin_panel).trimmed();
    entorno_.enviar(protocolo::escribir_utf8(*bienvenida));
}

void SesionTocalia::preguntar(const std::string& ruta, ordered_json params, std::chrono::milliseconds plazo,
    Respuesta listo, Reloj::time_point ahora)
{
    // The callback runs inside this call; its false says the relay answered, not the jukebox.
    if (fase_ != Fase::en_linea) {
        listo(protocolo::resultado(false, NO_CONECTADA), false);
        return;
    }
    const std::int64_t id = siguiente_id_++;
    // Noted before sending, so the answer finds its entry. The empty third member, `crudo`, is
    // what keeps it off the fast path.
    pendientes_.emplace(id, Pendiente{std::move(listo), ahora + plazo, {}, ruta == protocolo::RUTA_PEDIR});
    entorno_.enviar(protocolo::escribir_utf8(protocolo::peticion(id, ruta, std::move(params))));
}

void SesionTocalia::preguntar_crudo(const std::string& ruta, ordered_json params, std::chrono::milliseconds plazo,
    RespuestaCruda listo, Reloj::time_point ahora)
{
    // Serves refusals, expiries and answers that took the slow path, so the caller gets text in
    // every case. Invalid UTF-8 is replaced, where a plain `dump` would throw.
    auto como_texto = [listo](const ordered_json& datos, bool de_la_tocalia) {
        listo(datos.dump(-1, ' ', false, ordered_json::error_handler_t::replace), de_la_tocalia);
    };
    if (fase_ != Fase::en_linea) {
        como_texto(protocolo::resultado(false, NO_CONECTADA), false);
        return;
    }
    const std::int64_t id = siguiente_id_++;
    pendientes_.emplace(id, Pendiente{std::move(como_texto), ahora + plazo, std::move(listo)});
    entorno_.enviar(protocolo::escribir_utf8(protocolo::peticion(id, ruta, std::move(params))));
}

void SesionTocalia::vencer(Reloj::time_point ahora, std::chrono::milliseconds silencio)
{
    if (fase_ == Fase::cerrada)
        return;
    // Greeting and check share one allowance counted from the opening; messages do not extend it.
    if ((fase_ == Fase::esperando_hola || fase_ == Fase::comprobando) &&
        ahora - abierta_ > std::chrono::milliseconds(static_cast<int>(protocolo::ESPERA_BIENVENIDA_S * 1000))) {
        cerrar(QStringLiteral("sin saludo"));
        return;
    }
    if (fase_ == Fase::en_linea && ahora - ultimo_mensaje_ > silencio) {
        cerrar(QStringLiteral("sin noticias de la tocalia"));
        return;
    }
    // Gathered first and run after the loop, since a callback that touches `pendientes_` could
    // break the iteration. Asked at second 10 with 5 seconds allowed, a question expires at the
    // first call from second 15 on.
    std::vector<Respuesta> vencidas;
    for (auto it = pendientes_.begin(); it != pendientes_.end();) {
        if (it->second.vence <= ahora) {
            vencidas.push_back(std::move(it->second.listo));
            it = pendientes_.erase(it);
        } else {
            ++it;
        }
    }
    for (Respuesta& r : vencidas)
        r(protocolo::resultado(false, protocolo::SIN_RESPUESTA), false);
}

void SesionTocalia::responder_pendientes(const char* mensaje)
{
    // Swapped out so that each callback runs once, even if one of them closes the session again.
    std::map<std::int64_t, Pendiente> abiertas;
    abiertas.swap(pendientes_);
    for (auto& [id, p] : abiertas)
        p.listo(protocolo::resultado(false, mensaje), false);
}

void SesionTocalia::responder_por(const std::function<void(std::function<void()>)>& por)
{
    // Only questions already waiting are wrapped; later ones run directly. The data is copied
    // because `por` may run the work after the arguments are gone.
    for (auto& [id, p] : pendientes_) {
        p.listo = [por, f = std::move(p.listo)](const ordered_json& datos, bool de_la_tocalia) {
            por([f, datos, de_la_tocalia] { f(datos, de_la_tocalia); });
        };
        // Wrapping an empty `crudo` would make it look set, and `respuesta_rapida` would then call
        // an empty function.
        if (p.crudo) {
            p.crudo = [por, f = std::move(p.crudo)](std::string_view datos, bool de_la_tocalia) {
                por([f, texto = std::string(datos), de_la_tocalia] { f(texto, de_la_tocalia); });
            };
        }
    }
}

void SesionTocalia::cerrar(const QString& motivo)
{
    if (fase_ == Fase::cerrada)
        return;
    // Set before the callbacks run: one that asks again is refused at once and leaves nothing
    // waiting.
    fase_ = Fase::cerrada;
    responder_pendientes(NO_CONECTADA);
    entorno_.cerrar(motivo);
}

// Unlike `cerrar`, does not ask `entorno_` to close. Calling it twice is harmless, as nothing is
// left waiting.
void SesionTocalia::perdida()
{
    fase_ = Fase::cerrada;
    responder_pendientes(NO_CONECTADA);
}

}  // namespace tocalia::relay_server
