/*
 * Takes a phone's HTTP call through a chain of refusals and, if it passes, answers it from the
 * relay or asks the machine. atender sorts by route and method and hands over to sala, entrar,
 * leer or pedir; sala alone works without an online session. entrar admits a phone for a machine
 * and PIN, which atender checks before leer and pedir. Limits and admissions live in cuentas_,
 * reached through con. The machine's answers may arrive later, through a callback that ends in
 * listo.
 */
#include "relay_server/api.h"

#include "relay_server/registro.h"

#include <QUrlQuery>
#include <algorithm>

namespace tocalia::relay_server {

namespace {

const char SIN_SESION[] = "Abre otra vez la pagina de la tocalia (desde el codigo QR) y vuelve a intentarlo";
const char OTRO_ORIGEN[] = "Pedido rechazado: solo se aceptan pedidos desde la pagina de la tocalia";
const char NO_PERMITIDO[] = "Metodo no permitido";
constexpr qsizetype MAX_BUSQUEDA = 100;
constexpr qsizetype MAX_CODIGO = 12;

// A whole non-negative id from the query, or nothing.
std::optional<qint64> id_de(const QString& texto)
{
    // Eighteen digits at most keep toLongLong from overflowing: 999999999999999999 fits in a
    // signed 64-bit number, while some 19-digit numbers do not.
    if (texto.isEmpty() || texto.size() > 18)
        return std::nullopt;
    // isDigit also accepts digits of other scripts; the comparison with '9' leaves only the ASCII
    // ones. A minus sign fails too, so no negative id gets through.
    for (const QChar c : texto)
        if (!c.isDigit() || c.unicode() > '9')
            return std::nullopt;
    return texto.toLongLong();
}

bool codigo_valido(const QString& c)
{
    if (c.isEmpty() || c.size() > MAX_CODIGO)
        return false;
    for (const QChar ch : c)
        if (ch.unicode() < '0' || ch.unicode() > '9')
            return false;
    return true;
}

}  // namespace

ApiTelefono::ApiTelefono(Cuentas& cuentas, const OpcionesServidor& opciones)
    : cuentas_(cuentas)
    , opciones_(opciones)
{
}

void ApiTelefono::atender(const LlamadaApi& l, SesionTocalia* sesion,
    const std::function<std::optional<QString>()>& pin_guardado, ListoHttp listo)
{
    const Pedido& p = l.pedido;
    const bool get = p.metodo == "GET";
    const bool post = p.metodo == "POST";
    // Handled before the session check, because this answer also reports a machine that is
    // offline.
    if (l.ruta == QLatin1String("sala")) {
        if (!get)
            return listo(negativa(405, NO_PERMITIDO));
        return sala(l, sesion, pin_guardado, listo);
    }
    const bool es_pedir = l.ruta == QLatin1String(protocolo::RUTA_PEDIR);
    const bool es_entrar = l.ruta == QLatin1String("entrar");
    const bool es_lectura = protocolo::es_ruta_de_lectura(l.ruta.toStdString());
    if (!es_pedir && !es_entrar && !es_lectura)
        return listo(negativa(404, protocolo::RUTA_DESCONOCIDA));
    if ((es_lectura && !get) || (!es_lectura && !post))
        return listo(negativa(405, NO_PERMITIDO));
    if (post) {
        // Another site can make a visitor's browser post here; only the
        // page's own JSON calls, from this relay's origin, count.
        if (tipo_de_medio(p.tipo_contenido) != "application/json" || !mismo_origen(p, opciones_.direccion_publica))
            return listo(negativa(403, OTRO_ORIGEN));
        if (l.telefono.isEmpty())
            return listo(negativa(403, SIN_SESION));
    }
    if (!sesion || sesion->fase() != SesionTocalia::Fase::en_linea)
        return listo(negativa(503, SesionTocalia::NO_CONECTADA));
    ordered_json cuerpo = ordered_json::object();
    if (post) {
        // With false as third argument a syntax error gives a discarded value instead of an
        // exception. An empty body is refused here, and so is valid JSON such as [], because
        // entrar and pedir look up keys by name.
        cuerpo = ordered_json::parse(p.cuerpo.toStdString(), nullptr, false);
        if (cuerpo.is_discarded() || !cuerpo.is_object())
            return listo(negativa(400, "El pedido no se entiende (se esperaba un objeto JSON)"));
    }
    const QString pin = sesion->pin();
    if (es_entrar)
        return entrar(l, pin, cuerpo, listo);
    // A room without a PIN skips the check. entrar has to be dispatched before this line, or a
    // phone could not get admitted in the first place.
    if (!pin.isEmpty() && !cuentas_.con([&](Contadores& c) { return c.uso.admitido(l.telefono, l.id, pin); })) {
        ordered_json r = protocolo::resultado(false, "Escribe el PIN de la sala");
        r["pin"] = true;
        return listo(respuesta_json(403, r));
    }
    if (es_lectura)
        return leer(l, *sesion, listo);
    pedir(l, *sesion, cuerpo, listo);
}

void ApiTelefono::sala(const LlamadaApi& l, SesionTocalia* sesion,
    const std::function<std::optional<QString>()>& pin_guardado, const ListoHttp& listo)
{
    const bool conectada = sesion && sesion->fase() == SesionTocalia::Fase::en_linea;
    QString pin;
    // Without an online session the stored PIN is used, if a lookup was given; no value counts as
    // no PIN, which makes pin false and admitido true below.
    if (conectada)
        pin = sesion->pin();
    else if (pin_guardado)
        pin = pin_guardado().value_or(QString());
    ordered_json r = ordered_json::object();
    r["ok"] = true;
    r["tocalia"] = l.id.toStdString();
    r["en_linea"] = conectada;
    r["pin"] = !pin.isEmpty();
    r["admitido"] = pin.isEmpty() || cuentas_.con([&](Contadores& c) { return c.uso.admitido(l.telefono, l.id, pin); });
    r["espera_pedido"] = static_cast<qint64>(cuentas_.espera_pedido().count());
    listo(respuesta_json(200, r));
}

void ApiTelefono::entrar(const LlamadaApi& l, const QString& pin, const ordered_json& cuerpo, const ListoHttp& listo)
{
    const QString& direccion = l.pedido.direccion;
    const QString dado = protocolo::a_texto(cuerpo.value("pin", ordered_json())).trimmed().left(32);
    // Wrong PINs count per phone, per machine across all phones, and per
    // address; the check and the count are one step, so workers cannot
    // slip a guess each between them.
    const int espera = cuentas_.con([&](Contadores& c) {
        // The longest of the three waits wins: 0, 0 and 30 give 30. While one runs, the guess is
        // neither compared nor counted. The lambda returns seconds to wait, 0 for admitted or -1
        // for a wrong PIN.
        const int e = std::max(
            {c.uso.puede_probar_pin(l.telefono), c.pines_maquina.espera(l.id), c.pines_direccion.espera(direccion)});
        if (e)
            return e;
        if (pin.isEmpty() || Registro::iguales(dado.toUtf8(), pin.toUtf8())) {
            c.uso.admitir(l.telefono, l.id, pin);
            return 0;
        }
        c.uso.pin_fallido(l.telefono);
        c.pines_maquina.fallo(l.id);
        c.pines_direccion.fallo(direccion);
        return -1;
    });
    if (espera > 0)
        listo(negativa(429, QStringLiteral("Demasiados intentos; espera %1 segundos").arg(espera).toStdString()));
    else if (espera == 0)
        listo(respuesta_json(200, protocolo::resultado(true, "Bienvenido")));
    else
        listo(negativa(403, "Ese PIN no es el de la sala"));
}

void ApiTelefono::leer(const LlamadaApi& l, SesionTocalia& sesion, const ListoHttp& listo)
{
    // Phones without a session share one small allowance per machine.
    const QByteArray quien = l.telefono.isEmpty() ? QByteArray("*") + l.id.toUtf8() : l.telefono;
    if (!cuentas_.con([&](Contadores& c) { return c.uso.leer(quien); }))
        return listo(negativa(429, "Demasiadas consultas seguidas; espera un momento"));
    const QUrlQuery consulta(QString::fromUtf8(l.pedido.consulta));
    ordered_json params = ordered_json::object();
    const std::string r = l.ruta.toStdString();
    if (r == "artistas" || r == "canciones") {
        const char* nombre = r == "artistas" ? "genero" : "artista";
        // artistas takes genero and canciones takes artista: artistas?genero=5 becomes {"genero":
        // 5}. A missing parameter reads as an empty string, which id_de refuses.
        const std::optional<qint64> n = id_de(consulta.queryItemValue(QString::fromLatin1(nombre), QUrl::FullyDecoded));
        if (!n)
            return listo(negativa(400, "Falta un numero valido en la consulta"));
        params[nombre] = *n;
    } else if (r == "buscar") {
        params["q"] = consulta.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).left(MAX_BUSQUEDA).toStdString();
    } else if (r == "estado") {
        // A recent enough state is answered from the session's copy; with none, or an older one,
        // the call goes on to the machine.
        const auto momento = sesion.momento_estado();
        if (momento && Reloj::now() - *momento < opciones_.vigencia_estado)
            return listo(respuesta_json(200, sesion.ultimo_estado()));
    }
    sesion.preguntar_crudo(
        r, std::move(params), opciones_.plazo_lectura, [listo](std::string_view datos, bool de_la_tocalia) {
            // The text is passed on as it came, without parsing. QByteArray copies it, so the
            // reply does not depend on the view. 504 marks an answer that is not the machine's
            // own.
            listo({de_la_tocalia ? 200 : 504, QByteArrayLiteral("application/json; charset=utf-8"),
                QByteArray(datos.data(), static_cast<qsizetype>(datos.size())), {}});
        });
}

