#include "relay_server/servidor.h"

#include "relay_server/despachador.h"
#include "relay_server/enrutador_nats.h"
#include "relay_server/trabajador.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tocalia::relay_server {

struct ServidorRelay::Hilo {
    QThread hilo;
    QObject ancla;  // lives on `hilo`: what runs there is posted to it
    Trabajador* trabajador = nullptr;
    DespachadorEpoll* despachador = nullptr;
    qint64 ocupado_ns = 0;  // at the last measure
    double ocupacion = 0;  // share of the last seconds spent working (smoothed)
    // Runs `f` on the thread and waits for it.
    template <typename F> void en(F&& f)
    {
        QMetaObject::invokeMethod(&ancla, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
};

ServidorRelay::ServidorRelay(const QString& carpeta, OpcionesServidor opciones)
    : comun_(std::make_unique<Comun>(std::move(opciones), carpeta))
{
}

ServidorRelay::ServidorRelay(Registro& grupo, ClienteNats& nats, OpcionesServidor opciones)
    : comun_(std::make_unique<Comun>(std::move(opciones), QString(), &grupo))
{
    comun_->enrutador = std::make_unique<EnrutadorNats>(nats, comun_->opciones);
    mueve_maquinas_ = false;
}

ServidorRelay::~ServidorRelay()
{
    parar();
}

namespace {

// Measured four times a second. A worker past `CARGADO` of its time queues
// its answers: a share of its jukeboxes goes to the first worker below
// `LIBRE` (three quarters, to three of them, when it is saturated, since
// then how much more it is asked is unknown). A light worker whose load
// fits beside a lower one under `JUNTOS` for `RONDAS_LIGERO` rounds in a
// row joins it.
constexpr int CADA_MS = 250;
constexpr double CARGADO = 0.85;
constexpr double SATURADO = 0.95;
constexpr double LIBRE = 0.3;
constexpr double JUNTOS = 0.6;
constexpr int RONDAS_LIGERO = 8;

}  // namespace

void ServidorRelay::equilibrar()
{
    const auto ahora = std::chrono::steady_clock::now();
    const double lapso = std::chrono::duration<double, std::nano>(ahora - ultima_medida_).count();
    ultima_medida_ = ahora;
    const std::size_t n = hilos_.size();
    if (n < 2 || lapso <= 0)
        return;
    std::vector<double> f(n);  // this round
    std::vector<double> suave(n);  // the last seconds
    std::vector<int> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        Hilo& h = *hilos_[i];
        const qint64 ns = h.despachador->ocupado_ns();
        f[i] = static_cast<double>(ns - h.ocupado_ns) / lapso;
        h.ocupado_ns = ns;
        h.ocupacion = 0.7 * h.ocupacion + 0.3 * f[i];
        suave[i] = h.ocupacion;
        m[i] = h.trabajador->maquinas();
    }
    auto ceder = [this](std::size_t de, std::size_t a, int cuantas) {
        Trabajador* origen = hilos_[de]->trabajador;
        Trabajador* destino = hilos_[a]->trabajador;
        QMetaObject::invokeMethod(origen, [origen, destino, cuantas] { origen->ceder(cuantas, *destino); });
    };
    if (qEnvironmentVariableIsSet("TOCALIA_RELAY_ROTAR")) {
        // Tests: every machine moves on at every round, whatever the load.
        for (std::size_t i = 0; i < n; ++i)
            if (m[i] > 0)
                ceder(i, (i + 1) % n, m[i]);
        return;
    }
    bool movidas = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (f[i] <= CARGADO || m[i] < 2)
            continue;
        // Saturated, it keeps a quarter and three light workers take the rest.
        const bool saturado = f[i] >= SATURADO;
        const double parte = saturado ? 0.25 : (f[i] - JUNTOS) / f[i];
        const int veces = saturado ? 3 : 1;
        const int cuantas = std::max(1, static_cast<int>(std::lround(m[i] * parte)));
        const double carga = f[i] * parte;
        for (int v = 0; v < veces && m[i] > 1; ++v) {
            std::size_t j = 0;
            while (j < n && (j == i || f[j] >= LIBRE))
                ++j;
            if (j == n)
                break;
            const int dadas = std::min(cuantas, m[i] - 1);
            ceder(i, j, dadas);
            m[i] -= dadas;
            f[j] += carga;
            movidas = true;
        }
    }
    if (movidas) {
        std::fill(ligero_.begin(), ligero_.end(), 0);
        return;
    }
    ligero_.resize(n);
    for (std::size_t i = n - 1; i > 0; --i) {
        std::size_t j = 0;
        while (j < i && suave[j] + suave[i] >= JUNTOS)
            ++j;
        if (m[i] == 0 || suave[i] >= LIBRE || j == i) {
            ligero_[i] = 0;
            continue;
        }
        if (++ligero_[i] < RONDAS_LIGERO)
            continue;
        ligero_[i] = 0;
        ceder(i, j, m[i]);
        suave[j] += suave[i];
    }
}

