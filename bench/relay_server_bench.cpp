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
#include <QTcpServer>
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
#include <mutex>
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
// With several relays: how long each dropped jukebox took to be welcomed again.
std::mutex vueltas_m;
std::vector<double> vueltas_ms;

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
    // `relevos`: where to greet again when the connection drops (the other
    // relays behind the proxy), after the cabinet's own waits; none: never.
    Tocalia(const QString& url, const QString& id, const QString& secreto, QStringList relevos = {})
        : url_(url)
        , relevos_(std::move(relevos))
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
                if (caida_.isValid()) {
                    std::lock_guard<std::mutex> l(vueltas_m);
                    vueltas_ms.push_back(static_cast<double>(caida_.elapsed()));
                    caida_.invalidate();
                }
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
        connect(&ws_, &QWebSocket::disconnected, this, [this] { caido(); });
        ws_.open(QUrl(url_ + QStringLiteral("/ws/tocalia")));
    }

    // The socket outlives the other members and may report its end while
    // going: not to this object any more.
    ~Tocalia() override { ws_.disconnect(this); }

private:
    void caido()
    {
        estado_.stop();
        if (relevos_.isEmpty() || esperando_)
            return;
        if (!caida_.isValid())
            caida_.start();
        // The jukebox's own waits: 2, 5, 10, 20, 40 s, then 60 s.
        static const int esperas[] = {2, 5, 10, 20, 40, 60};
        const int s = esperas[std::min(intentos_++, 5)];
        esperando_ = true;
        QTimer::singleShot(std::chrono::seconds(s), this, [this] {
            esperando_ = false;
            url_ = relevos_[siguiente_++ % relevos_.size()];
            ws_.open(QUrl(url_ + QStringLiteral("/ws/tocalia")));
        });
    }

    QWebSocket ws_;
    QTimer estado_;
    QString url_;
    const QStringList relevos_;
    QElapsedTimer caida_;
    int intentos_ = 0;
    qsizetype siguiente_ = 0;
    bool esperando_ = false;
};

struct Cifras {
    std::vector<double> lecturas_ms, pedidos_ms;
    long pedidos_enviados = 0, pedidos_ok = 0, pedidos_429 = 0, pedidos_otros = 0;
    long lecturas_enviadas = 0, lecturas_ok = 0, lecturas_otras = 0, postergadas = 0;
    // With several relays: requests whose connection died under them, and
    // answers "not connected" (503) while a jukebox was between relays.
    long en_vuelo = 0, no_conectada = 0;
};

// One keep-alive HTTP connection, one request at a time.
class Enlace : public QObject {
public:
    using Listo = std::function<void(int estado, const QByteArray& cabeza, const QByteArray& cuerpo)>;
    // `relevos`: the ports to connect to instead when this one goes away
    // (as a proxy in front of several relays does); a request in flight
    // then gets status 0.
    explicit Enlace(quint16 puerto, std::vector<quint16> relevos = {})
        : relevos_(std::move(relevos))
    {
        s_.connectToHost(QStringLiteral("127.0.0.1"), puerto);
        connect(&s_, &QTcpSocket::connected, this, [this] {
            s_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            conectado_ = true;
            if (al_conectar)
                al_conectar();
        });
        connect(&s_, &QTcpSocket::readyRead, this, [this] { leer(); });
        if (!relevos_.empty()) {
            connect(&s_, &QTcpSocket::disconnected, this, [this] { caido(); });
            connect(&s_, &QAbstractSocket::errorOccurred, this, [this] {
                if (s_.state() == QAbstractSocket::UnconnectedState)
                    caido();
            });
        }
    }
    ~Enlace() override { s_.disconnect(this); }
    std::function<void()> al_conectar;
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
    void caido()
    {
        if (reconectando_)
            return;
        reconectando_ = true;
        conectado_ = false;
        buf_.clear();
        if (Listo listo = std::move(listo_)) {
            listo_ = nullptr;
            listo(0, {}, {});
        }
        QTimer::singleShot(200, this, [this] {
            reconectando_ = false;
            s_.abort();
            s_.connectToHost(QStringLiteral("127.0.0.1"), relevos_[siguiente_++ % relevos_.size()]);
        });
    }
    QTcpSocket s_;
    QByteArray buf_;
    Listo listo_;
    bool conectado_ = false;
    const std::vector<quint16> relevos_;
    std::size_t siguiente_ = 0;
    bool reconectando_ = false;
};

