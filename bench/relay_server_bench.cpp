// Load on the real tocalia-relay program over loopback: N jukeboxes (Qt
// WebSocket clients on their own thread, answering every "peticion" at once
// with a catalogue-sized answer and reporting their state every 4 s) and M
// phones (keep-alive HTTP connections with their own cookie) that each read
// a route every 2 s and request a song every minute.
//
//   relay_server_bench [--tocalias 100] [--telefonos 2000] [--segundos 65] [--escala 1] [--por-proxy] [--ataque]
//                      [--programa "PROGRAMA ARG..."]
//
// --ataque adds a hostile load beside the honest one (class Ataque) and
// prints what it got; the goal holds the same (honest p99 <= 50 ms, nothing
// honest lost, the server under 200 MB).
// Each phone keeps one connection open (the worst case: the server polls
// 2,000 sockets), or with --por-proxy the phones' requests share 32
// keep-alive connections, as a reverse proxy in front of the relay (Caddy,
// nginx with keepalive) does; the time in the proxy's queue is counted.
// --escala K divides both intervals (and the relay's --espera-pedido) by K,
// to get a minute's requests in a shorter run; the load per second grows K
// times. The program is found beside the build tree (../src/relay_server/)
// or through TOCALIA_RELAY, or named with its first arguments by --programa
// ("build/src/relay_server/tocalia-relay --hilos 4", or the anchor: "node
// bench/relay_ancla.js"); it is run with --registrar for each machine, then
// to serve. Prints p50/p99 answer times, requests sent, answered and seen
// by the jukeboxes, the server's memory per connected jukebox (VmRSS from
// /proc, before and after the jukeboxes connect) and its CPU time (user and
// system, all its threads) while the phones run, per answer.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::ordered_json;

std::atomic<long> pedidos_en_tocalias{0};
std::atomic<long> lecturas_en_tocalias{0};
std::atomic<int> tocalias_bienvenidas{0};

