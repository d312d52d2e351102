#include "relay_server/servidor.h"

#include "relay_server/despachador.h"
#include "relay_server/enrutador_nats.h"
#include "relay_server/trabajador.h"

#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tocalia::relay_server {

struct ServidorRelay::Hilo {
    QThread hilo;
    QObject ancla;  // lives on `hilo`: what runs there is posted to it
    Trabajador* trabajador = nullptr;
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
}

ServidorRelay::~ServidorRelay()
{
    parar();
}

void ServidorRelay::parar()
{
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
        h->hilo.setEventDispatcher(new DespachadorEpoll);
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
    return puerto;
}

int ServidorRelay::tocalias_en_linea() const
{
    return comun_->enrutador->en_linea();
}

}  // namespace tocalia::relay_server