void ApiTelefono::pedir(const LlamadaApi& l, SesionTocalia& sesion, const ordered_json& cuerpo, const ListoHttp& listo)
{
    // The code may come as a string or an unsigned number; -5, 1.5, true or a missing key become
    // empty text and are refused below.
    const ordered_json codigo_json = cuerpo.value("codigo", ordered_json());
    const QString codigo =
        codigo_json.is_string() || codigo_json.is_number_unsigned() ? protocolo::a_texto(codigo_json) : QString();
    // Checked before the limit, so a malformed code does not use up the phone's turn.
    if (!codigo_valido(codigo))
        return listo(negativa(400, "Ese codigo de cancion no es valido"));
    if (const int espera = cuentas_.con([&](Contadores& c) { return c.uso.pedir(l.telefono); })) {
        return listo(negativa(
            429, QStringLiteral("Ya pediste una cancion; podras pedir otra en %1 segundos").arg(espera).toStdString()));
    }
    ordered_json params = ordered_json::object();
    params["codigo"] = codigo.toStdString();
    params["vip"] = protocolo::es_verdad(cuerpo.value("vip", ordered_json()));
    // Not the session: the answer may come after it moved to another worker.
    sesion.preguntar(protocolo::RUTA_PEDIR, std::move(params), opciones_.plazo_pedido,
        [this, listo, telefono = l.telefono](const ordered_json& datos, bool de_la_tocalia) {
            // A missing or false ok gives the turn back, whether the machine refused or no answer
            // of its own came. The callback holds this, so the object must outlive its pending
            // questions; the phone's key is copied because l is only a reference.
            if (!datos.value("ok", false))
                cuentas_.con([&](Contadores& c) { c.uso.devolver_pedido(telefono); });
            listo(respuesta_json(de_la_tocalia ? 200 : 504, datos));
        });
}

}  // namespace tocalia::relay_server
