// One worker of the relay: an event loop of its own that owns the sockets
// its listening socket accepts (phones' HTTP and jukeboxes' WebSockets),
// with their guard, their sessions and its own registry connection. A call
// for a machine held by another worker goes there through the router; the
// counters, the token key and the secrets' derivations are shared (`Comun`).
// Built, used and destroyed on its own thread.
#pragma once

#include "relay_server/api.h"
#include "relay_server/conexion_tocalia.h"
#include "relay_server/cuentas.h"
#include "relay_server/enrutador.h"
#include "relay_server/guardia.h"
#include "relay_server/http.h"
#include "relay_server/opciones.h"
#include "relay_server/registro.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>

namespace tocalia::relay_server {

// What every worker of one process shares; each part is safe on any thread.
struct Comun {
    // With `grupo`, every worker uses that registry instead of the folder's.
    Comun(OpcionesServidor o, QString carpeta_registro, Registro* grupo = nullptr)
        : opciones(std::move(o))
        , carpeta(std::move(carpeta_registro))
        , registro(grupo)
        , fichas(grupo ? grupo->clave_telefonos() : QByteArray())
        , cuentas(opciones.espera_pedido, opciones.lecturas_por_segundo)
    {
        // Each derivation is ~50 ms of one core: two at a time leave the
        // rest of the machine to the phones.
        derivaciones.setMaxThreadCount(2);
    }
    const OpcionesServidor opciones;
    const QString carpeta;
    Registro* const registro;
    const Fichas fichas;
    Cuentas cuentas;
    QThreadPool derivaciones;
    std::atomic<int> derivando{0};
    std::unique_ptr<Enrutador> enrutador = std::make_unique<EnrutadorLocal>();
};

class Trabajador : public QAbstractHttpServer, public Puesto, private ConexionTocalia::Dueno {
public:
    Trabajador(Comun& comun, QObject* parent = nullptr);
    ~Trabajador() override;

    // Serves the listening socket `descriptor` (taken over; TLS with `tls`).
    bool escuchar(int descriptor, const std::optional<QSslConfiguration>& tls, QString* error);
    // Stops starting work (greetings, the timer): the server is going away.
    void detener();

    // What the page and the API answer, without the HTTP plumbing.
    void atender_http(const Pedido& pedido, ListoHttp listo);

    QObject* contexto() override { return this; }
    void atender_api(const LlamadaApi& llamada, ListoHttp listo) override;
    void sondear_maquina(const QString& id, std::function<void(bool)> listo) override;
    void soltar_maquina(const QString& id) override;
    void adoptar(qintptr descriptor, const QString& id) override;
    // Gives up to `cuantas` of its machines (those not being pinged) to
    // `destino` (see `Enrutador::traspasar`).
    void ceder(int cuantas, Trabajador& destino);
    // Machines online on this worker (any thread may read it).
    int maquinas() const { return maquinas_.load(std::memory_order_relaxed); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void saludo(ConexionTocalia& c, const Saludo& s) override;
    void pin(ConexionTocalia& c, const QString& pin) override;
    void terminada(ConexionTocalia& c) override;

    void nuevas_websockets();
    void mudar(QPointer<QTcpSocket> s, const QString& id);
    void revisar();
    void revisar_registro();
    bool existe(const QString& id);
    ConexionTocalia* en_linea(const QString& id) const;
    void pagina(const QString& id, const ListoHttp& listo);
    void seguir_saludo(ConexionTocalia* c, const Saludo& s);
    void dar_bienvenida(ConexionTocalia* c, const Saludo& s);
    void acoger(const QPointer<ConexionTocalia>& c, const QPointer<QTcpSocket>& s, const QString& id);
    void contar() { maquinas_.store(static_cast<int>(en_linea_.size()), std::memory_order_relaxed); }

    Comun& comun_;
    const OpcionesServidor& opciones_;
    std::unique_ptr<Registro> propio_;
    Registro& registro_;
    ApiTelefono api_;
    Guardia* guardia_ = nullptr;
    class Adopta* adopta_ = nullptr;  // the listening server, which takes in handed-over connections
    QHash<QString, ConexionTocalia*> en_linea_;
    QList<ConexionTocalia*> conexiones_;
    QTimer reloj_;
    qint64 version_registro_ = -1;
    Reloj::time_point ultimo_ping_;
    bool tls_ = false;
    bool deteniendo_ = false;
    std::atomic<int> maquinas_{0};
};

}  // namespace tocalia::relay_server
