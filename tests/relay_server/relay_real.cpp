#include "relay_real.h"

#include "support/esperar.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <signal.h>

namespace tocalia::test {

using nlohmann::ordered_json;

RelayReal::RelayReal() = default;

RelayReal::~RelayReal()
{
    detener();
}

bool RelayReal::arrancar(const QStringList& extra)
{
    // An empty list keeps the options of the previous start, so a bare arrancar() after detener()
    // repeats the same command line.
    if (!extra.isEmpty())
        extra_ = extra;
    proceso_ = std::make_unique<QProcess>();
    // Standard output is scanned for the port line below while standard error is left for
    // errores(), so the two must not be merged.
    proceso_->setProcessChannelMode(QProcess::SeparateChannels);
    // puerto_ is 0 on the first start and the announced port afterwards, so addresses handed out
    // before a restart still lead to the server.
    QStringList args{QStringLiteral("--datos"), datos_.path(), QStringLiteral("--direccion"),
        QStringLiteral("127.0.0.1"), QStringLiteral("--puerto"), QString::number(puerto_)};
    args << extra_;
    proceso_->start(QStringLiteral(TOCALIA_RELAY_BIN), args);
    if (!proceso_->waitForStarted(10000))
        return false;
    QByteArray salida;
    static const QRegularExpression linea(QStringLiteral("escuchando en el puerto (\\d+)"));
    const bool ok = esperar_hasta(
        [&] {
            // Output is accumulated because the line may arrive split over several reads.
            salida += proceso_->readAllStandardOutput();
            const auto m = linea.match(QString::fromUtf8(salida));
            if (m.hasMatch())
                puerto_ = static_cast<quint16>(m.captured(1).toUInt());
            // A process that exits ends the wait at once instead of using up the 20 seconds. The
            // return below therefore checks again that it is running.
            return m.hasMatch() || proceso_->state() != QProcess::Running;
        },
        20000);
    return ok && proceso_->state() == QProcess::Running && puerto_ != 0;
}

void RelayReal::detener()
{
    // Makes a second stop harmless, as when the destructor runs after an explicit detener().
    if (!proceso_)
        return;
    if (proceso_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(proceso_->processId()), SIGTERM);
        // The server gets 10 seconds to end after SIGTERM; after that it is killed and given 5
        // more.
        if (!proceso_->waitForFinished(10000)) {
            proceso_->kill();
            proceso_->waitForFinished(5000);
        }
    }
    proceso_.reset();
}

QString RelayReal::errores()
{
    // Reading drains the process buffer, so the text is added to errores_ and repeated calls
    // return the whole of it.
    if (proceso_)
        errores_ += QString::fromUtf8(proceso_->readAllStandardError());
    return errores_;
}

QString RelayReal::url_ws() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(puerto_);
}

QString RelayReal::url_http() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(puerto_);
}

RelayReal::Salida RelayReal::orden(const QStringList& args) const
{
    QProcess p;
    p.start(QStringLiteral(TOCALIA_RELAY_BIN), QStringList{QStringLiteral("--datos"), datos_.path()} + args);
    Salida s;
    // On a timeout or a failed start the result keeps codigo at -1 and empty texts, so a check
    // against 0 fails.
    if (!p.waitForFinished(30000))
        return s;
    s.codigo = p.exitCode();
    s.out = QString::fromUtf8(p.readAllStandardOutput());
    s.err = QString::fromUtf8(p.readAllStandardError());
    return s;
}

QString RelayReal::registrar(const QString& id) const
{
    const Salida s = orden({QStringLiteral("--registrar"), id});
    static const QRegularExpression secreto(QStringLiteral("Secreto \\(se muestra solo esta vez\\): (\\S+)"));
    const auto m = secreto.match(s.out);
    // Needs both a zero exit code and the printed line; otherwise the result is an empty string,
    // which callers test for.
    return s.codigo == 0 && m.hasMatch() ? m.captured(1) : QString();
}

Telefono::Telefono(QString base)
    : base_(std::move(base))
{
}

Telefono::Respuesta Telefono::esperar(QNetworkReply* r)
{
    esperar_hasta([r] { return r->isFinished(); }, 30000);
    Respuesta res;
    // With no HTTP status, as when the connection is refused, the attribute is invalid and estado
    // becomes 0.
    res.estado = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    res.cuerpo = r->readAll();
    // Parsing without exceptions gives a discarded value on bad input, which is turned into null
    // so tests can compare it normally.
    res.json = ordered_json::parse(res.cuerpo.toStdString(), nullptr, false);
    if (res.json.is_discarded())
        res.json = nullptr;
    r->deleteLater();
    return res;
}

Telefono::Respuesta Telefono::get(const QString& ruta)
{
    return esperar(red_.get(QNetworkRequest(QUrl(base_ + ruta))));
}

Telefono::Respuesta Telefono::post(const QString& ruta, const QByteArray& cuerpo)
{
    const QUrl url(base_ + ruta);
    // A phone without cookies first reads the base address, so the jar can pick up the session
    // that the POST then carries.
    if (red_.cookieJar()->cookiesForUrl(url).isEmpty())
        get(QString());
    QNetworkRequest req{url};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("Origin", url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString().toUtf8());
    return esperar(red_.post(req, cuerpo));
}

TocaliaFalsa::TocaliaFalsa()
{
    responder = [](const ordered_json&) { return ordered_json::parse(R"({"ok":true,"items":[]})"); };
    QObject::connect(&ws_, &QWebSocket::textMessageReceived, &ws_, [this](const QString& t) {
        const ordered_json m = ordered_json::parse(t.toStdString(), nullptr, false);
        // Stored before any answer, malformed text included; that is kept as a discarded value and
        // gets no reply.
        recibidos.push_back(m);
        if (m.is_object() && m.value("tipo", "") == "peticion") {
            ordered_json r = ordered_json::object();
            r["tipo"] = "respuesta";
            r["id"] = m.value("id", ordered_json());
            // responder is looked up at each request, so a test can replace it while connected.
            r["datos"] = responder(m);
            ws_.sendTextMessage(QString::fromStdString(r.dump()));
        } else if (m.is_object() && m.value("tipo", "") == "ping") {
            ws_.sendTextMessage(QStringLiteral(R"({"tipo":"pong"})"));
        }
    });
    QObject::connect(&ws_, &QWebSocket::disconnected, &ws_, [this] { cerrado = true; });
}

bool TocaliaFalsa::conectar(const QString& url_ws, const QString& id, const QString& secreto, const QString& pin)
{
    ws_.open(QUrl(url_ws + QStringLiteral("/ws/tocalia")));
    if (!esperar_hasta([this] { return ws_.state() == QAbstractSocket::ConnectedState; }, 10000))
        return false;
    ordered_json hola = ordered_json::object();
    hola["tipo"] = "hola";
    hola["protocolo"] = 1;
    hola["tocalia_id"] = id.toStdString();
    hola["secreto"] = secreto.toStdString();
    hola["pin"] = pin.toStdString();
    hola["version"] = "prueba";
    ws_.sendTextMessage(QString::fromStdString(hola.dump()));
    auto bienvenida = [this] {
        for (const auto& m : recibidos)
            if (m.is_object() && m.value("tipo", "") == "bienvenido")
                return true;
        return false;
    };
    // A closed socket also ends the wait, so the welcome is looked for once more to tell the two
    // outcomes apart.
    esperar_hasta([&] { return bienvenida() || cerrado; }, 10000);
    return bienvenida();
}

}  // namespace tocalia::test
