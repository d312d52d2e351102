// Load on the real tocalia-relay program over loopback: N jukeboxes (Qt
// WebSocket clients on their own thread, answering every "peticion" at once
// with a catalogue-sized answer and reporting their state every 4 s) and M
// phones (keep-alive HTTP connections with their own cookie) that each read
// a route every 2 s and request a song every minute.
//
//   relay_server_bench [--tocalias 100] [--telefonos 2000] [--segundos 65] [--escala 1] [--por-proxy]
//
// Each phone keeps one connection open (the worst case: the server polls
// 2,000 sockets), or with --por-proxy opens one per request ("Connection:
// close"), as a reverse proxy in front of the relay does.
// --escala K divides both intervals (and the relay's --espera-pedido) by K,
// to get a minute's requests in a shorter run; the load per second grows K
// times. The program is found beside the build tree (../src/relay_server/)
// or through TOCALIA_RELAY. Prints p50/p99 answer times, requests sent,
// answered and seen by the jukeboxes, and the server's memory per connected
// jukebox (VmRSS from /proc, before and after the jukeboxes connect).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <QEventLoop>
#include <atomic>
#include <functional>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <vector>

namespace {

using nlohmann::ordered_json;

std::atomic<long> pedidos_en_tocalias{0};
std::atomic<long> lecturas_en_tocalias{0};
std::atomic<int> tocalias_bienvenidas{0};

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

// A catalogue answer of about the size a real jukebox sends (20 songs).
std::string respuesta_lectura()
{
    ordered_json items = ordered_json::array();
    for (int i = 0; i < 20; ++i)
        items.push_back({{"id", 1000 + i}, {"codigo", std::to_string(1000 + i)}, {"titulo", "Cancion de prueba " + std::to_string(i)},
            {"subtitulo", "Artista de prueba"}, {"dur", "3:20"}, {"video", false}});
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
                ws_.sendTextMessage(QString::fromStdString(
                    R"({"tipo":"respuesta","id":)" + m.value("id", ordered_json()).dump() + R"(,"datos":)" + datos + "}"));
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

// One phone: one keep-alive connection, one request at a time.
class Telefono : public QObject {
public:
    // `cerrar`: one connection per request ("Connection: close"), as phones
    // behind a reverse proxy reach the relay; otherwise one kept open.
    Telefono(quint16 puerto, const QString& tocalia, Cifras& cifras, bool cerrar)
        : tocalia_(tocalia)
        , cifras_(cifras)
        , puerto_(puerto)
        , cerrar_(cerrar)
    {
        s_.connectToHost(QStringLiteral("127.0.0.1"), puerto);
        s_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&s_, &QTcpSocket::readyRead, this, [this] { leer(); });
        connect(&s_, &QTcpSocket::connected, this, [this] { conectado_ = true; });
    }
    bool conectado() const { return conectado_; }
    // Starts reading and requesting, each at a random phase of its interval.
    void empezar(int escala)
    {
        auto* rng = QRandomGenerator::global();
        const int lectura_ms = 2000 / escala, pedido_ms = 60000 / escala;
        QTimer::singleShot(rng->bounded(lectura_ms), this, [this, lectura_ms] {
            lectura_.start(lectura_ms);
            querer(false);
        });
        QTimer::singleShot(rng->bounded(pedido_ms), this, [this, pedido_ms] {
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
            // Busy: the request waits for the answer on this connection.
            (pedir ? quiere_pedir_ : quiere_leer_) = true;
            ++cifras_.postergadas;
            return;
        }
        static const char* rutas[] = {"generos", "artistas?genero=1", "canciones?artista=2", "buscar?q=ca", "top", "estado"};
        QByteArray r;
        const QByteArray base = "/r/" + tocalia_.toLatin1() + "/api/";
        if (pedir) {
            const QByteArray cuerpo = R"({"codigo":")" + QByteArray::number(1000 + (n_ % 20)) + "\"}";
            r = "POST " + base + "pedir HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                QByteArray::number(cuerpo.size()) + "\r\n" + galleta() + "\r\n" + cuerpo;
            ++cifras_.pedidos_enviados;
        } else {
            r = "GET " + base + rutas[n_ % 6] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + galleta() + "\r\n";
            ++cifras_.lecturas_enviadas;
        }
        ++n_;
        pidiendo_ = pedir;
        ocupado_ = true;
        reloj_.start();
        if (cerrar_) {
            r.replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n");
            if (s_.state() != QAbstractSocket::ConnectedState) {
                s_.abort();
                buf_.clear();
                s_.connectToHost(QStringLiteral("127.0.0.1"), puerto_);
                s_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            }
        }
        s_.write(r);
    }
    QByteArray galleta() const { return cookie_.isEmpty() ? QByteArray() : "Cookie: tocalia_tel=" + cookie_ + "\r\n"; }
    void leer()
    {
        buf_ += s_.readAll();
        for (;;) {
            const qsizetype fin = buf_.indexOf("\r\n\r\n");
            if (fin < 0)
                return;
            const QByteArray cabeza = buf_.left(fin);
            static const QRegularExpression largo(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
            static const QRegularExpression galleta(QStringLiteral("tocalia_tel=([A-Za-z0-9_-]+)"));
            const auto m = largo.match(QString::fromLatin1(cabeza));
            const qsizetype n = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            if (buf_.size() < fin + 4 + n)
                return;
            const QByteArray cuerpo = buf_.mid(fin + 4, n);
            buf_.remove(0, fin + 4 + n);
            if (cookie_.isEmpty()) {
                const auto g = galleta.match(QString::fromLatin1(cabeza));
                if (g.hasMatch())
                    cookie_ = g.captured(1).toLatin1();
            }
            const int estado = cabeza.mid(9, 3).toInt();
            const double ms = static_cast<double>(reloj_.nsecsElapsed()) / 1e6;
            if (pidiendo_) {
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
            if (cerrar_) {
                s_.disconnectFromHost();
                buf_.clear();
            }
            if (quiere_pedir_) {
                quiere_pedir_ = false;
                querer(true);
            } else if (quiere_leer_) {
                quiere_leer_ = false;
                querer(false);
            }
        }
    }

    QTcpSocket s_;
    QString tocalia_;
    Cifras& cifras_;
    QTimer lectura_, pedido_;
    QElapsedTimer reloj_;
    QByteArray buf_, cookie_;
    bool conectado_ = false;
    quint16 puerto_ = 0;
    bool cerrar_ = false;
    bool ocupado_ = false, pidiendo_ = false, quiere_leer_ = false, quiere_pedir_ = false, parado_ = false;
    int n_ = 0;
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
    const QStringList args = app.arguments();
    const int n_tocalias = valor(args, "--tocalias", 100);
    const int n_telefonos = valor(args, "--telefonos", 2000);
    const int segundos = valor(args, "--segundos", 65);
    const int escala = std::max(1, valor(args, "--escala", 1));
    const bool cerrar = args.contains(QStringLiteral("--por-proxy"));
    QString programa = qEnvironmentVariable("TOCALIA_RELAY");
    if (programa.isEmpty())
        programa = QDir(app.applicationDirPath()).filePath(QStringLiteral("../src/relay_server/tocalia-relay"));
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
        p.start(programa, {QStringLiteral("--datos"), datos.path(), QStringLiteral("--registrar"), id});
        p.waitForFinished(30000);
        const auto m = secreto.match(QString::fromUtf8(p.readAllStandardOutput()));
        if (!m.hasMatch())
            return 2;
        maquinas.emplace_back(id, m.captured(1));
    }

    // Requests every 60/K s may drift a little: the relay's wait is 2 s shorter.
    const int espera = std::max(1, 60 / escala - 2);
    QProcess relay;
    relay.start(programa, {QStringLiteral("--datos"), datos.path(), QStringLiteral("--puerto"), QStringLiteral("0"),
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
    for (int h = 0; h < n_hilos; ++h) {
        hilos.push_back(std::make_unique<QThread>());
        hilos.back()->start();
        contextos.push_back(std::make_unique<QObject>());
        contextos.back()->moveToThread(hilos.back().get());
    }
    auto en_cada_hilo = [&](const std::function<void(int)>& f) {
        for (int h = 0; h < n_hilos; ++h)
            QMetaObject::invokeMethod(contextos[static_cast<std::size_t>(h)].get(), [&f, h] { f(h); },
                Qt::BlockingQueuedConnection);
    };
    en_cada_hilo([&](int h) {
        for (int i = h; i < n_telefonos; i += n_hilos)
            telefonos[static_cast<std::size_t>(h)].push_back(std::make_unique<Telefono>(
                puerto, maquinas[static_cast<std::size_t>(i % n_tocalias)].first, por_hilo[static_cast<std::size_t>(h)],
                cerrar));
    });
    std::atomic<int> conectados{0};
    correr_hasta(
        [&] {
            int n = 0;
            en_cada_hilo([&](int h) {
                for (const auto& t : telefonos[static_cast<std::size_t>(h)])
                    n += t->conectado() ? 1 : 0;
            });
            return n >= n_telefonos;
        },
        60000);
    en_cada_hilo([&](int h) {
        for (auto& t : telefonos[static_cast<std::size_t>(h)])
            t->empezar(escala);
    });
    long rss_carga = 0;
    QTimer::singleShot(segundos * 500, [&] { rss_carga = rss_kb(relay.processId()); });
    correr_hasta([] { return false; }, segundos * 1000LL);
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
    en_cada_hilo([&](int h) { telefonos[static_cast<std::size_t>(h)].clear(); });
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
    std::printf("tocalia-relay bajo carga: %d tocalias, %d telefonos, %d s, escala %d (lectura cada %.2f s, pedido cada %d s), %s\n",
        tocalias_bienvenidas.load(), n_telefonos, segundos, escala, 2.0 / escala, 60 / escala,
        cerrar ? "una conexion por pedido (--por-proxy)" : "una conexion abierta por telefono");
    std::printf("  lecturas: %ld enviadas, %ld respondidas 200, %ld otras; p50 %.2f ms, p99 %.2f ms\n",
        cifras.lecturas_enviadas, cifras.lecturas_ok, cifras.lecturas_otras, percentil(cifras.lecturas_ms, 0.5),
        percentil(cifras.lecturas_ms, 0.99));
    std::printf("  pedidos: %ld enviados, %ld respondidos (%ld anotados, %ld 429, %ld otros), %ld vistos por las tocalias;"
                " p50 %.2f ms, p99 %.2f ms\n",
        cifras.pedidos_enviados, respondidos, cifras.pedidos_ok, cifras.pedidos_429, cifras.pedidos_otros, pedidos_vistos,
        percentil(cifras.pedidos_ms, 0.5), percentil(cifras.pedidos_ms, 0.99));
    std::printf("  todas: p50 %.2f ms, p99 %.2f ms (objetivo p99 <= 50 ms) %s\n", percentil(todas, 0.5), p99,
        p99 <= 50.0 ? "ok" : "NO");
    std::printf("  postergadas (el telefono esperaba su respuesta anterior): %ld\n", cifras.postergadas);
    const long perdidos = cifras.pedidos_enviados - respondidos;
    std::printf("  pedidos perdidos: %ld (anotados %ld = vistos por las tocalias %ld) %s\n", perdidos, cifras.pedidos_ok,
        pedidos_vistos, perdidos == 0 && cifras.pedidos_ok == pedidos_vistos ? "ok" : "NO");
    std::printf("  memoria del servidor: %ld kB vacio, %ld kB con las tocalias (%.1f kB por tocalia conectada), %ld kB en carga\n",
        rss_vacio, rss_tocalias, n_tocalias ? static_cast<double>(rss_tocalias - rss_vacio) / n_tocalias : 0.0, rss_carga);
    return p99 <= 50.0 && perdidos == 0 && cifras.pedidos_ok == pedidos_vistos ? 0 : 1;
}
