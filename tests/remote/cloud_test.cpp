/*
 * Tests the two cloud music providers: their registry, how stored settings become a state, how
 * linking asks for and saves keys, and how YouTube links and searches are handled. Searches run
 * against a local HTTPS server with a certificate authority made for the test. That server lives
 * on the same thread as the blocking buscar() call, so it can answer only because buscar()
 * processes events while it waits. Providers are created once and their overrides are static, so
 * the fixture puts everything back after each test.
 */
#include "tocalia/remote/cloud.h"

#include "support/data_folder.h"
#include "support/pki.h"
#include "tocalia/core/certificados.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace tocalia::cloud {
namespace {

// An HTTPS server on this thread's event loop standing in for the search
// API: it records each request's target and answers as `responder` says
// (status and body; a status of 0 never answers).
class ApiDePrueba {
public:
    // The handlers capture `this`, so the object has to stay where it was built; api() hands it
    // out through a pointer.
    explicit ApiDePrueba(const test::Pki& pki)
    {
        servidor_.setSslConfiguration(test::configuracion_servidor(pki));
        QObject::connect(&servidor_, &QTcpServer::pendingConnectionAvailable, [this] {
            // One signal may stand for several connections, so the loop takes all that are
            // pending.
            while (QTcpSocket* s = servidor_.nextPendingConnection()) {
                // A request can arrive in pieces, so each connection gathers its own bytes. The
                // buffer is freed with its socket.
                auto* buffer = new QByteArray;
                QObject::connect(s, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QIODevice::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    // The blank line ends the headers; until it arrives the request is incomplete
                    // and must be neither recorded nor answered.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // In "GET /path HTTP/1.1" the second word is the target. value(1) gives an
                    // empty string if a malformed line has none.
                    const QByteArray primera = buffer->left(buffer->indexOf("\r\n"));
                    objetivos << QString::fromLatin1(primera.split(' ').value(1));
                    const auto [estado, cuerpo] = responder();
                    // The target is already recorded, so a test can tell a request that got no
                    // answer from one that never arrived.
                    if (estado == 0)
                        return;
                    // Content-Length counts the bytes of the body, so text outside ASCII needs no
                    // special care.
                    s->write("HTTP/1.1 " + QByteArray::number(estado) +
                        " X\r\nContent-Type: application/json\r\n"
                        "Connection: close\r\nContent-Length: " +
                        QByteArray::number(cuerpo.size()) + "\r\n\r\n" + cuerpo);
                    // Closes only once the pending bytes have been written, so the answer is not
                    // cut short.
                    s->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free one; base() reads it back afterwards.
        EXPECT_TRUE(servidor_.listen(QHostAddress::LocalHost, 0));
    }
    QString base() const { return QStringLiteral("https://localhost:%1").arg(servidor_.serverPort()); }

    std::function<std::pair<int, QByteArray>()> responder = [] { return std::pair{200, QByteArray("{}")}; };
    QStringList objetivos;

private:
    QSslServer servidor_;
};

class CloudTest : public test::DataFolderTest {
protected:
    // The embedded browser is forced on, so the states do not depend on how the program was built.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ProveedorYouTube::fijar_navegador(true);
    }
    // These overrides are static and would carry over into the next test. They are undone before
    // the base fixture is taken down.
    void TearDown() override
    {
        ProveedorYouTube::fijar_navegador(std::nullopt);
        ProveedorYouTube::fijar_base_api(QString());
        ProveedorYouTube::fijar_limite_ms(0);
        certificados::usar_paquete(QString());
        DataFolderTest::TearDown();
    }
    // An API server trusted through the program's own roots.
    std::unique_ptr<ApiDePrueba> api()
    {
        // The authority is trusted and the base address set before the server is returned, so a
        // test can search at once. The caller must keep the pointer, since the server stops when
        // it is destroyed.
        pki_ = test::crear_pki(dir_.path());
        certificados::usar_paquete(pki_.ca);
        auto a = std::make_unique<ApiDePrueba>(pki_);
        ProveedorYouTube::fijar_base_api(a->base());
        return a;
    }
    // The cast is unchecked: it relies on the registry holding this class under this key, which
    // the registry test covers.
    ProveedorYouTube& yt() { return *static_cast<ProveedorYouTube*>(proveedor(QStringLiteral("youtube"))); }
    ProveedorSpotify& sp() { return *static_cast<ProveedorSpotify*>(proveedor(QStringLiteral("spotify"))); }
    // The default text tells a row that does not exist from one that holds an empty value.
    QString ajuste(const char* k) { return db().get_setting(QString::fromLatin1(k), QStringLiteral("<sin fila>")); }

    QTemporaryDir dir_;
    test::Pki pki_;
};

// Answers every question with the same text (nothing = cancel), keeping
// what was asked.
Preguntar responder(std::optional<QString> respuesta, QList<PreguntaTexto>* preguntas = nullptr)
{
    // Copies the answer and the list pointer, so the callback outlives this call, but the list
    // itself must outlive the callback.
    return [=](const PreguntaTexto& p) {
        if (preguntas)
            preguntas->append(p);
        return respuesta;
    };
}

TEST_F(CloudTest, RegistroEnOrdenConSusClavesYNombres)
{
    const QList<ProveedorNube*>& lista = proveedores();
    ASSERT_EQ(lista.size(), 2);
    EXPECT_EQ(lista[0]->clave(), QStringLiteral("youtube"));
    EXPECT_EQ(lista[0]->nombre(), QStringLiteral("YouTube / YouTube Premium"));
    EXPECT_EQ(lista[1]->clave(), QStringLiteral("spotify"));
    EXPECT_EQ(lista[1]->nombre(), QStringLiteral("Spotify Premium"));
    EXPECT_EQ(proveedor(QStringLiteral("spotify")), lista[1]);
    // An unknown key gives a null pointer, so callers have to check before using it.
    EXPECT_EQ(proveedor(QStringLiteral("deezer")), nullptr);
    EXPECT_EQ(&proveedores(), &lista) << "made once";
    EXPECT_TRUE(sp().buscar(QStringLiteral("x")).isEmpty());
}

TEST_F(CloudTest, EstadosDeYouTube)
{
    // A null pointer means the row is not written at all; "" writes an empty one. The order of the
    // checks shows in the rows: no browser wins even with key and session present, then a missing
    // key wins over a valid session, and only then does the session count.
    struct {
        std::optional<bool> navegador;
        const char* clave;
        const char* sesion;
        const char* nivel;
        const char* etiqueta;
    } casos[] = {
        {false, "K", "1", "no_disponible", "No disponible"},
        {true, nullptr, nullptr, "parcial", "Falta la clave de API"},
        {true, "", "1", "parcial", "Falta la clave de API"},
        {true, "K", nullptr, "parcial", "Sin sesion"},
        {true, "K", "0", "parcial", "Sin sesion"},
        {true, "K", "1", "listo", "Vinculado"},
    };
    for (const auto& c : casos) {
        // Removes the rows of the previous case, so that a null entry really means no row.
        yt().desvincular();
        if (c.clave)
            db().set_setting(QStringLiteral("nube_youtube_api_key"), QString::fromLatin1(c.clave));
        if (c.sesion)
            db().set_setting(QStringLiteral("nube_youtube_sesion"), QString::fromLatin1(c.sesion));
        ProveedorYouTube::fijar_navegador(c.navegador);
        const EstadoNube e = yt().estado();
        EXPECT_EQ(e.nivel, QString::fromLatin1(c.nivel)) << c.etiqueta;
        EXPECT_EQ(e.etiqueta, QString::fromLatin1(c.etiqueta));
        EXPECT_FALSE(e.resumen.isEmpty());
        // Linking depends on the browser alone: neither a missing key nor a missing session
        // prevents it.
        EXPECT_EQ(yt().puede_vincular(), *c.navegador);
    }
    ProveedorYouTube::fijar_navegador(true);
    EXPECT_EQ(yt().estado().resumen, QStringLiteral("Busqueda y reproduccion incrustada activas"));
    // Losing the session writes "0" instead of deleting the row, and the summary changes to say
    // that ads remain.
    yt().marcar_sesion(false);
    EXPECT_EQ(ajuste("nube_youtube_sesion"), QStringLiteral("0"));
    EXPECT_EQ(
        yt().estado().resumen, QStringLiteral("Listo para reproducir; inicia sesion Premium para quitar anuncios"));
    // Unlinking deletes the rows; it does not leave them empty.
    yt().desvincular();
    EXPECT_EQ(ajuste("nube_youtube_api_key"), QStringLiteral("<sin fila>"));
    EXPECT_EQ(ajuste("nube_youtube_sesion"), QStringLiteral("<sin fila>"));
}

TEST_F(CloudTest, ElNavegadorIncorporadoSeDecideAlCompilar)
{
    // Without an override the answer comes from the TOCALIA_WEBENGINE macro, so this holds in
    // builds with and without the browser.
    ProveedorYouTube::fijar_navegador(std::nullopt);
    EXPECT_EQ(ProveedorYouTube::navegador_disponible(), TOCALIA_WEBENGINE != 0);
    EXPECT_EQ(ProveedorYouTube::navegador_en_la_compilacion(), TOCALIA_WEBENGINE != 0);
    for (bool hay : {false, true}) {
        ProveedorYouTube::fijar_navegador(hay);
        EXPECT_EQ(ProveedorYouTube::navegador_disponible(), hay);
        EXPECT_EQ(yt().puede_vincular(), hay);
        EXPECT_EQ(yt().estado().nivel == NO_DISPONIBLE, !hay);
    }
}

TEST_F(CloudTest, EstadosVinculoYDesvinculoDeSpotify)
{
    // Three stages follow: no client id, an id without tokens, and an id with both tokens. The
    // first two are partial, and linking is possible from the start.
    EXPECT_EQ(sp().estado().etiqueta, QStringLiteral("Falta configurar"));
    EXPECT_EQ(sp().estado().nivel, PARCIAL);
    EXPECT_TRUE(sp().puede_vincular());

    QList<PreguntaTexto> preguntas;
    // The id is saved without the spaces around it, so "  abc123  " is stored as "abc123".
    EXPECT_EQ(sp().vincular(responder(QStringLiteral("  abc123  "), &preguntas)),
        QStringLiteral("Client ID guardado.\n\nAntes de usarlo, revisa la nota sobre licencias comerciales que "
                       "aparece en el detalle del servicio."));
    ASSERT_EQ(preguntas.size(), 1);
    EXPECT_EQ(preguntas[0].titulo, QStringLiteral("Spotify"));
    // The client id is shown while typing, unlike the YouTube key, whose question is marked as
    // secret.
    EXPECT_FALSE(preguntas[0].secreto);
    EXPECT_EQ(sp().client_id(), QStringLiteral("abc123"));
    EXPECT_EQ(sp().estado().etiqueta, QStringLiteral("Sin autorizar"));
    EXPECT_EQ(
        sp().estado().resumen, QStringLiteral("Client ID guardado; falta autorizar la cuenta desde el navegador"));

    // The field starts with the stored id; a cancel changes nothing.
    preguntas.clear();
    EXPECT_EQ(sp().vincular(responder(std::nullopt, &preguntas)), QString());
    EXPECT_EQ(preguntas.value(0).inicial, QStringLiteral("abc123"));
    EXPECT_EQ(sp().client_id(), QStringLiteral("abc123"));

    // vincular() asks only for the client id, so the test writes the tokens itself to reach the
    // linked state.
    db().set_setting(QStringLiteral("nube_spotify_token"), QStringLiteral("t"));
    db().set_setting(QStringLiteral("nube_spotify_refresh"), QStringLiteral("r"));
    EXPECT_EQ(sp().estado().nivel, LISTO);
    EXPECT_EQ(sp().estado().etiqueta, QStringLiteral("Vinculado"));

    sp().desvincular();
    for (const char* k : {"nube_spotify_client_id", "nube_spotify_token", "nube_spotify_refresh"})
        EXPECT_EQ(ajuste(k), QStringLiteral("<sin fila>")) << k;
    EXPECT_EQ(sp().estado().etiqueta, QStringLiteral("Falta configurar"));

    // A blank answer is not a cancel: it clears the id and says so, where a cancel returns no
    // message.
    EXPECT_EQ(sp().vincular(responder(QStringLiteral("   "))), QStringLiteral("Client ID borrado."));
    EXPECT_EQ(sp().estado().etiqueta, QStringLiteral("Falta configurar"));
}

TEST_F(CloudTest, IdDesdeEnlace)
{
    // Inside a link the id is the first 11 characters after youtu.be/, v=, embed/, shorts/ or
    // live/, and what follows is cut off: "abcdefghijkXYZ" gives "abcdefghijk". The scheme may be
    // missing and v= need not come first. Text that is no link must have exactly 11 characters
    // once trimmed, so 10 or 12 give nothing. A channel link gives nothing either, though its last
    // part is long enough.
    struct {
        const char* texto;
        const char* id;
    } casos[] = {
        {"https://youtu.be/abcdefghijk?t=42", "abcdefghijk"},
        {"youtu.be//abcdefghijkXYZ", "abcdefghijk"},
        {"https://www.youtube.com/watch?v=abcdefghijkl&list=x", "abcdefghijk"},
        {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://youtube.com/shorts/dQw4w9WgXcQ?si=x", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/embed", ""},
        {"https://www.youtube.com/channel/UCabcdefghijk", ""},
        {"  dQw4w9WgXcQ  ", "dQw4w9WgXcQ"},
        {"dQw4w9WgXc", ""},
        {"dQw4w9WgXcQQ", ""},
        {"   ", ""},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ProveedorYouTube::id_desde_enlace(QString::fromLatin1(c.texto)), QString::fromLatin1(c.id))
            << c.texto;
}

TEST_F(CloudTest, BusquedaContraUnServidorHttpsLocal)
{
    auto servidor = api();
    // Without a key, or with blank text, nothing is asked.
    EXPECT_TRUE(yt().buscar(QStringLiteral("hola")).isEmpty());
    // The plus sign is there to check the encoding: left as it is in a query, it would be read as
    // a space.
    db().set_setting(QStringLiteral("nube_youtube_api_key"), QStringLiteral("CLAVE+1"));
    EXPECT_TRUE(yt().buscar(QStringLiteral("   ")).isEmpty());
    EXPECT_TRUE(servidor->objetivos.isEmpty());

    // Three shapes of item: a complete one, one without a videoId, which must be skipped, and one
    // without a snippet, which is kept with empty texts.
    servidor->responder = [] {
        return std::pair{200, QByteArray(R"({"items":[
            {"id":{"videoId":"AAAAAAAAAAA"},"snippet":{"title":"Cancion ñ","channelTitle":"Canal",
             "thumbnails":{"default":{"url":"https://i.example/a.jpg"}}}},
            {"id":{"kind":"youtube#channel"},"snippet":{"title":"sin id"}},
            {"id":{"videoId":"BBBBBBBBBBB"}}
        ]})")};
    };
    // The text mixes characters that would break the query. The space becomes +, & becomes %26, =
    // becomes %3D, / becomes %2F and the last letter its two UTF-8 bytes. The 50 results asked for
    // are capped at 25.
    const QList<ResultadoBusqueda> r = yt().buscar(QStringLiteral("hola mundo&x=1/ñ"), 50);
    ASSERT_EQ(servidor->objetivos.size(), 1);
    EXPECT_EQ(servidor->objetivos[0],
        QStringLiteral("/youtube/v3/search?part=snippet&q=hola+mundo%26x%3D1%2F%C3%B1&type=video&videoEmbeddable=true"
                       "&maxResults=25&key=CLAVE%2B1"));
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].id, QStringLiteral("AAAAAAAAAAA"));
    EXPECT_EQ(r[0].titulo, QStringLiteral("Cancion ñ"));
    EXPECT_EQ(r[0].canal, QStringLiteral("Canal"));
    EXPECT_EQ(r[0].miniatura, QStringLiteral("https://i.example/a.jpg"));
    EXPECT_EQ(r[1].id, QStringLiteral("BBBBBBBBBBB"));
    EXPECT_TRUE(r[1].titulo.isEmpty() && r[1].canal.isEmpty() && r[1].miniatura.isEmpty());

    yt().buscar(QStringLiteral("x"));
    EXPECT_TRUE(servidor->objetivos.value(1).contains(QStringLiteral("&maxResults=20&"))) << "the default limit";

    // Each of these must end as an empty list, not an exception. The 500 carries a usable body on
    // purpose, so the status has to be looked at before the content; the last one is valid JSON
    // whose root is not an object.
    struct {
        int estado;
        const char* cuerpo;
    } fallos[] = {{500, R"({"items":[{"id":{"videoId":"AAAAAAAAAAA"}}]})"}, {403, R"({"error":{"code":403}})"},
        {200, "no es json"}, {200, "[1,2]"}};
    for (const auto& f : fallos) {
        // Holding `f` by reference works because buscar() returns only when the request is over,
        // still within this turn of the loop.
        servidor->responder = [&] { return std::pair{f.estado, QByteArray(f.cuerpo)}; };
        EXPECT_TRUE(yt().buscar(QStringLiteral("hola")).isEmpty()) << f.estado << " " << f.cuerpo;
    }
}

TEST_F(CloudTest, UnServidorQueNoContestaSeAbandonaALosOchoSegundos)
{
    auto servidor = api();
    db().set_setting(QStringLiteral("nube_youtube_api_key"), QStringLiteral("K"));
    servidor->responder = [] { return std::pair{0, QByteArray()}; };
    // Checks the real limit as a constant, so the test need not spend 8 s waiting for it.
    EXPECT_EQ(ProveedorYouTube::LIMITE_MS, 8000);
    constexpr int limite = 1000;  // the same wait, shortened; TLS still fits
    ProveedorYouTube::fijar_limite_ms(limite);
    QElapsedTimer reloj;
    reloj.start();
    EXPECT_TRUE(yt().buscar(QStringLiteral("hola")).isEmpty());
    // The request did arrive, so what ran out was the wait for the answer and not the connection.
    EXPECT_EQ(servidor->objetivos.size(), 1);
    // Qt's coarse timers may fire up to 5% early, which is 50 ms of 1000. The upper bound is loose
    // on purpose: it only shows that the wait ends, even on a slow machine.
    EXPECT_GE(reloj.elapsed(), limite - 50);
    EXPECT_LT(reloj.elapsed(), 60000);
}

TEST_F(CloudTest, UnServidorSinCertificadoDeConfianzaNoDaResultados)
{
    auto servidor = api();
    // This has to come after api(), which installs the test root as trusted.
    certificados::usar_paquete(QString());  // the test root is not trusted now
    db().set_setting(QStringLiteral("nube_youtube_api_key"), QStringLiteral("K"));
    // A good answer is ready, so an empty result can only come from the refused certificate.
    servidor->responder = [] { return std::pair{200, QByteArray(R"({"items":[{"id":{"videoId":"AAAAAAAAAAA"}}]})")}; };
    EXPECT_TRUE(yt().buscar(QStringLiteral("hola")).isEmpty());
    EXPECT_TRUE(servidor->objetivos.isEmpty()) << "nothing is sent to an unverified server";
}

TEST_F(CloudTest, VincularYouTubeGuardaLaClaveYLaPrueba)
{
    auto servidor = api();
    QList<PreguntaTexto> preguntas;
    // A blank key is a valid choice: it is saved as an empty row, and no trial search is sent.
    EXPECT_EQ(yt().vincular(responder(QStringLiteral("   "), &preguntas)),
        QStringLiteral("Guardado sin clave: podras reproducir pero no buscar por nombre."));
    ASSERT_EQ(preguntas.size(), 1);
    EXPECT_EQ(preguntas[0].titulo, QStringLiteral("YouTube Data API"));
    EXPECT_EQ(preguntas[0].etiqueta,
        QStringLiteral("Pega tu clave de API de YouTube Data v3\n(deja vacio para usar solo el reproductor):"));
    EXPECT_TRUE(preguntas[0].secreto);
    EXPECT_EQ(ajuste("nube_youtube_api_key"), QString());
    EXPECT_TRUE(servidor->objetivos.isEmpty());

    servidor->responder = [] { return std::pair{200, QByteArray(R"({"items":[{"id":{"videoId":"AAAAAAAAAAA"}}]})")}; };
    // The key is trimmed and saved, then tried with one search for "prueba" limited to a single
    // result. Getting that result is what counts as verified.
    EXPECT_EQ(yt().vincular(responder(QStringLiteral(" K1 "))),
        QStringLiteral("Clave verificada: la busqueda por nombre ya funciona."));
    EXPECT_EQ(yt().api_key(), QStringLiteral("K1"));
    ASSERT_EQ(servidor->objetivos.size(), 1);
    EXPECT_TRUE(servidor->objetivos[0].contains(
        QStringLiteral("q=prueba&type=video&videoEmbeddable=true&maxResults=1&key=K1")));

    // An empty result does not prove the key wrong, so K2 stays saved and the message only
    // suggests what to look at.
    servidor->responder = [] { return std::pair{200, QByteArray(R"({"items":[]})")}; };
    preguntas.clear();
    EXPECT_EQ(yt().vincular(responder(QStringLiteral("K2"), &preguntas)),
        QStringLiteral("Clave guardada, pero la busqueda de prueba no devolvio resultados.\n"
                       "Revisa que la API 'YouTube Data API v3' este activada en tu proyecto."));
    EXPECT_EQ(preguntas.value(0).inicial, QStringLiteral("K1")) << "the field starts with the stored key";

    // A cancel returns no message and leaves K2 in place.
    EXPECT_EQ(yt().vincular(responder(std::nullopt)), QString());
    EXPECT_EQ(yt().api_key(), QStringLiteral("K2"));
}

}  // namespace
}  // namespace tocalia::cloud
