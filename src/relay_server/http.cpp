/*
 * Shapes the relay's answers as plain values and makes the checks on a phone's request that need
 * no server state. The answer builders leave the new cookie empty, and negativa goes through
 * respuesta_json. What token_de_cookie returns has only the right length; it still has to pass
 * Fichas::valida, which recomputes the signature that nueva attached under the same key. The one
 * thing kept between calls is a per-thread set of tokens already found good.
 */
#include "relay_server/http.h"

#include "relay_server/registro.h"

#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>

namespace tocalia::relay_server {

namespace {

constexpr int AZAR = 16;

QByteArray firma(const QByteArray& clave, const QByteArray& azar)
{
    return QMessageAuthenticationCode::hash(azar, clave, QCryptographicHash::Sha256).left(8);
}

}  // namespace

Respuesta respuesta_json(int estado, const nlohmann::ordered_json& j)
{
    // With the replace handler, a string holding invalid UTF-8 is written with U+FFFD in its
    // place; the default handler would throw.
    return {estado, QByteArrayLiteral("application/json; charset=utf-8"),
        QByteArray::fromStdString(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)), {}};
}

Respuesta negativa(int estado, const std::string& texto)
{
    return respuesta_json(estado, protocolo::resultado(false, texto));
}

Respuesta texto_plano(int estado, const QByteArray& texto)
{
    return {estado, QByteArrayLiteral("text/plain; charset=utf-8"), texto, {}};
}

QByteArray token_de_cookie(const QByteArray& cabecera)
{
    for (const QByteArray& parte : cabecera.split(';')) {
        const QByteArray p = parte.trimmed();
        const qsizetype igual = p.indexOf('=');
        if (igual > 0 && p.left(igual) == COOKIE) {
            const QByteArray valor = p.mid(igual + 1);
            // The first cookie with our name decides: a wrong length ends the search with an empty
            // result.
            return valor.size() == Fichas::LARGO ? valor : QByteArray();
        }
    }
    return {};
}

QByteArray tipo_de_medio(const QByteArray& valor)
{
    const qsizetype pc = valor.indexOf(';');
    return (pc < 0 ? valor : valor.left(pc)).trimmed().toLower();
}

bool mismo_origen(const Pedido& p, const QString& direccion_publica)
{
    QByteArray propio = direccion_publica.toUtf8().trimmed().toLower();
    if (propio.isEmpty()) {
        if (p.host.isEmpty())
            return false;
        propio = (p.seguro ? "https://" : "http://") + p.host.trimmed().toLower();
    }
    while (propio.endsWith('/'))
        propio.chop(1);
    if (!p.origen.isEmpty())
        return p.origen.trimmed().toLower() == propio;
    const QByteArray ref = p.referente.trimmed().toLower();
    return !ref.isEmpty() && (ref == propio || ref.startsWith(propio + '/'));
}

Fichas::Fichas(QByteArray clave)
    : clave_(std::move(clave))
{
    if (clave_.isEmpty()) {
        clave_ = QByteArray(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(clave_.data()), clave_.size() / 4);
    }
}

QByteArray Fichas::nueva() const
{
    QByteArray azar(AZAR, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(azar.data()), azar.size() / 4);
    // 16 + 8 = 24 bytes make exactly 32 Base64 characters, which is LARGO, so no padding arises.
    return (azar + firma(clave_, azar)).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool Fichas::valida(const QByteArray& token) const
{
    if (token.size() != LARGO)
        return false;
    // Each phone shows its token with every call: the ones found good lately
    // on this thread are not signed again.
    thread_local struct {
        QByteArray clave;
        QSet<QByteArray> buenas;
    } vistas;
    // The set belongs to the thread, not to one Fichas: under another key its tokens prove nothing
    // and are dropped.
    if (vistas.clave != clave_) {
        vistas.clave = clave_;
        vistas.buenas.clear();
    }
    if (vistas.buenas.contains(token))
        return true;
    const auto crudo = QByteArray::fromBase64Encoding(token,
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    if (!crudo || crudo.decoded.size() != AZAR + 8 ||
        !Registro::iguales(firma(clave_, crudo.decoded.left(AZAR)), crudo.decoded.mid(AZAR)))
        return false;
    // A full set is emptied whole; the tokens only cost one more signature each.
    if (vistas.buenas.size() >= 8192)
        vistas.buenas.clear();
    vistas.buenas.insert(token);
    return true;
}

}  // namespace tocalia::relay_server