// Where a phone's requests go: its own connection, or a reverse proxy's few
// shared keep-alive connections (requests wait their turn in its queue).
class Salida {
public:
    Salida(quint16 puerto, int conexiones, const std::vector<quint16>& relevos = {})
    {
        for (int i = 0; i < conexiones; ++i) {
            enlaces_.push_back(std::make_unique<Enlace>(puerto, relevos));
            enlaces_.back()->al_conectar = [this] { despachar(); };
        }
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
            if (!e->libre() || !e->conectado())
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
        if (estado == 0) {
            // Its relay went away with it: the phone simply asks again later.
            ++cifras_.en_vuelo;
            ocupado_ = false;
            if (cookie_.isEmpty())
                pidio_pagina_ = false;
            return;
        }
        if (estado == 503)
            ++cifras_.no_conectada;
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

// The phones' threads (several, so the client's own event loops, each
// polling its sockets, do not add to the answer times measured), each with
// its phones, their shared connections and their figures.
struct HilosDeTelefonos {
    explicit HilosDeTelefonos(int n_telefonos)
        : n(std::max(1, std::min(8, n_telefonos / 100)))
        , por_hilo(static_cast<std::size_t>(n))
        , telefonos(static_cast<std::size_t>(n))
        , salidas(static_cast<std::size_t>(n))
    {
        for (int h = 0; h < n; ++h) {
            hilos.push_back(std::make_unique<QThread>());
            hilos.back()->start();
            contextos.push_back(std::make_unique<QObject>());
            contextos.back()->moveToThread(hilos.back().get());
        }
    }

    // Runs f(h) on each thread h in turn and waits for it.
    void en_cada(const std::function<void(int)>& f)
    {
        for (int h = 0; h < n; ++h)
            QMetaObject::invokeMethod(
                contextos[static_cast<std::size_t>(h)].get(), [&f, h] { f(h); }, Qt::BlockingQueuedConnection);
    }

    // Stops the phones, lets their last answers in (20 s at most, with no
    // new requests), then ends them and their threads.
    void terminar()
    {
        en_cada([&](int h) {
            for (auto& t : telefonos[static_cast<std::size_t>(h)])
                t->parar();
        });
        correr_hasta(
            [&] {
                bool alguno = false;
                en_cada([&](int h) {
                    for (const auto& t : telefonos[static_cast<std::size_t>(h)])
                        alguno = alguno || t->ocupado();
                });
                return !alguno;
            },
            20000);
        en_cada([&](int h) {
            telefonos[static_cast<std::size_t>(h)].clear();
            salidas[static_cast<std::size_t>(h)].clear();
        });
        for (auto& hilo : hilos) {
            hilo->quit();
            hilo->wait();
        }
    }

    const int n;
    std::vector<std::unique_ptr<QThread>> hilos;
    std::vector<std::unique_ptr<QObject>> contextos;
    std::vector<Cifras> por_hilo;
    std::vector<std::vector<std::unique_ptr<Telefono>>> telefonos;
    std::vector<std::vector<std::unique_ptr<Salida>>> salidas;
};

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

// ---------------------------------------------------------------- several relays on one NATS
//
//   relay_server_bench --relays N [--nats URL] [--tocalias 1000] [--telefonos 20000] [--segundos 65]
//                      [--escala 1] [--hilos H] [--matar-uno]
//
// Starts N tocalia-relay processes on one NATS (its own `nats-server -js` on
// a free port when no URL is given) and one load process per relay (this
// program with --parte), so no process holds more than its share of the
// sockets. Each load process runs the jukeboxes that greet its relay and the
// phones that reach it; a phone asks for any machine, so most calls cross to
// another relay. With --matar-uno the first relay is killed (SIGKILL) half
// way: its jukeboxes greet the next relay after their own waits (2 s, then
// 5 s ...) and its phones reconnect to the next one, as behind a proxy; the
// requests that were in flight on it are counted apart.

QByteArray nombre_muestras(const QString& carpeta, int i)
{
    return QDir(carpeta).filePath(QStringLiteral("parte-%1.bin").arg(i)).toUtf8();
}

// One load process: --parte I --puertos P0,P1.. --maquinas FILE --telefonos T --tocalias-total M
// --segundos S --escala K --muestras DIR. Prints "tocalias listas" once its
// jukeboxes are welcomed, starts the phones at the line "empezar" on stdin,
// and ends with one line of JSON counts (samples in DIR/parte-I.bin).
int parte(const QStringList& args)
{
    const int yo = valor(args, "--parte", 0);
    const int segundos = valor(args, "--segundos", 65);
    const int escala = std::max(1, valor(args, "--escala", 1));
    const int n_telefonos = valor(args, "--telefonos", 0);
    std::vector<quint16> puertos;
    const qsizetype ip = args.indexOf(QStringLiteral("--puertos"));
    for (const QString& p : args.value(ip + 1).split(QLatin1Char(',')))
        puertos.push_back(static_cast<quint16>(p.toUInt()));
    const int n_relays = static_cast<int>(puertos.size());
    QFile lista(args.value(args.indexOf(QStringLiteral("--maquinas")) + 1));
    if (n_relays == 0 || !lista.open(QIODevice::ReadOnly))
        return 2;
    std::vector<std::pair<QString, QString>> maquinas;
    for (const QByteArray& l : lista.readAll().split('\n'))
        if (const QList<QByteArray> c = l.split(' '); c.size() == 2)
            maquinas.emplace_back(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]));
    const QString carpeta = args.value(args.indexOf(QStringLiteral("--muestras")) + 1);
    // Where a dropped connection goes: the other relays, as a proxy that has
    // marked this one down spreads them (each connection starts at its own
    // place in the list).
    auto relevos = [&](std::size_t n) {
        std::vector<quint16> r;
        for (int k = 0; k < n_relays - 1; ++k)
            r.push_back(
                puertos[static_cast<std::size_t>((yo + 1 + (static_cast<int>(n) + k) % (n_relays - 1)) % n_relays)]);
        if (r.empty())
            r.push_back(puertos[static_cast<std::size_t>(yo)]);
        return r;
    };
    auto urls_relevo = [&](std::size_t n) {
        QStringList u;
        for (const quint16 p : relevos(n))
            u << QStringLiteral("ws://127.0.0.1:%1").arg(p);
        return u;
    };
    const quint16 puerto = puertos[static_cast<std::size_t>(yo)];