// The process's CPU time so far, user and system, all threads (seconds).
double cpu_s(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray linea = f.readAll();
    // Fields after the command name (which ends with the last ')'): utime is
    // the 12th, stime the 13th.
    const QList<QByteArray> campos = linea.mid(linea.lastIndexOf(')') + 2).split(' ');
    if (campos.size() < 13)
        return -1;
    return static_cast<double>(campos[11].toLongLong() + campos[12].toLongLong()) /
        static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A catalogue answer of about the size a real jukebox sends (20 songs, or
// TOCALIA_BENCH_ITEMS).
std::string respuesta_lectura()
{
    ordered_json items = ordered_json::array();
    const int n =
        qEnvironmentVariableIsSet("TOCALIA_BENCH_ITEMS") ? qEnvironmentVariableIntValue("TOCALIA_BENCH_ITEMS") : 20;
    for (int i = 0; i < n; ++i)
        items.push_back({{"id", 1000 + i}, {"codigo", std::to_string(1000 + i)},
            {"titulo", "Cancion de prueba " + std::to_string(i)}, {"subtitulo", "Artista de prueba"}, {"dur", "3:20"},
            {"video", false}});
    return ordered_json{{"ok", true}, {"items", items}}.dump();
}

class Tocalia : public QObject {
public:
    Tocalia(const QString& url, const QString& id, const QString& secreto)
    {
        static const std::string lectura = respuesta_lectura();
        connect(&ws_, &QWebSocket::connected, this, [this, id, secreto] {
            // Answers go out at once rather than waiting for the previous
            // one's ACK (QWebSocket keeps its TCP socket as a child).
            if (auto* tcp = ws_.findChild<QTcpSocket*>())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);

            ordered_json hola{{"tipo", "hola"}, {"protocolo", 1}, {"tocalia_id", id.toStdString()},
                {"secreto", secreto.toStdString()}, {"pin", ""}, {"version", "bench"}};
            ws_.sendTextMessage(QString::fromStdString(hola.dump()));
        });
        connect(&ws_, &QWebSocket::textMessageReceived, this, [this](const QString& t) {
            const ordered_json m = ordered_json::parse(t.toStdString(), nullptr, false);
            const std::string tipo = m.value("tipo", "");
            if (tipo == "bienvenido") {
                ++tocalias_bienvenidas;
                estado_.start(4000);
            } else if (tipo == "ping") {
                ws_.sendTextMessage(QStringLiteral(R"({"tipo":"pong"})"));
            } else if (tipo == "peticion") {
                const bool pedir = m.value("ruta", "") == "pedir";
                (pedir ? pedidos_en_tocalias : lecturas_en_tocalias)++;
                const std::string datos = pedir ? R"({"ok":true,"mensaje":"Anotada: Cancion"})" : lectura;
                ws_.sendTextMessage(QString::fromStdString(R"({"tipo":"respuesta","id":)" +
                    m.value("id", ordered_json()).dump() + R"(,"datos":)" + datos + "}"));
            }
        });
        connect(&estado_, &QTimer::timeout, this, [this] {
            ws_.sendTextMessage(QStringLiteral(
                R"({"tipo":"estado","datos":{"ok":true,"sonando":null,"ambiental":false,"cola":[],"creditos":0,"modo_libre":true,"espera":"0:00"}})"));
        });
        ws_.open(QUrl(url + QStringLiteral("/ws/tocalia")));
    }

private:
    QWebSocket ws_;
    QTimer estado_;
};

struct Cifras {
    std::vector<double> lecturas_ms, pedidos_ms;
    long pedidos_enviados = 0, pedidos_ok = 0, pedidos_429 = 0, pedidos_otros = 0;
    long lecturas_enviadas = 0, lecturas_ok = 0, lecturas_otras = 0, postergadas = 0;
};

// One keep-alive HTTP connection, one request at a time.
class Enlace : public QObject {
public:
    using Listo = std::function<void(int estado, const QByteArray& cabeza, const QByteArray& cuerpo)>;
    explicit Enlace(quint16 puerto)
    {
        s_.connectToHost(QStringLiteral("127.0.0.1"), puerto);
        connect(&s_, &QTcpSocket::connected, this, [this] {
            s_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            conectado_ = true;
        });
        connect(&s_, &QTcpSocket::readyRead, this, [this] { leer(); });
    }
    bool conectado() const { return conectado_; }
    bool libre() const { return !listo_; }
    void enviar(const QByteArray& pedido, Listo listo)
    {
        listo_ = std::move(listo);
        s_.write(pedido);
    }

private:
    void leer()
    {
        buf_ += s_.readAll();
        for (;;) {
            const qsizetype fin = buf_.indexOf("\r\n\r\n");
            if (fin < 0)
                return;
            const QByteArray cabeza = buf_.left(fin);
            static const QRegularExpression largo(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
            const auto m = largo.match(QString::fromLatin1(cabeza));
            const qsizetype n = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            if (buf_.size() < fin + 4 + n)
                return;
            const QByteArray cuerpo = buf_.mid(fin + 4, n);
            buf_.remove(0, fin + 4 + n);
            Listo listo = std::move(listo_);
            listo_ = nullptr;
            if (listo)
                listo(cabeza.mid(9, 3).toInt(), cabeza, cuerpo);
        }
    }
    QTcpSocket s_;
    QByteArray buf_;
    Listo listo_;
    bool conectado_ = false;
};

// Where a phone's requests go: its own connection, or a reverse proxy's few
// shared keep-alive connections (requests wait their turn in its queue).
class Salida {
public:
    Salida(quint16 puerto, int conexiones)
    {
        for (int i = 0; i < conexiones; ++i)
            enlaces_.push_back(std::make_unique<Enlace>(puerto));
    }
    bool conectada() const
    {
        return std::all_of(enlaces_.begin(), enlaces_.end(), [](const auto& e) { return e->conectado(); });
    }
    void enviar(const QByteArray& pedido, Enlace::Listo listo)
    {
        cola_.emplace_back(pedido, std::move(listo));
        despachar();
    }

private:
    void despachar()
    {
        for (auto& e : enlaces_) {
            if (cola_.empty())
                return;
            if (!e->libre())
                continue;
            auto [pedido, listo] = std::move(cola_.front());
            cola_.pop_front();
            e->enviar(pedido, [this, listo = std::move(listo)](int estado, const QByteArray& c, const QByteArray& b) {
                listo(estado, c, b);
                despachar();
            });
        }
    }
    std::vector<std::unique_ptr<Enlace>> enlaces_;
    std::deque<std::pair<QByteArray, Enlace::Listo>> cola_;
};

// One phone, with its own cookie and one request at a time.
class Telefono : public QObject {
public:
    Telefono(Salida& salida, const QString& tocalia, Cifras& cifras)
        : salida_(salida)
        , tocalia_(tocalia)
        , cifras_(cifras)
    {
        // Coarse timers (Qt's default) are lined up to fire together, which
        // would turn 2,000 independent phones into bursts.
        lectura_.setTimerType(Qt::PreciseTimer);
        pedido_.setTimerType(Qt::PreciseTimer);
    }
    // Starts reading and requesting, each at a random phase of its interval.
    void empezar(int escala)
    {
        auto* rng = QRandomGenerator::global();
        const int lectura_ms = 2000 / escala, pedido_ms = 60000 / escala;
        QTimer::singleShot(rng->bounded(lectura_ms), Qt::PreciseTimer, this, [this, lectura_ms] {
            lectura_.start(lectura_ms);
            querer(false);
        });
        QTimer::singleShot(rng->bounded(pedido_ms), Qt::PreciseTimer, this, [this, pedido_ms] {
            pedido_.start(pedido_ms);
            querer(true);
        });
        connect(&lectura_, &QTimer::timeout, this, [this] { querer(false); });
        connect(&pedido_, &QTimer::timeout, this, [this] { querer(true); });
    }
    void parar()
    {
        parado_ = true;
        lectura_.stop();
        pedido_.stop();
        quiere_leer_ = quiere_pedir_ = false;
    }
    bool ocupado() const { return ocupado_; }

private:
    void querer(bool pedir)
    {
        if (parado_)
            return;
        if (ocupado_) {
            // Busy: the request waits for the answer to the previous one.
            (pedir ? quiere_pedir_ : quiere_leer_) = true;
            ++cifras_.postergadas;
            return;
        }
        if (cookie_.isEmpty() && !pidio_pagina_) {
            // As a browser: the page first, which hands out the session cookie.
            pidio_pagina_ = true;
            if (pedir)
                quiere_pedir_ = true;
            ocupado_ = true;
            reloj_.start();
            ++cifras_.lecturas_enviadas;
            salida_.enviar("GET /r/" + tocalia_.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                [this](int estado, const QByteArray& cabeza, const QByteArray& cuerpo) {
                    respuesta(false, estado, cabeza, cuerpo);
                });
            return;
        }
        static const char* rutas[] = {
            "generos", "artistas?genero=1", "canciones?artista=2", "buscar?q=ca", "top", "estado"};
        QByteArray r;
        const QByteArray base = "/r/" + tocalia_.toLatin1() + "/api/";
        const QByteArray galleta = cookie_.isEmpty() ? QByteArray() : "Cookie: tocalia_tel=" + cookie_ + "\r\n";
        if (pedir) {
            const QByteArray cuerpo = R"({"codigo":")" + QByteArray::number(1000 + (n_ % 20)) + "\"}";
            r = "POST " + base +
                "pedir HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                QByteArray::number(cuerpo.size()) + "\r\n" + galleta + "\r\n" + cuerpo;
            ++cifras_.pedidos_enviados;
        } else {
            r = "GET " + base + rutas[n_ % 6] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + galleta + "\r\n";
            ++cifras_.lecturas_enviadas;
        }
        ++n_;
        ocupado_ = true;
        reloj_.start();
        salida_.enviar(r, [this, pedir](int estado, const QByteArray& cabeza, const QByteArray& cuerpo) {
            respuesta(pedir, estado, cabeza, cuerpo);
        });
    }
    void respuesta(bool pedir, int estado, const QByteArray& cabeza, const QByteArray& cuerpo)
    {
        const double ms = static_cast<double>(reloj_.nsecsElapsed()) / 1e6;
        if (cookie_.isEmpty()) {
            static const QRegularExpression galleta(QStringLiteral("tocalia_tel=([A-Za-z0-9_-]+)"));
            const auto g = galleta.match(QString::fromLatin1(cabeza));
            if (g.hasMatch())
                cookie_ = g.captured(1).toLatin1();
        }
        if (pedir) {
            cifras_.pedidos_ms.push_back(ms);
            if (estado == 200 && cuerpo.contains("\"ok\":true"))
                ++cifras_.pedidos_ok;
            else if (estado == 429)
                ++cifras_.pedidos_429;
            else
                ++cifras_.pedidos_otros;
        } else {
            cifras_.lecturas_ms.push_back(ms);
            (estado == 200 ? cifras_.lecturas_ok : cifras_.lecturas_otras)++;
        }
        ocupado_ = false;
        if (quiere_pedir_) {
            quiere_pedir_ = false;
            querer(true);
        } else if (quiere_leer_) {
            quiere_leer_ = false;
            querer(false);
        }
    }

    Salida& salida_;
    QString tocalia_;
    Cifras& cifras_;
    QTimer lectura_, pedido_;
    QElapsedTimer reloj_;
    QByteArray cookie_;
    bool ocupado_ = false, quiere_leer_ = false, quiere_pedir_ = false, parado_ = false, pidio_pagina_ = false;
    int n_ = 0;
};

// The hostile load beside the honest one (--ataque), on its own thread: 16
// greeters with a wrong secret, one WebSocket flooding pings without reading
// the pongs, 1,000 slowloris sockets that each send a header line every 5 s,
// and a loop of requests without a cookie. Each reconnects when cut.
class Ataque : public QObject {
public:
    // `partes`: s greeters, p ping flood, l slowloris, c cookieless loop.
    Ataque(quint16 puerto, const QString& partes)
        : puerto_(puerto)
    {
        for (int i = 0; partes.contains(QLatin1Char('s')) && i < 16; ++i)
            saludar();
        if (partes.contains(QLatin1Char('p')))
            inundar();
        for (int i = 0; partes.contains(QLatin1Char('l')) && i < 1000; ++i)
            lento();
        goteo_.setInterval(5000);
        connect(&goteo_, &QTimer::timeout, this, [this] {
            for (QTcpSocket* s : std::as_const(lentos_))
                s->write("X-a: b\r\n");
        });
        goteo_.start();
        if (partes.contains(QLatin1Char('c')))
            sin_cookie();
    }
    std::atomic<long> saludos{0}, cortes_inundacion{0}, cortes_lentos{0}, sin_cookie_enviados{0},
        sin_cookie_aceptados{0};

private:
    void saludar()
    {
        auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(ws, &QWebSocket::connected, ws, [ws] {
            ws->sendTextMessage(QStringLiteral(
                R"({"tipo":"hola","protocolo":1,"tocalia_id":"BENCH-000","secreto":"equivocado","pin":"","version":"x"})"));
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            ++saludos;
            ws->deleteLater();
            QTimer::singleShot(0, this, [this] { saludar(); });
        });
        ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/tocalia").arg(puerto_)));
    }
    void inundar()
    {
        auto* s = new QTcpSocket(this);
        s->setReadBufferSize(16);  // the pongs are never read
        auto abierto = std::make_shared<bool>(false);
        connect(s, &QTcpSocket::connected, s, [s] {
            s->write("GET /ws/tocalia HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        });
        // Pings of 125 bytes, masked, whenever the socket has room.
        QByteArray ping("\x89\xfd\x11\x22\x33\x44", 6);
        ping += QByteArray(125, 'p');
        QByteArray rafaga;
        for (int i = 0; i < 512; ++i)
            rafaga += ping;
        auto empujar = [s, rafaga] {
            if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024)
                s->write(rafaga);
        };
        connect(s, &QIODevice::bytesWritten, s, empujar);
        connect(s, &QIODevice::readyRead, s, [abierto, empujar] {
            if (!*abierto) {
                *abierto = true;
                empujar();
            }
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            ++cortes_inundacion;
            s->deleteLater();
            QTimer::singleShot(100, this, [this] { inundar(); });
        });
        s->connectToHost(QStringLiteral("127.0.0.1"), puerto_);
    }
    void lento()
    {
        auto* s = new QTcpSocket(this);
        lentos_.append(s);
        connect(s, &QTcpSocket::connected, s, [s] { s->write("GET /r/BENCH-000 HTTP/1.1\r\nHost: x\r\n"); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            ++cortes_lentos;
            lentos_.removeOne(s);
            s->deleteLater();
            QTimer::singleShot(0, this, [this] { lento(); });
        });
        s->connectToHost(QStringLiteral("127.0.0.1"), puerto_);
    }
    void sin_cookie()
    {
        // One connection, one request after another: a song request without
        // a cookie, then a read without one.
        auto* s = new QTcpSocket(this);
        auto n = std::make_shared<long>(0);
        auto enviar = [this, s, n] {
            const QByteArray cuerpo = R"({"codigo":"1000"})";
            s->write((*n)++ % 2 ? QByteArray("GET /r/BENCH-001/api/generos HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                : "POST /r/BENCH-001/api/pedir HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
                                  "http://127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(cuerpo.size()) + "\r\n\r\n" + cuerpo);
            ++sin_cookie_enviados;
        };
        auto leido = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::connected, s, enviar);
        connect(s, &QIODevice::readyRead, s, [this, s, leido, enviar] {
            *leido += s->readAll();
            // Each answer has a Content-Length; the bodies here are short.
            for (;;) {
                const qsizetype fin = leido->indexOf("\r\n\r\n");
                if (fin < 0)
                    return;
                static const QRegularExpression largo(QStringLiteral("Content-Length: (\\d+)"));
                const auto m = largo.match(QString::fromLatin1(leido->left(fin)));
                const qsizetype total = fin + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
                if (leido->size() < total)
                    return;
                if (leido->startsWith("HTTP/1.1 200"))
                    ++sin_cookie_aceptados;
                leido->remove(0, total);
                enviar();
            }
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            s->deleteLater();
            QTimer::singleShot(100, this, [this] { sin_cookie(); });
        });
        s->connectToHost(QStringLiteral("127.0.0.1"), puerto_);
    }

    const quint16 puerto_;
    QList<QTcpSocket*> lentos_;
    QTimer goteo_;
};

// Runs the event loop (without spinning) until `hecho` holds or `ms` pass.
void correr_hasta(const std::function<bool()>& hecho, qint64 ms)
{
    QEventLoop bucle;
    QTimer mirar;
    QElapsedTimer reloj;
    reloj.start();
    QObject::connect(&mirar, &QTimer::timeout, &bucle, [&] {
        if (hecho() || reloj.elapsed() >= ms)
            bucle.quit();
    });
    mirar.start(20);
    bucle.exec();
}

double percentil(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int valor(const QStringList& args, const char* nombre, int defecto)
{
    const qsizetype i = args.indexOf(QString::fromLatin1(nombre));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : defecto;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Thousands of client sockets in this one process.
    if (rlimit r{}; ::getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    const QStringList args = app.arguments();
    const int n_tocalias = valor(args, "--tocalias", 100);
    const int n_telefonos = valor(args, "--telefonos", 2000);
    const int segundos = valor(args, "--segundos", 65);
    const int escala = std::max(1, valor(args, "--escala", 1));
    const bool proxy = args.contains(QStringLiteral("--por-proxy"));
    // --ataque, or --ataque=spl to run only some of its parts (see Ataque).
    QString partes;
    for (const QString& a : args)
        if (a == QLatin1String("--ataque"))
            partes = QStringLiteral("splc");
        else if (a.startsWith(QLatin1String("--ataque=")))
            partes = a.mid(9);
    const bool ataque = !partes.isEmpty();
    QString programa = qEnvironmentVariable("TOCALIA_RELAY");
    if (programa.isEmpty())
        programa = QDir(app.applicationDirPath()).filePath(QStringLiteral("../src/relay_server/tocalia-relay"));
    QStringList primeros;
    if (const qsizetype i = args.indexOf(QStringLiteral("--programa")); i >= 0 && i + 1 < args.size()) {
        primeros = args[i + 1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        programa = primeros.isEmpty() ? QString() : primeros.takeFirst();
        if (!programa.contains(QLatin1Char('/')))
            programa = QStandardPaths::findExecutable(programa);
    }
    if (!QFile::exists(programa)) {
        std::fprintf(stderr, "no se encuentra tocalia-relay (%s); usa TOCALIA_RELAY\n", qPrintable(programa));
        return 2;
    }

    QTemporaryDir datos;
    std::vector<std::pair<QString, QString>> maquinas;
    static const QRegularExpression secreto(QStringLiteral("esta vez\\): (\\S+)"));
    for (int i = 0; i < n_tocalias; ++i) {
        const QString id = QStringLiteral("BENCH-%1").arg(i, 3, 10, QLatin1Char('0'));
        QProcess p;
        p.start(programa,
            primeros + QStringList{QStringLiteral("--datos"), datos.path(), QStringLiteral("--registrar"), id});
        p.waitForFinished(30000);
        const auto m = secreto.match(QString::fromUtf8(p.readAllStandardOutput()));
        if (!m.hasMatch())
            return 2;
        maquinas.emplace_back(id, m.captured(1));
    }

    // Requests every 60/K s may drift a little: the relay's wait is 2 s shorter.
    const int espera = std::max(1, 60 / escala - 2);
    QProcess relay;
    relay.start(programa,
        primeros +
            QStringList{QStringLiteral("--datos"), datos.path(), QStringLiteral("--puerto"), QStringLiteral("0"),
                QStringLiteral("--direccion"), QStringLiteral("127.0.0.1"), QStringLiteral("--espera-pedido"),
                QString::number(espera)});
    if (!relay.waitForStarted(10000) || !relay.waitForReadyRead(10000))
        return 2;
    const QString linea = QString::fromUtf8(relay.readAllStandardOutput());
    const quint16 puerto = static_cast<quint16>(linea.section(QLatin1Char(' '), -1).trimmed().toUInt());
    QThread::msleep(300);
    const long rss_vacio = rss_kb(relay.processId());

    QThread hilo_tocalias;
    hilo_tocalias.start();
    QObject contexto;
    contexto.moveToThread(&hilo_tocalias);
    std::vector<Tocalia*> tocalias;
    QMetaObject::invokeMethod(
        &contexto,
        [&] {
            for (const auto& [id, s] : maquinas)
                tocalias.push_back(new Tocalia(QStringLiteral("ws://127.0.0.1:%1").arg(puerto), id, s));
        },
        Qt::BlockingQueuedConnection);
    correr_hasta([&] { return tocalias_bienvenidas >= n_tocalias; }, 60000);
    QThread::msleep(500);
    const long rss_tocalias = rss_kb(relay.processId());

    // Phones on several threads, so the client's own event loops (each
    // polling its sockets) do not add to the answer times measured.
    const int n_hilos = std::max(1, std::min(8, n_telefonos / 100));
    std::vector<std::unique_ptr<QThread>> hilos;
    std::vector<std::unique_ptr<QObject>> contextos;
    std::vector<Cifras> por_hilo(static_cast<std::size_t>(n_hilos));
    std::vector<std::vector<std::unique_ptr<Telefono>>> telefonos(static_cast<std::size_t>(n_hilos));
    std::vector<std::vector<std::unique_ptr<Salida>>> salidas(static_cast<std::size_t>(n_hilos));
    for (int h = 0; h < n_hilos; ++h) {
        hilos.push_back(std::make_unique<QThread>());
        hilos.back()->start();
        contextos.push_back(std::make_unique<QObject>());
        contextos.back()->moveToThread(hilos.back().get());
    }
    auto en_cada_hilo = [&](const std::function<void(int)>& f) {
        for (int h = 0; h < n_hilos; ++h)
            QMetaObject::invokeMethod(
                contextos[static_cast<std::size_t>(h)].get(), [&f, h] { f(h); }, Qt::BlockingQueuedConnection);
    };
    en_cada_hilo([&](int h) {
        auto& mis_salidas = salidas[static_cast<std::size_t>(h)];
        if (proxy)
            mis_salidas.push_back(std::make_unique<Salida>(puerto, std::max(1, 32 / n_hilos)));
        for (int i = h; i < n_telefonos; i += n_hilos) {
            if (!proxy)
                mis_salidas.push_back(std::make_unique<Salida>(puerto, 1));
            telefonos[static_cast<std::size_t>(h)].push_back(std::make_unique<Telefono>(*mis_salidas.back(),
                maquinas[static_cast<std::size_t>(i % n_tocalias)].first, por_hilo[static_cast<std::size_t>(h)]));
        }
    });
    std::atomic<int> conectados{0};
    correr_hasta(
        [&] {
            int n = 0;
            en_cada_hilo([&](int h) {
                for (const auto& sal : salidas[static_cast<std::size_t>(h)])
                    n += sal->conectada() ? 0 : 1;
            });
            return n == 0;
        },
        60000);
    en_cada_hilo([&](int h) {
        for (auto& t : telefonos[static_cast<std::size_t>(h)])
            t->empezar(escala);
    });
    QThread hilo_ataque;
    QObject contexto_ataque;
    Ataque* atacante = nullptr;
    if (ataque) {
        hilo_ataque.start();
        contexto_ataque.moveToThread(&hilo_ataque);
        QMetaObject::invokeMethod(
            &contexto_ataque, [&] { atacante = new Ataque(puerto, partes); }, Qt::BlockingQueuedConnection);
    }
    const double cpu_inicio = cpu_s(relay.processId());
    double cpu_fin = 0;
    long rss_carga = 0, rss_maximo = 0;
    QTimer::singleShot(segundos * 500, [&] { rss_carga = rss_kb(relay.processId()); });
    QTimer muestra;
    QObject::connect(&muestra, &QTimer::timeout, [&] { rss_maximo = std::max(rss_maximo, rss_kb(relay.processId())); });
    muestra.start(250);
    correr_hasta([] { return false; }, segundos * 1000LL);
    muestra.stop();
    cpu_fin = cpu_s(relay.processId());
    // Let the last answers in, with no new requests.
    en_cada_hilo([&](int h) {
        for (auto& t : telefonos[static_cast<std::size_t>(h)])
            t->parar();
    });
    correr_hasta(
        [&] {
            bool alguno = false;
            en_cada_hilo([&](int h) {
                for (const auto& t : telefonos[static_cast<std::size_t>(h)])
                    alguno = alguno || t->ocupado();
            });
            return !alguno;
        },
        20000);
    en_cada_hilo([&](int h) {
        telefonos[static_cast<std::size_t>(h)].clear();
        salidas[static_cast<std::size_t>(h)].clear();
    });
    for (auto& hilo : hilos) {
        hilo->quit();
        hilo->wait();
    }
    Cifras cifras;
    for (const Cifras& c : por_hilo) {
        cifras.lecturas_ms.insert(cifras.lecturas_ms.end(), c.lecturas_ms.begin(), c.lecturas_ms.end());
        cifras.pedidos_ms.insert(cifras.pedidos_ms.end(), c.pedidos_ms.begin(), c.pedidos_ms.end());
        cifras.pedidos_enviados += c.pedidos_enviados;
        cifras.pedidos_ok += c.pedidos_ok;
        cifras.pedidos_429 += c.pedidos_429;
        cifras.pedidos_otros += c.pedidos_otros;
        cifras.lecturas_enviadas += c.lecturas_enviadas;
        cifras.lecturas_ok += c.lecturas_ok;
        cifras.lecturas_otras += c.lecturas_otras;
        cifras.postergadas += c.postergadas;
    }
    const long pedidos_vistos = pedidos_en_tocalias.load();
    if (atacante) {
        std::printf("  ataque: %ld saludos con secreto malo, %ld cortes a la inundacion de pings, %ld sockets lentos "
                    "cortados, %ld pedidos sin cookie (%ld aceptados)\n",
            atacante->saludos.load(), atacante->cortes_inundacion.load(), atacante->cortes_lentos.load(),
            atacante->sin_cookie_enviados.load(), atacante->sin_cookie_aceptados.load());
        QMetaObject::invokeMethod(
            &contexto_ataque, [&] { delete atacante; }, Qt::BlockingQueuedConnection);
        hilo_ataque.quit();
        hilo_ataque.wait();
    }

    QMetaObject::invokeMethod(
        &contexto, [&] { qDeleteAll(tocalias); }, Qt::BlockingQueuedConnection);
    hilo_tocalias.quit();
    hilo_tocalias.wait();
    ::kill(static_cast<pid_t>(relay.processId()), SIGTERM);
    relay.waitForFinished(10000);

    std::vector<double> todas = cifras.lecturas_ms;
    todas.insert(todas.end(), cifras.pedidos_ms.begin(), cifras.pedidos_ms.end());
    const double p99 = percentil(todas, 0.99);
    const long respondidos = cifras.pedidos_ok + cifras.pedidos_429 + cifras.pedidos_otros;
    std::printf("tocalia-relay bajo carga: %d tocalias, %d telefonos, %d s, escala %d (lectura cada %.2f s, pedido "
                "cada %d s), %s\n",
        tocalias_bienvenidas.load(), n_telefonos, segundos, escala, 2.0 / escala, 60 / escala,
        proxy ? "por un proxy con 32 conexiones abiertas (--por-proxy)" : "una conexion abierta por telefono");
    std::printf("  lecturas: %ld enviadas, %ld respondidas 200, %ld otras; p50 %.2f ms, p99 %.2f ms\n",
        cifras.lecturas_enviadas, cifras.lecturas_ok, cifras.lecturas_otras, percentil(cifras.lecturas_ms, 0.5),
        percentil(cifras.lecturas_ms, 0.99));
    std::printf(
        "  pedidos: %ld enviados, %ld respondidos (%ld anotados, %ld 429, %ld otros), %ld vistos por las tocalias;"
        " p50 %.2f ms, p99 %.2f ms\n",
        cifras.pedidos_enviados, respondidos, cifras.pedidos_ok, cifras.pedidos_429, cifras.pedidos_otros,
        pedidos_vistos, percentil(cifras.pedidos_ms, 0.5), percentil(cifras.pedidos_ms, 0.99));
    std::printf("  todas: p50 %.2f ms, p99 %.2f ms (objetivo p99 <= 50 ms) %s\n", percentil(todas, 0.5), p99,
        p99 <= 50.0 ? "ok" : "NO");
    std::printf("  postergadas (el telefono esperaba su respuesta anterior): %ld\n", cifras.postergadas);
    const long perdidos = cifras.pedidos_enviados - respondidos;
    std::printf("  pedidos perdidos: %ld (anotados %ld = vistos por las tocalias %ld) %s\n", perdidos,
        cifras.pedidos_ok, pedidos_vistos, perdidos == 0 && cifras.pedidos_ok == pedidos_vistos ? "ok" : "NO");
    std::printf("  memoria del servidor: %ld kB vacio, %ld kB con las tocalias (%.1f kB por tocalia conectada), %ld kB "
                "en carga, %ld kB como maximo (objetivo < 200 MB) %s\n",
        rss_vacio, rss_tocalias, n_tocalias ? static_cast<double>(rss_tocalias - rss_vacio) / n_tocalias : 0.0,
        rss_carga, rss_maximo, rss_maximo < 200 * 1024 ? "ok" : "NO");
    const long respuestas = cifras.lecturas_ok + cifras.lecturas_otras + respondidos;
    const double cpu = cpu_fin - cpu_inicio;
    std::printf("  cpu del servidor: %.2f s en %d s de carga (%.2f nucleos), %.1f us por respuesta (%ld respuestas)\n",
        cpu, segundos, cpu / segundos, respuestas ? cpu * 1e6 / static_cast<double>(respuestas) : 0.0, respuestas);
    return p99 <= 50.0 && perdidos == 0 && cifras.pedidos_ok == pedidos_vistos && rss_maximo < 200 * 1024 ? 0 : 1;
}
