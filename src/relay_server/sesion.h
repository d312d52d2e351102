// One jukebox's conversation with the relay, without the socket: the
// greeting, the welcome or refusal, pings, state reports, PINs, and the
// requests sent as "peticion" whose "respuesta" is matched by id.
//
// The session decides; its `Entorno` does (sends, closes, checks the
// registry). The server gives each WebSocket one session; the fuzzer drives
// one with arbitrary texts. Single-threaded: the server's thread only.
#pragma once

#include "tocalia/remote/protocolo.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tocalia::relay_server {

using nlohmann::ordered_json;
using Reloj = std::chrono::steady_clock;

// A machine identifier as the registry keeps it: trimmed, upper case, 1 to
// 40 of A-Z, 0-9, "-" and "_"; empty when the text is not one.
inline QString normalizar_id(const QString& texto)
{
    const QString id = texto.trimmed().toUpper();
    if (id.isEmpty() || id.size() > 40)
        return {};
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'))
            return {};
    }
    return id;
}

struct Saludo {
    QString tocalia_id;  // as the registry writes it (normalised)
    QString secreto;
    QString pin;
    QString version;
};

class SesionTocalia;

class EntornoSesion {
public:
    virtual ~EntornoSesion() = default;
    // Checks a greeting and answers through the session's `acabar_saludo`,
    // now or later (the secret's check runs off the loop). Never throws.
    virtual void saludar(SesionTocalia& sesion, const Saludo& saludo) = 0;
    virtual void enviar(const std::string& texto) = 0;
    // Ends the connection; the session is closed already.
    virtual void cerrar(const QString& motivo) = 0;
    // The machine told its room PIN ("pin" message).
    virtual void pin_de_la_maquina(const QString& pin) = 0;
};

class SesionTocalia {
public:
    enum class Fase { esperando_hola, comprobando, en_linea, cerrada };
    // The outcome of one request: the jukebox's "datos", or a refusal
    // {"ok": false, "mensaje"} when it did not answer in time or went away.
    using Respuesta = std::function<void(const ordered_json& datos, bool de_la_tocalia)>;
    // The same with the "datos" as JSON text: the jukebox's own when it is
    // an object (not parsed into a tree, only checked), else the refusal's.
    using RespuestaCruda = std::function<void(std::string_view datos, bool de_la_tocalia)>;

    static constexpr char NO_CONECTADA[] = "La tocalia no esta conectada en este momento";
    static constexpr char SALUDO_INCORRECTO[] = "identificador o secreto incorrecto";
    static constexpr char PROTOCOLO_DISTINTO[] = "version de protocolo no soportada";
    static constexpr char YA_CONECTADA[] = "ya hay una tocalia conectada con este identificador";
    static constexpr char DEMASIADOS_SALUDOS[] = "demasiados saludos fallidos; espera unos minutos";

    explicit SesionTocalia(EntornoSesion& entorno, Reloj::time_point ahora = Reloj::now());

    Fase fase() const { return fase_; }
    const QString& tocalia_id() const { return id_; }
    const QString& version() const { return version_; }
    // The room PIN the machine has now, as far as the relay knows.
    const QString& pin() const { return pin_; }
    void fijar_pin(const QString& pin) { pin_ = pin; }
    // The last "estado" report and when it came (nothing before the first).
    const ordered_json& ultimo_estado() const { return estado_; }
    std::optional<Reloj::time_point> momento_estado() const { return momento_estado_; }
    void olvidar_estado() { momento_estado_.reset(); }
    Reloj::time_point ultimo_mensaje() const { return ultimo_mensaje_; }
    std::size_t pendientes() const { return pendientes_.size(); }

    // The entorno's verdict on the greeting: the welcome to send, or nothing
    // to refuse it with `rechazo`.
    void acabar_saludo(std::optional<ordered_json> bienvenida, const char* rechazo = SALUDO_INCORRECTO);
    // One text frame from the jukebox.
    void atender(const std::string& texto, Reloj::time_point ahora = Reloj::now());
    // Sends a "peticion"; `listo` is called exactly once, with the answer or
    // with a refusal after `plazo` (or when the session closes). A request
    // ("pedir") the jukebox took makes the session forget its last report.
    void preguntar(const std::string& ruta, ordered_json params, std::chrono::milliseconds plazo, Respuesta listo,
        Reloj::time_point ahora = Reloj::now());
    void preguntar_crudo(const std::string& ruta, ordered_json params, std::chrono::milliseconds plazo,
        RespuestaCruda listo, Reloj::time_point ahora = Reloj::now());
    // Refuses the requests whose time is up, and closes a session that never
    // greeted within the welcome time or went silent for `silencio`.
    void vencer(Reloj::time_point ahora, std::chrono::milliseconds silencio);
    // Closes (the entorno is told) and refuses every open request.
    void cerrar(const QString& motivo);
    // The socket went away: refuses every open request without telling the
    // entorno to close.
    void perdida();
    // The session moves to another thread: the requests under way answer
    // through `por`, which runs what it is given where they were asked.
    void responder_por(const std::function<void(std::function<void()>)>& por);

private:
    struct Pendiente {
        Respuesta listo;
        Reloj::time_point vence;
        RespuestaCruda crudo;  // set for preguntar_crudo (`listo` then writes the tree as text)
        bool cambia_cola = false;  // a request: once taken, the last report is stale
    };
    bool respuesta_rapida(const std::string& texto);
    void saludo(const ordered_json& m);
    Saludo saludo_;
    void responder_pendientes(const char* mensaje);

    EntornoSesion& entorno_;
    Fase fase_ = Fase::esperando_hola;
    const Reloj::time_point abierta_;
    Reloj::time_point ultimo_mensaje_;
    QString id_;
    QString version_;
    QString pin_;
    ordered_json estado_;
    std::optional<Reloj::time_point> momento_estado_;
    std::int64_t siguiente_id_ = 1;
    std::map<std::int64_t, Pendiente> pendientes_;
};

}  // namespace tocalia::relay_server
