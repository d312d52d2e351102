// The relay protocol's message shapes, shared by the jukebox's relay client
// and the relay server (tocalia-relay): one JSON object per WebSocket text
// frame, every message naming its kind in "tipo".
//
// Header-only on purpose: the relay server includes it without linking the
// jukebox's core. Nothing here touches a socket, a thread or the database.
#pragma once

#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tocalia::protocolo {

using nlohmann::ordered_json;

inline constexpr int VERSION_PROTOCOLO = 1;
// The path a relay serves the jukeboxes' WebSocket on, after its address.
inline constexpr char RUTA_WS[] = "/ws/tocalia";
// A relay must welcome (or refuse) a greeting within this time.
inline constexpr double ESPERA_BIENVENIDA_S = 15.0;
// The jukebox answers a song request within this time, with its own
// time-out answer at the latest.
inline constexpr double ESPERA_PEDIDO_S = 8.0;

// Routes of "peticion": the song request and the read routes.
inline constexpr char RUTA_PEDIR[] = "pedir";
inline constexpr std::array<const char*, 6> RUTAS_LECTURA = {
    "generos", "artistas", "canciones", "buscar", "top", "estado"};

inline constexpr char RUTA_DESCONOCIDA[] = "ruta desconocida";
inline constexpr char SIN_RESPUESTA[] = "La tocalia no respondio, intenta de nuevo";
inline constexpr char RECHAZO_POR_DEFECTO[] = "el servidor rechazo la conexion";

inline bool es_ruta_de_lectura(std::string_view ruta)
{
    for (const char* r : RUTAS_LECTURA)
        if (ruta == r)
            return true;
    return false;
}

// {"tipo": tipo}, the start of every message.
inline ordered_json mensaje(const char* tipo)
{
    ordered_json m = ordered_json::object();
    m["tipo"] = tipo;
    return m;
}

// The outcome object of a song request or a refusal: {"ok", "mensaje"}.
inline ordered_json resultado(bool ok, const std::string& texto)
{
    ordered_json r = ordered_json::object();
    r["ok"] = ok;
    r["mensaje"] = texto;
    return r;
}

inline ordered_json ruta_desconocida()
{
    return resultado(false, RUTA_DESCONOCIDA);
}

// A JSON value as the protocol turns it into text (null gives empty text,
// a string its characters, anything else its compact JSON).
inline QString a_texto(const ordered_json& valor)
{
    if (valor.is_null())
        return {};
    if (valor.is_string())
        return QString::fromStdString(valor.get<std::string>());
    return QString::fromStdString(valor.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The protocol's truth: false for null, false, 0, "", [] and {}.
inline bool es_verdad(const ordered_json& valor)
{
    if (valor.is_null())
        return false;
    if (valor.is_boolean())
        return valor.get<bool>();
    if (valor.is_number())
        return valor.get<double>() != 0.0;
    if (valor.is_string())
        return !valor.get_ref<const std::string&>().empty();
    if (valor.is_array() || valor.is_object())
        return !valor.empty();
    return true;
}

// One message as sent: compact UTF-8 with non-ASCII characters as they are.
inline std::string escribir_utf8(const ordered_json& m)
{
    return m.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

inline QString escribir(const ordered_json& m)
{
    return QString::fromStdString(escribir_utf8(m));
}

// A received text as a message: a JSON object whose "tipo" is text, or
// nothing (not JSON, not an object, no kind) — such texts are ignored.
inline std::optional<ordered_json> leer(const std::string& texto)
{
    ordered_json m = ordered_json::parse(texto, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        return std::nullopt;
    const auto tipo = m.find("tipo");
    if (tipo == m.end() || !tipo->is_string())
        return std::nullopt;
    return m;
}

inline std::optional<ordered_json> leer(const QString& texto)
{
    return leer(texto.toStdString());
}

inline std::string tipo_de(const ordered_json& m)
{
    return m.value("tipo", std::string());
}

// --- jukebox to relay

inline ordered_json hola(const QString& tocalia_id, const QString& secreto, const QString& pin, const char* version)
{
    ordered_json m = mensaje("hola");
    m["protocolo"] = VERSION_PROTOCOLO;
    m["tocalia_id"] = tocalia_id.toStdString();
    m["secreto"] = secreto.toStdString();
    m["pin"] = pin.toStdString();
    m["version"] = version;
    return m;
}

inline ordered_json informe_estado(ordered_json datos)
{
    ordered_json m = mensaje("estado");
    m["datos"] = std::move(datos);
    return m;
}

inline ordered_json respuesta(ordered_json id, ordered_json datos)
{
    ordered_json m = mensaje("respuesta");
    m["id"] = std::move(id);
    m["datos"] = std::move(datos);
    return m;
}

inline ordered_json aviso_pin(const QString& pin)
{
    ordered_json m = mensaje("pin");
    m["pin"] = pin.toStdString();
    return m;
}

// --- relay to jukebox

// `pin` null: the panel does not manage the room PIN. An empty announcement
// is left out.
inline ordered_json bienvenido(const ordered_json& pin, const ordered_json& actualizacion)
{
    ordered_json m = mensaje("bienvenido");
    if (!pin.is_null())
        m["pin"] = pin;
    if (actualizacion.is_object() && !actualizacion.empty())
        m["actualizacion"] = actualizacion;
    return m;
}

// Any kind other than "bienvenido" refuses a greeting.
inline ordered_json rechazo(const std::string& texto)
{
    ordered_json m = mensaje("rechazo");
    m["mensaje"] = texto;
    return m;
}

inline ordered_json ajuste(const QString& pin)
{
    ordered_json m = mensaje("ajuste");
    m["pin"] = pin.toStdString();
    return m;
}

inline ordered_json actualizacion(ordered_json datos)
{
    ordered_json m = mensaje("actualizacion");
    m["datos"] = std::move(datos);
    return m;
}

inline ordered_json peticion(ordered_json id, const std::string& ruta, ordered_json params)
{
    ordered_json m = mensaje("peticion");
    m["id"] = std::move(id);
    m["ruta"] = ruta;
    m["params"] = params.is_object() ? std::move(params) : ordered_json::object();
    return m;
}

}  // namespace tocalia::protocolo