    // The jukeboxes on four threads: a third of 1,000 answering on one would
    // make this process, not the relays, the slow part.
    constexpr int HILOS_TOCALIAS = 4;
    std::vector<std::unique_ptr<QThread>> hilos_tocalias;
    std::vector<std::unique_ptr<QObject>> contextos_tocalias;
    for (int h = 0; h < HILOS_TOCALIAS; ++h) {
        hilos_tocalias.push_back(std::make_unique<QThread>());
        hilos_tocalias.back()->start();
        contextos_tocalias.push_back(std::make_unique<QObject>());
        contextos_tocalias.back()->moveToThread(hilos_tocalias.back().get());
    }
    std::vector<Tocalia*> tocalias;
    int mias = 0;
    for (std::size_t k = static_cast<std::size_t>(yo); k < maquinas.size(); k += static_cast<std::size_t>(n_relays))
        ++mias;
    // A few at a time, as cabinets come on through a day, not all at once.
    for (std::size_t k = static_cast<std::size_t>(yo); k < maquinas.size(); k += static_cast<std::size_t>(n_relays)) {
        QMetaObject::invokeMethod(
            contextos_tocalias[tocalias.size() % HILOS_TOCALIAS].get(),
            [&, k] {
                tocalias.push_back(new Tocalia(QStringLiteral("ws://127.0.0.1:%1").arg(puerto), maquinas[k].first,
                    maquinas[k].second, urls_relevo(k / static_cast<std::size_t>(n_relays))));
            },
            Qt::BlockingQueuedConnection);
        if (tocalias.size() % 64 == 0)
            correr_hasta([&] { return tocalias_bienvenidas >= static_cast<int>(tocalias.size()) - 32; }, 5000);
    }
    correr_hasta([&] { return tocalias_bienvenidas >= mias; }, 120000);
    std::printf("tocalias listas %d de %d\n", tocalias_bienvenidas.load(), mias);
    std::fflush(stdout);

