// The relay's HTTP side without the plumbing: a phone's request and its
// answer as plain values (they cross threads, and may cross processes), the
// JSON answer shapes, and the checks that need no state: the cookie, the
// media type, the origin of a state-changing call, and the phone tokens.
// Everything here is safe on any thread.
#pragma once

#include "tocalia/remote/protocolo.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace tocalia::relay_server {

struct Pedido {
    QByteArray metodo;
    QString ruta;
    QByteArray consulta;  // the query string, undecoded
    QByteArray cuerpo;
    QByteArray cookie;  // the phone's token, possibly empty (checked by the server)
    bool seguro = false;  // the phone reached the relay over TLS
    QByteArray tipo_contenido;
    QByteArray origen;  // Origin
    QByteArray referente;  // Referer
    QByteArray host;
    QString direccion;  // the client's address
};

struct Respuesta {
    int estado = 200;
    QByteArray tipo;
    QByteArray cuerpo;
    QByteArray cookie_nueva;  // a token to hand the phone, when it had none
};

using ListoHttp = std::function<void(const Respuesta&)>;

inline constexpr char COOKIE[] = "tocalia_tel";

Respuesta respuesta_json(int estado, const nlohmann::ordered_json& j);
// {"ok": false, "mensaje": texto}
Respuesta negativa(int estado, const std::string& texto);
Respuesta texto_plano(int estado, const QByteArray& texto);

// The token of our cookie in a Cookie header, or empty.
QByteArray token_de_cookie(const QByteArray& cabecera);
// The media type of a Content-Type value, lower case.
QByteArray tipo_de_medio(const QByteArray& valor);
// The request comes from a page of `direccion_publica` (empty: of the Host
// it names).
bool mismo_origen(const Pedido& p, const QString& direccion_publica);

// Phone tokens: 16 random bytes and the first 8 of their HMAC under a key
// drawn at start (or the one a group of relays shares), so only tokens this
// process (or group) handed out count. Immutable after construction: any
// thread.
class Fichas {
public:
    static constexpr int LARGO = 32;
    // An empty key: one drawn now.
    explicit Fichas(QByteArray clave = {});
    QByteArray nueva() const;
    bool valida(const QByteArray& token) const;

private:
    QByteArray clave_;
};

}  // namespace tocalia::relay_server