void ServidorRelay::parar()
{
    equilibrio_.reset();
    // No new greetings, then wait for the derivations in flight (they post
    // back to their worker), then end the workers on their own threads.
    for (auto& h : hilos_)
        if (h->trabajador)
            h->en([&h] { h->trabajador->detener(); });
    comun_->derivaciones.waitForDone();
    for (auto& h : hilos_) {
        h->en([&h] {
            delete h->trabajador;
            h->trabajador = nullptr;
        });
        h->hilo.quit();
        h->hilo.wait();
    }
    hilos_.clear();
}

int ServidorRelay::abrir_escucha(const QHostAddress& direccion, quint16 puerto, bool compartir, QString* error)
{
    const auto fallo = [error](int fd, const char* que) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(que), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    // QHostAddress::Any is both IPv4 and IPv6, as QTcpServer takes it.
    const bool doble = direccion == QHostAddress(QHostAddress::Any);
    const bool v6 = doble || direccion.protocol() == QAbstractSocket::IPv6Protocol;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && doble)
        return abrir_escucha(QHostAddress(QHostAddress::AnyIPv4), puerto, compartir, error);
    if (fd < 0)
        return fallo(fd, "socket");
    const int si = 1, no = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    if (compartir && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &si, sizeof si) != 0)
        return fallo(fd, "SO_REUSEPORT");
    int r = -1;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, doble ? &no : &si, sizeof si);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(puerto);
        if (!doble) {
            const Q_IPV6ADDR ip = direccion.toIPv6Address();
            std::memcpy(&a.sin6_addr, &ip, sizeof ip);
            a.sin6_scope_id = static_cast<uint32_t>(direccion.scopeId().toUInt());
        }
        r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(puerto);
        a.sin_addr.s_addr = htonl(direccion.toIPv4Address());
        r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (r != 0)
        return fallo(fd, "bind");
    // Qt's default backlog of 50 drops connections when many phones arrive at once.
    if (::listen(fd, 1024) != 0)
        return fallo(fd, "listen");
    return fd;
}

namespace {

quint16 puerto_de(int fd)
{
    sockaddr_storage a{};
    socklen_t largo = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace

quint16 ServidorRelay::escuchar(
    const QHostAddress& direccion, quint16 puerto, const std::optional<QSslConfiguration>& tls, QString* error)
{
    const int n = comun_->opciones.hilos > 0 ? comun_->opciones.hilos : std::max(1, QThread::idealThreadCount());
    // A port anyone holds (another relay started by the same user would
    // otherwise share it silently) is refused as before: a first socket
    // without SO_REUSEPORT must get it.
    if (puerto != 0) {
        const int prueba = abrir_escucha(direccion, puerto, false, error);
        if (prueba < 0)
            return 0;
        ::close(prueba);
    }
    // All sockets first: the second one also takes a port 0 chose.
    std::vector<int> descriptores;
    for (int i = 0; i < n; ++i) {
        const int fd = abrir_escucha(direccion, puerto, true, error);
        if (fd < 0) {
            for (int d : descriptores)
                ::close(d);
            return 0;
        }
        descriptores.push_back(fd);
        puerto = puerto_de(fd);
    }
    for (int i = 0; i < n; ++i) {
        auto h = std::make_unique<Hilo>();
        h->hilo.setObjectName(QStringLiteral("trabajador %1").arg(i));
        h->despachador = new DespachadorEpoll;
        h->hilo.setEventDispatcher(h->despachador);
        h->ancla.moveToThread(&h->hilo);
        h->hilo.start();
        Hilo* p = h.get();
        hilos_.push_back(std::move(h));
        bool ok = false;
        const int fd = descriptores[static_cast<std::size_t>(i)];
        p->en([&] {
            try {
                p->trabajador = new Trabajador(*comun_);
                ok = p->trabajador->escuchar(fd, tls, error);
            } catch (const std::exception& e) {
                if (error)
                    *error = QString::fromUtf8(e.what());
            }
        });
        if (!ok) {
            for (std::size_t j = static_cast<std::size_t>(i) + 1; j < descriptores.size(); ++j)
                ::close(descriptores[j]);
            parar();
            return 0;
        }
    }
    if (!mueve_maquinas_ || tls)
        return puerto;
    ultima_medida_ = std::chrono::steady_clock::now();
    equilibrio_ = std::make_unique<QTimer>();
    equilibrio_->setInterval(qEnvironmentVariableIsSet("TOCALIA_RELAY_ROTAR") ? 200 : CADA_MS);
    QObject::connect(equilibrio_.get(), &QTimer::timeout, [this] { equilibrar(); });
    equilibrio_->start();
    return puerto;
}

int ServidorRelay::tocalias_en_linea() const
{
    return comun_->enrutador->en_linea();
}

}  // namespace tocalia::relay_server