    HilosDeTelefonos grupo(n_telefonos);
    const int n_hilos = grupo.n;
    auto& por_hilo = grupo.por_hilo;
    auto& telefonos = grupo.telefonos;
    auto& salidas = grupo.salidas;
    auto en_cada_hilo = [&grupo](const std::function<void(int)>& f) { grupo.en_cada(f); };
    en_cada_hilo([&](int h) {
        QRandomGenerator azar(static_cast<quint32>(1000 * yo + h));
        for (int i = h; i < n_telefonos; i += n_hilos) {
            salidas[static_cast<std::size_t>(h)].push_back(
                std::make_unique<Salida>(puerto, 1, relevos(static_cast<std::size_t>(i))));
            const auto& m = maquinas[static_cast<std::size_t>(azar.bounded(static_cast<int>(maquinas.size())))];
            telefonos[static_cast<std::size_t>(h)].push_back(std::make_unique<Telefono>(
                *salidas[static_cast<std::size_t>(h)].back(), m.first, por_hilo[static_cast<std::size_t>(h)]));
        }
    });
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
    std::printf("telefonos conectados\n");
    std::fflush(stdout);
    // Waits for the word to start, so all load processes start together.
    QFile entrada;
    if (!entrada.open(stdin, QIODevice::ReadOnly) || !entrada.readLine().startsWith("empezar"))
        return 2;
    en_cada_hilo([&](int h) {
        for (auto& t : telefonos[static_cast<std::size_t>(h)])
            t->empezar(escala);
    });
    correr_hasta([] { return false; }, segundos * 1000LL);
    grupo.terminar();
    const int bienvenidas = tocalias_bienvenidas.load();
    for (std::size_t i = 0; i < tocalias.size(); ++i)
        QMetaObject::invokeMethod(
            contextos_tocalias[i % HILOS_TOCALIAS].get(), [&, i] { delete tocalias[i]; }, Qt::BlockingQueuedConnection);
    for (auto& h : hilos_tocalias) {
        h->quit();
        h->wait();
    }

    ordered_json r = ordered_json::object();
    std::vector<double> lecturas, pedidos;
    for (const Cifras& c : por_hilo) {
        lecturas.insert(lecturas.end(), c.lecturas_ms.begin(), c.lecturas_ms.end());
        pedidos.insert(pedidos.end(), c.pedidos_ms.begin(), c.pedidos_ms.end());
        for (const auto& [nombre, v] :
            {std::pair{"pedidos_enviados", c.pedidos_enviados}, std::pair{"pedidos_ok", c.pedidos_ok},
                std::pair{"pedidos_429", c.pedidos_429}, std::pair{"pedidos_otros", c.pedidos_otros},
                std::pair{"lecturas_enviadas", c.lecturas_enviadas}, std::pair{"lecturas_ok", c.lecturas_ok},
                std::pair{"lecturas_otras", c.lecturas_otras}, std::pair{"postergadas", c.postergadas},
                std::pair{"en_vuelo", c.en_vuelo}, std::pair{"no_conectada", c.no_conectada}})
            r[nombre] = r.value(nombre, 0L) + v;
    }
    r["pedidos_vistos"] = pedidos_en_tocalias.load();
    r["bienvenidas"] = bienvenidas;
    r["tocalias"] = mias;
    {
        std::lock_guard<std::mutex> l(vueltas_m);
        r["vueltas_ms"] = vueltas_ms;
    }
    QFile muestras(QString::fromUtf8(nombre_muestras(carpeta, yo)));
    if (!muestras.open(QIODevice::WriteOnly))
        return 2;
    for (const auto* v : {&lecturas, &pedidos}) {
        const qint64 n = static_cast<qint64>(v->size());
        muestras.write(reinterpret_cast<const char*>(&n), sizeof n);
        muestras.write(reinterpret_cast<const char*>(v->data()), static_cast<qint64>(v->size() * sizeof(double)));
    }
    muestras.close();
    std::printf("%s\n", r.dump().c_str());
    std::fflush(stdout);
    return 0;
}

