/*
 * Drives a headless chromium through chromedriver's WebDriver HTTP interface. `abrir` must succeed
 * first: it starts chromedriver on a free port, waits until it is ready and opens a session, whose
 * id goes into the path of the later page commands. They all go through `pedir`, which sends one
 * request, waits for the reply and unwraps its value. Failures come back as values of another
 * shape, not as exceptions, so callers look at the shape of the result.
 */
#include "navegador.h"

#include "support/esperar.h"

#include <QFile>
#include <QNetworkReply>
#include <QTcpServer>
#include <unistd.h>

namespace tocalia::test {

using nlohmann::ordered_json;

namespace {

// Tries the known paths in order and falls back to the bare program name when neither file exists.
QString binario_chromium()
{
    // The real program, not Debian's wrapper script that adds its own flags.
    for (const char* c : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
        if (QFile::exists(QString::fromLatin1(c)))
            return QString::fromLatin1(c);
    return QStringLiteral("chromium");
}

}  // namespace

Navegador::Navegador() = default;

// The session is ended first because that request needs chromedriver alive. Chromedriver then gets
// 5 s to leave before it is killed. The profile folder is a member, so it is removed only after
// this body has run.
Navegador::~Navegador()
{
    if (!sesion_.isEmpty())
        pedir("DELETE", QStringLiteral("/session/") + sesion_);
    if (driver_.state() != QProcess::NotRunning) {
        driver_.terminate();
        if (!driver_.waitForFinished(5000)) {
            driver_.kill();
            driver_.waitForFinished(5000);
        }
    }
}

// Sends one command and waits for its reply, giving back the reply's "value" member. A body that
// is not JSON, such as the empty one of a refused connection, gives null. WebDriver puts its
// errors in "value" too, as an object with an "error" member.
ordered_json Navegador::pedir(const QByteArray& metodo, const QString& ruta, const ordered_json& cuerpo)
{
    QNetworkRequest req{QUrl(base_ + ruta)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Ends a stuck transfer after 60 s, so the reply finishes by itself before the 90 s wait below
    // gives up.
    req.setTransferTimeout(60000);
    QNetworkReply* r =
        red_.sendCustomRequest(req, metodo, cuerpo.is_null() ? QByteArray() : QByteArray::fromStdString(cuerpo.dump()));
    esperar_hasta([r] { return r->isFinished(); }, 90000);
    const QByteArray datos = r->readAll();
    r->deleteLater();
    ordered_json j = ordered_json::parse(datos.toStdString(), nullptr, false);
    if (j.is_discarded())
        return nullptr;
    return j.value("value", ordered_json());
}

bool Navegador::abrir(int ancho, int alto)
{
    quint16 puerto = 0;
    {
        QTcpServer libre;
        if (!libre.listen(QHostAddress::LocalHost, 0)) {
            error_ = QStringLiteral("sin puerto libre");
            return false;
        }
        // The listening socket closes with this block, which frees the port for chromedriver.
        puerto = libre.serverPort();
    }
    driver_.setProcessChannelMode(QProcess::MergedChannels);
    driver_.start(
        QStringLiteral("chromedriver"), {QStringLiteral("--port=%1").arg(puerto), QStringLiteral("--silent")});
    if (!driver_.waitForStarted(10000)) {
        error_ = QStringLiteral("chromedriver no arranco: ") + driver_.errorString();
        return false;
    }
    base_ = QStringLiteral("http://127.0.0.1:%1").arg(puerto);
    // A started process may not be listening yet. Until it is, `pedir` gives null, which is not an
    // object, and the poll tries again.
    if (!esperar_hasta(
            [this] {
                const ordered_json s = pedir("GET", QStringLiteral("/status"));
                return s.is_object() && s.value("ready", false);
            },
            20000)) {
        error_ = QStringLiteral("chromedriver no respondio: ") + QString::fromUtf8(driver_.readAll());
        return false;
    }
    ordered_json args = ordered_json::array({"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
        "--hide-scrollbars", "--user-data-dir=" + perfil_.path().toStdString()});
    if (::geteuid() == 0)
        args.push_back("--no-sandbox");  // chromium refuses to run as root with its sandbox
    ordered_json opciones = ordered_json::object();
    opciones["binary"] = binario_chromium().toStdString();
    opciones["args"] = args;
    // With a pixel ratio of 1, one CSS pixel is one pixel of the emulated screen, so sizes in the
    // page and in a screenshot agree.
    opciones["mobileEmulation"] = {{"deviceMetrics", {{"width", ancho}, {"height", alto}, {"pixelRatio", 1.0}}},
        {"userAgent", "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36"}};
    ordered_json cap = ordered_json::object();
    cap["browserName"] = "chrome";
    cap["goog:chromeOptions"] = opciones;
    const ordered_json r = pedir("POST", QStringLiteral("/session"), {{"capabilities", {{"alwaysMatch", cap}}}});
    // A refused session comes back as an error object without "sessionId"; it is kept whole in the
    // message because it holds the reason.
    if (!r.is_object() || !r.contains("sessionId")) {
        error_ = QStringLiteral("no se abrio el navegador: ") + QString::fromStdString(r.dump());
        return false;
    }
    sesion_ = QString::fromStdString(r["sessionId"].get<std::string>());
    return true;
}

void Navegador::ir(const QString& url)
{
    pedir("POST", QStringLiteral("/session/%1/url").arg(sesion_), {{"url", url.toStdString()}});
}

ordered_json Navegador::js(const QString& script, const ordered_json& args)
{
    return pedir("POST", QStringLiteral("/session/%1/execute/sync").arg(sesion_),
        {{"script", script.toStdString()}, {"args", args}});
}

bool Navegador::esperar(const QString& script, int ms)
{
    // Only the JSON value true ends the wait. A truthy result such as 1 or "x" does not count, nor
    // does the error object of a script that threw, so a script may fail while the page is still
    // loading.
    return esperar_hasta([&] { return js(script) == true; }, ms);
}

// An error object has several members, so the size check below turns "no such element" into an
// empty string.
QString Navegador::elemento(const QString& css)
{
    const ordered_json r = pedir("POST", QStringLiteral("/session/%1/element").arg(sesion_),
        {{"using", "css selector"}, {"value", css.toStdString()}});
    // The reference is the one member whose name is the W3C element key.
    if (!r.is_object() || r.size() != 1 || !r.begin()->is_string() || r.begin().key().rfind("element-", 0) != 0)
        return {};
    return QString::fromStdString(r.begin()->get<std::string>());
}

// Looks the element up again on each call, so an id from before the page was redrawn is never
// reused. WebDriver wants a JSON object as the body even when there is nothing to say, hence the
// empty one.
void Navegador::clic(const QString& css)
{
    pedir("POST", QStringLiteral("/session/%1/element/%2/click").arg(sesion_, elemento(css)), ordered_json::object());
}

void Navegador::escribir(const QString& css, const QString& texto)
{
    pedir("POST", QStringLiteral("/session/%1/element/%2/value").arg(sesion_, elemento(css)),
        {{"text", texto.toStdString()}});
}

bool Navegador::captura(const QString& archivo)
{
    // The picture arrives as a base64 string; an error arrives as an object and gives false.
    // Success also needs the file to open and at least one byte to be written.
    const ordered_json r = pedir("GET", QStringLiteral("/session/%1/screenshot").arg(sesion_));
    if (!r.is_string())
        return false;
    QFile f(archivo);
    return f.open(QIODevice::WriteOnly) &&
        f.write(QByteArray::fromBase64(QByteArray::fromStdString(r.get<std::string>()))) > 0;
}

}  // namespace tocalia::test
