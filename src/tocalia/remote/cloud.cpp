/*
 * Provides two music-service providers, YouTube and Spotify, behind one base class, and a registry
 * that hands them out by position or by key. The base turns a field name into a settings key
 * through the provider's own clave(), so state, linking and search share stored rows instead of
 * member variables. Linking writes those rows, estado() derives its level from them on every call,
 * and unlinking deletes them. The YouTube search reads its stored key, sends one web request and
 * waits in a local event loop until the reply or the time limit. Three function-local statics hold
 * the overrides for browser presence, base address and time limit, and are read at each use.
 */
#include "tocalia/remote/cloud.h"

#include "tocalia/core/certificados.h"
#include "tocalia/core/db.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#ifndef TOCALIA_WEBENGINE
// A build that does not define the option counts as one without the embedded browser.
#define TOCALIA_WEBENGINE 0
#endif

namespace tocalia::cloud {

namespace {

// Holds the forced answer for navegador_disponible(). Empty means nothing is forced, which differs
// from a forced false. Returning a reference lets the setter and the reader share the one static.
std::optional<bool>& navegador_fijado()
{
    static std::optional<bool> v;
    return v;
}

// Empty stands for BASE_API; buscar() makes that choice at each request.
QString& base_api()
{
    static QString v;
    return v;
}

// Stays above zero, because fijar_limite_ms() swaps anything else for the default.
int& limite_ms()
{
    static int v = ProveedorYouTube::LIMITE_MS;
    return v;
}

// Provider "youtube" and field "api_key" give "nube_youtube_api_key". Changing this pattern would
// orphan the rows already stored.
QString clave_ajuste(const QString& proveedor, const QString& campo)
{
    return QStringLiteral("nube_%1_%2").arg(proveedor, campo);
}

// application/x-www-form-urlencoded: unreserved characters stay, blanks
// become "+", everything else is %XX.
QByteArray formulario(const QList<std::pair<QString, QString>>& campos)
{
    QByteArray q;
    for (const auto& [k, v] : campos) {
        // Once a field is written q holds at least "=", so being empty identifies the first field,
        // which takes no separator.
        if (!q.isEmpty())
            q += '&';
        // Blanks are exempted from the encoding and then turned into "+". A typed plus sign has
        // become %2B by that time, so the two cannot be confused: "a b+c" gives "a+b%2Bc".
        q += QUrl::toPercentEncoding(k, " ").replace(' ', '+');
        q += '=';
        q += QUrl::toPercentEncoding(v, " ").replace(' ', '+');
    }
    return q;
}

}  // namespace

// ---------------------------------------------------------------- base

QString ProveedorNube::leer_campo(const QString& campo, const QString& defecto) const
{
    // clave() is virtual, so this one body reads the rows of whichever provider calls it.
    return get_db().get_setting(clave_ajuste(clave(), campo), defecto);
}

void ProveedorNube::guardar_campo(const QString& campo, const QString& valor)
{
    get_db().set_setting(clave_ajuste(clave(), campo), valor);
}

void ProveedorNube::borrar(const QStringList& campos)
{
    // Removes the rows instead of storing empty text. The key is bound as a parameter, and each
    // field is its own statement.
    for (const QString& campo : campos)
        get_db().execute(QStringLiteral("DELETE FROM settings WHERE key = ?"), {clave_ajuste(clave(), campo)});
}

// Default for a provider without name search, such as Spotify here: both arguments are ignored and
// the list is empty.
QList<ResultadoBusqueda> ProveedorNube::buscar(const QString&, int)
{
    return {};
}

// ---------------------------------------------------------------- YouTube

bool ProveedorYouTube::navegador_en_la_compilacion()
{
    return TOCALIA_WEBENGINE != 0;
}

bool ProveedorYouTube::navegador_disponible()
{
    // A forced value wins in both directions: false hides a browser that was built in, true
    // reports one that was not.
    return navegador_fijado().value_or(navegador_en_la_compilacion());
}

void ProveedorYouTube::fijar_navegador(std::optional<bool> disponible)
{
    // Passing nothing clears the override, and the build's answer counts again.
    navegador_fijado() = disponible;
}

void ProveedorYouTube::fijar_base_api(const QString& base)
{
    base_api() = base;
}

void ProveedorYouTube::fijar_limite_ms(int ms)
{
    // 50 stays 50, while 0 and -1 both become LIMITE_MS, 8000.
    limite_ms() = ms > 0 ? ms : LIMITE_MS;
}

// The checks run from the most basic need to the least and the first one missing is reported. With
// neither key nor session the operator reads only about the key; the session shows up once a key
// is stored.
EstadoNube ProveedorYouTube::estado() const
{
    if (!navegador_disponible())
        return {NO_DISPONIBLE, QStringLiteral("No disponible"),
            QStringLiteral("Falta el navegador incorporado (Qt WebEngine) en esta instalacion")};
    if (api_key().isEmpty())
        return {PARCIAL, QStringLiteral("Falta la clave de API"),
            QStringLiteral("El reproductor funciona; sin clave no se puede buscar por nombre")};
    // This reads a stored "1" and asks YouTube nothing, so it tells what was last recorded by
    // marcar_sesion().
    if (!sesion_iniciada())
        return {PARCIAL, QStringLiteral("Sin sesion"),
            QStringLiteral("Listo para reproducir; inicia sesion Premium para quitar anuncios")};
    return {LISTO, QStringLiteral("Vinculado"), QStringLiteral("Busqueda y reproduccion incrustada activas")};
}

QString ProveedorYouTube::detalle() const
{
    return QStringLiteral("COMO FUNCIONA\n"
                          "  La tocalia abre el reproductor incrustado oficial de YouTube en una ventana\n"
                          "  propia. Es la unica forma que permiten las condiciones de YouTube para\n"
                          "  reproducir su contenido desde otra aplicacion.\n"
                          "\n"
                          "PARA BUSCAR POR NOMBRE\n"
                          "  1. Crea un proyecto en la consola de Google Cloud.\n"
                          "  2. Activa 'YouTube Data API v3' en ese proyecto.\n"
                          "  3. Crea una credencial del tipo 'Clave de API'.\n"
                          "  4. Pegala con el boton 'Vincular cuenta'.\n"
                          "  La cuota gratuita alcanza para unas 100 busquedas al dia. Sin clave se\n"
                          "  pueden pegar a mano enlaces o identificadores de video.\n"
                          "\n"
                          "PARA QUITAR LOS ANUNCIOS\n"
                          "  Inicia sesion con la cuenta Premium dentro de la ventana del reproductor.\n"
                          "  La sesion queda guardada en el perfil del navegador incorporado.\n"
                          "\n"
                          "LIMITACIONES\n"
                          "  \u00B7 Los videos cuyo dueno desactivo la insercion no se pueden reproducir.\n"
                          "  \u00B7 No esta permitido descargar los videos a la biblioteca.\n"
                          "  \u00B7 Hace falta una conexion a internet estable; si se corta, la tocalia\n"
                          "    sigue con la musica local.\n"
                          "\n"
                          "USO EN UN LOCAL\n"
                          "  Las condiciones de YouTube cubren el uso personal. Poner videos en un\n"
                          "  negocio abierto al publico necesita las licencias de comunicacion\n"
                          "  publica de tu pais.");
}

// Stores the typed key, then tries it with a real search. The call can therefore block for as long
// as a search may take.
QString ProveedorYouTube::vincular(const Preguntar& preguntar)
{
    const std::optional<QString> entrada = preguntar({QStringLiteral("YouTube Data API"),
        QStringLiteral("Pega tu clave de API de YouTube Data v3\n(deja vacio para usar solo el reproductor):"),
        api_key(), true});
    // A cancel leaves the stored key untouched, unlike an empty answer, which overwrites it.
    if (!entrada)
        return {};
    const QString clave_api = entrada->trimmed();
    // Must come before the trial search, because buscar() takes the key from settings and not from
    // an argument.
    guardar_campo(QStringLiteral("api_key"), clave_api);
    if (clave_api.isEmpty())
        return QStringLiteral("Guardado sin clave: podras reproducir pero no buscar por nombre.");
    // An empty list can mean a refused key, no network, a time-out or simply no hits, so the
    // message below claims no cause. The key stays saved in each case.
    if (!buscar(QStringLiteral("prueba"), 1).isEmpty())
        return QStringLiteral("Clave verificada: la busqueda por nombre ya funciona.");
    return QStringLiteral("Clave guardada, pero la busqueda de prueba no devolvio resultados.\n"
                          "Revisa que la API 'YouTube Data API v3' este activada en tu proyecto.");
}

void ProveedorYouTube::desvincular()
{
    // The session mark goes with the key, so linking again later starts without a remembered
    // session.
    borrar({QStringLiteral("api_key"), QStringLiteral("sesion")});
}

// Makes an asynchronous request look synchronous by running a local event loop. Timers and network
// events still run inside that loop, so other code on this thread may execute before the call
// returns.
QList<ResultadoBusqueda> ProveedorYouTube::buscar(const QString& texto, int limite)
{
    const QString clave_api = api_key();
    // A missing key or blank text ends here, before any network traffic. The trim serves only this
    // test; the text is sent as typed.
    if (clave_api.isEmpty() || texto.trimmed().isEmpty())
        return {};
    // A limit of 40 is sent as 25, one of 20 stays 20.
    const QByteArray consulta = formulario({
        {QStringLiteral("part"), QStringLiteral("snippet")},
        {QStringLiteral("q"), texto},
        {QStringLiteral("type"), QStringLiteral("video")},
        {QStringLiteral("videoEmbeddable"), QStringLiteral("true")},
        {QStringLiteral("maxResults"), QString::number(std::min(limite, MAX_RESULTADOS))},
        {QStringLiteral("key"), clave_api},
    });
    const QString base = base_api().isEmpty() ? BASE_API : base_api();
    QUrl url(base + QStringLiteral("/youtube/v3/search"));
    // The query is already encoded, so strict mode takes it without the repairs of the tolerant
    // parser. It is pure ASCII, so the Latin-1 conversion loses nothing.
    url.setQuery(QString::fromLatin1(consulta), QUrl::StrictMode);

    QNetworkRequest pedido(url);
    pedido.setSslConfiguration(certificados::contexto_ssl());
    // Redirects are followed, but not from https down to http.
    pedido.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkAccessManager red;
    QNetworkReply* respuesta = red.get(pedido);
    QEventLoop bucle;
    QTimer limite_tiempo;
    limite_tiempo.setSingleShot(true);
    limite_tiempo.setTimerType(Qt::PreciseTimer);  // a coarse one may end the wait early
    // Aborting also makes the reply emit finished, so a time-out leaves the loop by the same way
    // as an answer and then shows up as an error.
    QObject::connect(&limite_tiempo, &QTimer::timeout, respuesta, &QNetworkReply::abort);
    // A quit that arrives before exec() has no effect, which is why the loop below is entered only
    // if the reply is still unfinished.
    QObject::connect(respuesta, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    // The limit covers the whole exchange, from connecting to the last byte, not each pause.
    limite_tiempo.start(limite_ms());
    // The operator waits for the answer; no clicks are taken meanwhile.
    if (!respuesta->isFinished())
        bucle.exec(QEventLoop::ExcludeUserInputEvents);
    // A reply can count as transferred and still carry a failure status, so both are tested.
    // Without a status the attribute converts to 0 and passes.
    const bool ok = respuesta->error() == QNetworkReply::NoError &&
        respuesta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 400;
    // The body must be copied out before the reply is deleted.
    const QByteArray cuerpo = ok ? respuesta->readAll() : QByteArray();
    // Deleted by hand while its manager is still alive; this also detaches it from the manager,
    // which then has nothing left to free.
    delete respuesta;
    if (!ok)
        return {};

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(cuerpo, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    QList<ResultadoBusqueda> resultados;
    // Missing or wrongly typed members turn into empty objects, arrays or text at each step. A
    // reply without "items" therefore gives an empty list, not an error.
    for (const QJsonValue& v : doc.object().value(QLatin1String("items")).toArray()) {
        const QJsonObject item = v.toObject();
        const QJsonObject snippet = item.value(QLatin1String("snippet")).toObject();
        // The initialisers go by position and must follow the field order of ResultadoBusqueda:
        // id, title, channel, thumbnail.
        ResultadoBusqueda r{
            item.value(QLatin1String("id")).toObject().value(QLatin1String("videoId")).toString(),
            snippet.value(QLatin1String("title")).toString(),
            snippet.value(QLatin1String("channelTitle")).toString(),
            snippet.value(QLatin1String("thumbnails"))
                .toObject()
                .value(QLatin1String("default"))
                .toObject()
                .value(QLatin1String("url"))
                .toString(),
        };
        // Only the id is required; an entry lacking a title, channel or thumbnail is kept with
        // that field empty.
        if (!r.id.isEmpty())
            resultados.append(r);
    }
    return resultados;
}

// Works on the text alone and does not ask YouTube whether the video exists.
QString ProveedorYouTube::id_desde_enlace(const QString& texto)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return {};
    // Text that does not look like a link is accepted by length only: "abcdefghijk" is returned,
    // "abc" gives empty.
    if (!t.contains(QLatin1String("youtu")))
        return t.size() == 11 ? t : QString();
    // A pasted link may come without its scheme ("youtu.be/...").
    const QUrl url(t.contains(QLatin1String("://")) ? t : QStringLiteral("https://") + t);
    // Short links carry the id as the path: "youtu.be/abcdefghijk?t=30" has the path
    // "/abcdefghijk", and the query is already split off.
    if (url.host().endsWith(QLatin1String("youtu.be"))) {
        QString camino = url.path();
        while (camino.startsWith(QLatin1Char('/')))
            camino.remove(0, 1);
        return camino.left(11);
    }
    const QUrlQuery consulta(url);
    // For "watch?v=abcdefghijk&t=30" this gives "abcdefghijk". If "v" is repeated the first one
    // counts.
    if (consulta.hasQueryItem(QStringLiteral("v")))
        return consulta.allQueryItemValues(QStringLiteral("v"), QUrl::FullyDecoded).value(0).left(11);
    // Empty parts are skipped, so "/shorts/abcdefghijk" splits into "shorts" and the id. The size
    // test guards both indexes below.
    const QStringList partes = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (partes.size() >= 2 &&
        (partes[0] == QLatin1String("live") || partes[0] == QLatin1String("embed") ||
            partes[0] == QLatin1String("shorts")))
        return partes[1].left(11);
    return {};
}

// ---------------------------------------------------------------- Spotify

EstadoNube ProveedorSpotify::estado() const
{
    // The client id is tested first, so a stored token alone does not count as linked.
    if (client_id().isEmpty())
        return {PARCIAL, QStringLiteral("Falta configurar"),
            QStringLiteral("Hace falta un Client ID del sitio de desarrolladores de Spotify y una cuenta Premium")};
    if (token().isEmpty())
        return {PARCIAL, QStringLiteral("Sin autorizar"),
            QStringLiteral("Client ID guardado; falta autorizar la cuenta desde el navegador")};
    return {
        LISTO, QStringLiteral("Vinculado"), QStringLiteral("Ordena la reproduccion al cliente de Spotify del equipo")};
}

QString ProveedorSpotify::detalle() const
{
    return QStringLiteral("COMO FUNCIONA\n"
                          "  La tocalia no reproduce el audio de Spotify: no existe una forma\n"
                          "  permitida de hacerlo desde una aplicacion de escritorio. Funciona como\n"
                          "  un control remoto: busca en el catalogo y da ordenes al cliente oficial\n"
                          "  de Spotify de este mismo equipo por Spotify Connect, volumen y saltos\n"
                          "  incluidos. La musica local y la de Spotify no suenan a la vez.\n"
                          "\n"
                          "REQUISITOS\n"
                          "  1. Una cuenta Spotify Premium.\n"
                          "  2. Una aplicacion registrada en el panel de desarrolladores de Spotify,\n"
                          "     con la direccion de retorno http://127.0.0.1:8771/callback\n"
                          "  3. El cliente de escritorio de Spotify abierto y con la sesion iniciada.\n"
                          "\n"
                          "LIMITACIONES\n"
                          "  El modo de desarrollo de la Web API admite 25 cuentas de prueba. Si\n"
                          "  Spotify se cierra o pierde la conexion, la orden falla y la tocalia\n"
                          "  sigue con la musica local.\n"
                          "\n"
                          "USO EN UN LOCAL  (importante)\n"
                          "  Las condiciones de Spotify permiten el uso personal y no comercial. Un\n"
                          "  negocio necesita un servicio con licencia comercial, que Spotify ofrece.\n"
                          "  Una cuenta personal usada en un local puede ser suspendida.\n"
                          "\n"
                          "ESTADO EN ESTA VERSION\n"
                          "  El Client ID se guarda y la autorizacion esta preparada; el envio de\n"
                          "  ordenes a Spotify Connect todavia no esta conectado a la cola de la\n"
                          "  tocalia.");
}

QString ProveedorSpotify::vincular(const Preguntar& preguntar)
{
    const std::optional<QString> entrada = preguntar({QStringLiteral("Spotify"),
        QStringLiteral("Client ID de tu aplicacion en el panel de desarrolladores de Spotify:"), client_id(), false});
    if (!entrada)
        return {};
    const QString id = entrada->trimmed();
    // An empty answer is stored too, and that is how the operator clears the id. Nothing is
    // checked with Spotify here.
    guardar_campo(QStringLiteral("client_id"), id);
    if (id.isEmpty())
        return QStringLiteral("Client ID borrado.");
    return QStringLiteral("Client ID guardado.\n\nAntes de usarlo, revisa la nota sobre licencias comerciales que "
                          "aparece en el detalle del servicio.");
}

void ProveedorSpotify::desvincular()
{
    // The tokens go together with the client id, so none outlives the application id it was stored
    // beside.
    borrar({QStringLiteral("client_id"), QStringLiteral("token"), QStringLiteral("refresh")});
}

// ---------------------------------------------------------------- registry

namespace {
// Owns both providers. The list and the map point at its own members, so a copy would still point
// into the original; use it by reference only.
struct Registro {
    ProveedorYouTube youtube;
    ProveedorSpotify spotify;
    // The members are initialised in declaration order, so the providers must stay above the
    // containers: the map calls clave() on them while being built.
    QList<ProveedorNube*> lista{&youtube, &spotify};
    // A QMap sorts by key and would put "spotify" before "youtube", so the display order needs the
    // separate list.
    QMap<QString, ProveedorNube*> por_clave{{youtube.clave(), &youtube}, {spotify.clave(), &spotify}};
};
// Built on first use instead of at start-up, when the CLAVE strings, which are themselves
// initialised at run time, might not exist yet.
Registro& registro()
{
    static Registro r;
    return r;
}
}  // namespace

// The pointers belong to the registry; callers must not delete them.
const QList<ProveedorNube*>& proveedores()
{
    return registro().lista;
}

ProveedorNube* proveedor(const QString& clave)
{
    // The match is exact: "youtube" finds its provider, "YouTube" gives null.
    return registro().por_clave.value(clave, nullptr);
}

}  // namespace tocalia::cloud