int contar_descriptores(qint64 pid)
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int varios_relays(const QStringList& args, const QString& programa, const QString& yo_mismo)
{
    const int n_relays = std::max(1, valor(args, "--relays", 3));
    const int n_tocalias = valor(args, "--tocalias", 1000);
    const int n_telefonos = valor(args, "--telefonos", 20000);
    const int segundos = valor(args, "--segundos", 65);
    const int escala = std::max(1, valor(args, "--escala", 1));
    const int hilos = valor(args, "--hilos", 0);
    const bool matar = args.contains(QStringLiteral("--matar-uno"));
    QTemporaryDir datos;

    // NATS: the one given, or one of our own on a free port.
    QString url = args.value(args.indexOf(QStringLiteral("--nats")) + 1);
    QProcess nats;
    if (!args.contains(QStringLiteral("--nats"))) {
        QTcpServer libre;
        libre.listen(QHostAddress::LocalHost, 0);
        const quint16 p = libre.serverPort();
        libre.close();
        nats.setProcessChannelMode(QProcess::MergedChannels);
        nats.start(QStringLiteral("nats-server"),
            {QStringLiteral("-js"), QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                QString::number(p), QStringLiteral("-sd"), datos.filePath(QStringLiteral("nats"))});
        QByteArray salida;
        correr_hasta(
            [&] {
                salida += nats.readAll();
                return salida.contains("Server is ready") || nats.state() == QProcess::NotRunning;
            },
            20000);
        if (!salida.contains("Server is ready")) {
            std::fprintf(stderr, "nats-server no arranco: %s\n", salida.constData());
            return 2;
        }
        url = QStringLiteral("nats://127.0.0.1:%1").arg(p);
    }

    // The machines, registered 16 at a time in the group's registry.
    std::vector<std::pair<QString, QString>> maquinas(static_cast<std::size_t>(n_tocalias));
    static const QRegularExpression secreto(QStringLiteral("esta vez\\): (\\S+)"));
    for (int base = 0; base < n_tocalias; base += 16) {
        std::vector<std::unique_ptr<QProcess>> altas;
        for (int i = base; i < std::min(n_tocalias, base + 16); ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(programa,
                {QStringLiteral("--nats"), url, QStringLiteral("--registrar"),
                    QStringLiteral("BENCH-%1").arg(i, 4, 10, QLatin1Char('0'))});
            altas.push_back(std::move(p));
        }
        for (std::size_t k = 0; k < altas.size(); ++k) {
            altas[k]->waitForFinished(30000);
            const auto m = secreto.match(QString::fromUtf8(altas[k]->readAllStandardOutput()));
            if (!m.hasMatch()) {
                std::fprintf(stderr, "no se pudo registrar: %s\n", altas[k]->readAllStandardError().constData());
                return 2;
            }
            const int i = base + static_cast<int>(k);
            maquinas[static_cast<std::size_t>(i)] = {
                QStringLiteral("BENCH-%1").arg(i, 4, 10, QLatin1Char('0')), m.captured(1)};
        }
    }
    const QString archivo_maquinas = datos.filePath(QStringLiteral("maquinas.txt"));
    {
        QFile f(archivo_maquinas);
        f.open(QIODevice::WriteOnly);
        for (const auto& [id, s] : maquinas)
            f.write((id + QLatin1Char(' ') + s + QLatin1Char('\n')).toLatin1());
    }

    const int espera = std::max(1, 60 / escala - 2);
    std::vector<std::unique_ptr<QProcess>> relays;
    QStringList puertos;
    for (int i = 0; i < n_relays; ++i) {
        auto r = std::make_unique<QProcess>();
        r->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList a{QStringLiteral("--nats"), url, QStringLiteral("--puerto"), QStringLiteral("0"),
            QStringLiteral("--direccion"), QStringLiteral("127.0.0.1"), QStringLiteral("--espera-pedido"),
            QString::number(espera)};
        if (hilos > 0)
            a << QStringLiteral("--hilos") << QString::number(hilos);
        r->start(programa, a);
        if (!r->waitForStarted(10000) || !r->waitForReadyRead(20000))
            return 2;
        puertos << QString::fromUtf8(r->readAllStandardOutput()).section(QLatin1Char(' '), -1).trimmed();
        relays.push_back(std::move(r));
    }

    std::vector<std::unique_ptr<QProcess>> partes;
    for (int i = 0; i < n_relays; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(yo_mismo,
            {QStringLiteral("--parte"), QString::number(i), QStringLiteral("--puertos"), puertos.join(QLatin1Char(',')),
                QStringLiteral("--maquinas"), archivo_maquinas, QStringLiteral("--telefonos"),
                QString::number(n_telefonos / n_relays), QStringLiteral("--segundos"), QString::number(segundos),
                QStringLiteral("--escala"), QString::number(escala), QStringLiteral("--muestras"), datos.path()});
        partes.push_back(std::move(p));
    }
    std::vector<QByteArray> salidas(partes.size());
    correr_hasta(
        [&] {
            bool todas = true;
            for (std::size_t i = 0; i < partes.size(); ++i) {
                salidas[i] += partes[i]->readAllStandardOutput();
                todas = todas && salidas[i].contains("telefonos conectados");
            }
            return todas;
        },
        300000);
    for (std::size_t i = 0; i < partes.size(); ++i)
        std::printf("  parte %zu: %s", i, salidas[i].left(salidas[i].indexOf('\n') + 1).constData());
    for (auto& p : partes)
        p->write("empezar\n");

    int max_descriptores = 0;
    long max_rss = 0;
    QTimer muestra;
    QObject::connect(&muestra, &QTimer::timeout, [&] {
        for (const auto& r : relays)
            if (r->state() == QProcess::Running) {
                max_descriptores = std::max(max_descriptores, contar_descriptores(r->processId()));
                max_rss = std::max(max_rss, rss_kb(r->processId()));
            }
    });
    muestra.start(1000);
    if (matar) {
        QTimer::singleShot(segundos * 500, [&] {
            std::printf("  relay 0 muerto (SIGKILL) a los %d s\n", segundos / 2);
            std::fflush(stdout);
            ::kill(static_cast<pid_t>(relays[0]->processId()), SIGKILL);
        });
    }
    correr_hasta(
        [&] {
            for (auto& p : partes)
                if (p->state() != QProcess::NotRunning)
                    return false;
            return true;
        },
        (segundos + 120) * 1000LL);
    muestra.stop();
    for (std::size_t i = 0; i < partes.size(); ++i)
        salidas[i] += partes[i]->readAllStandardOutput();
    for (auto& r : relays)
        if (r->state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(r->processId()), SIGTERM);
            r->waitForFinished(10000);
        }
    if (nats.state() == QProcess::Running) {
        nats.terminate();
        nats.waitForFinished(10000);
    }

    ordered_json suma = ordered_json::object();
    std::vector<double> lecturas, pedidos, vueltas;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const QList<QByteArray> lineas = salidas[i].trimmed().split('\n');
        const ordered_json r = ordered_json::parse(lineas.last().toStdString(), nullptr, false);
        if (!r.is_object()) {
            std::fprintf(stderr, "la parte %zu no dio sus cifras\n", i);
            return 2;
        }
        for (const auto& [k, v] : r.items())
            if (v.is_number())
                suma[k] = suma.value(k, 0L) + v.get<long>();
        for (const double v : r["vueltas_ms"])
            vueltas.push_back(v);
        QFile f(QString::fromUtf8(nombre_muestras(datos.path(), static_cast<int>(i))));
        f.open(QIODevice::ReadOnly);
        for (auto* v : {&lecturas, &pedidos}) {
            qint64 n = 0;
            f.read(reinterpret_cast<char*>(&n), sizeof n);
            const std::size_t antes = v->size();
            v->resize(antes + static_cast<std::size_t>(n));
            f.read(reinterpret_cast<char*>(v->data() + antes), static_cast<qint64>(n * sizeof(double)));
        }
    }
    std::vector<double> todas = lecturas;
    todas.insert(todas.end(), pedidos.begin(), pedidos.end());
    const double p99 = percentil(todas, 0.99);
    const long en_vuelo = suma.value("en_vuelo", 0L);
    const long respondidos =
        suma.value("pedidos_ok", 0L) + suma.value("pedidos_429", 0L) + suma.value("pedidos_otros", 0L);
    const long lecturas_respondidas = suma.value("lecturas_ok", 0L) + suma.value("lecturas_otras", 0L);
    const long sin_respuesta =
        suma.value("pedidos_enviados", 0L) + suma.value("lecturas_enviadas", 0L) - respondidos - lecturas_respondidas;
    const long perdidos = sin_respuesta - en_vuelo;
    std::printf("%d tocalia-relay en un NATS (%s): %d tocalias, %d telefonos, %d s, escala %d%s\n", n_relays,
        qPrintable(url), n_tocalias, n_telefonos, segundos, escala, matar ? ", uno muerto a mitad" : "");
    std::printf("  lecturas: %ld enviadas, %ld 200, %ld otras; p50 %.2f ms, p99 %.2f ms\n",
        suma.value("lecturas_enviadas", 0L), suma.value("lecturas_ok", 0L), suma.value("lecturas_otras", 0L),
        percentil(lecturas, 0.5), percentil(lecturas, 0.99));
    std::printf("  pedidos: %ld enviados, %ld respondidos (%ld anotados, %ld 429, %ld otros), %ld vistos por las "
                "tocalias; p50 %.2f ms, p99 %.2f ms\n",
        suma.value("pedidos_enviados", 0L), respondidos, suma.value("pedidos_ok", 0L), suma.value("pedidos_429", 0L),
        suma.value("pedidos_otros", 0L), suma.value("pedidos_vistos", 0L), percentil(pedidos, 0.5),
        percentil(pedidos, 0.99));
    std::printf("  todas: p50 %.2f ms, p99 %.2f ms (objetivo p99 <= 50 ms) %s\n", percentil(todas, 0.5), p99,
        p99 <= 50.0 ? "ok" : "NO");
    std::printf("  en vuelo en el relay muerto (perdidos con su conexion): %ld; \"no conectada\" (503) mientras una "
                "tocalia cambiaba de relay: %ld; otros sin respuesta: %ld %s\n",
        en_vuelo, suma.value("no_conectada", 0L), perdidos, perdidos == 0 ? "ok" : "NO");
    if (!vueltas.empty())
        std::printf("  tocalias de vuelta tras la caida: %zu de %ld, p50 %.1f s, maximo %.1f s (primera espera de la "
                    "tocalia 2 s, luego 5 s)\n",
            vueltas.size(), static_cast<long>((n_tocalias + n_relays - 1) / n_relays), percentil(vueltas, 0.5) / 1000,
            percentil(vueltas, 1.0) / 1000);
    std::printf("  por relay: hasta %d descriptores abiertos (limite del sistema 20000), hasta %ld kB\n",
        max_descriptores, max_rss);
    return p99 <= 50.0 && perdidos == 0 && max_descriptores < 20000 ? 0 : 1;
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
    if (args.contains(QStringLiteral("--parte")))
        return parte(args);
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
    if (args.contains(QStringLiteral("--relays")))
        return varios_relays(args, programa, app.applicationFilePath());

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

    HilosDeTelefonos grupo(n_telefonos);
    const int n_hilos = grupo.n;
    auto& por_hilo = grupo.por_hilo;
    auto& telefonos = grupo.telefonos;
    auto& salidas = grupo.salidas;
    auto en_cada_hilo = [&grupo](const std::function<void(int)>& f) { grupo.en_cada(f); };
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
    grupo.terminar();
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
