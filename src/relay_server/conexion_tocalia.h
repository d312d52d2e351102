// One jukebox's WebSocket on the relay: frames in to its `SesionTocalia`,
// the session's texts and closes out, and pings that ask whether the
// machine is still there. What the session asks of the server (checking a
// greeting, recording a PIN) and the end of the connection go to its
// `Dueno`. The thread of the worker that holds it only (a welcomed one may
// move to another worker between two calls).
#pragma once

#include "relay_server/sesion.h"

#include <QObject>
#include <memory>
#include <vector>

class QWebSocket;

namespace tocalia::relay_server {

class ConexionTocalia : public QObject, public EntornoSesion {
public:
    class Dueno {
    public:
        virtual ~Dueno() = default;
        virtual void saludo(ConexionTocalia& c, const Saludo& s) = 0;
        virtual void pin(ConexionTocalia& c, const QString& pin) = 0;
        // The socket went away; the connection deletes itself next.
        virtual void terminada(ConexionTocalia& c) = 0;
    };

    ConexionTocalia(
        Dueno& dueno, std::unique_ptr<QWebSocket> ws, QString direccion, qint64 max_trama, QObject* parent = nullptr);
    ~ConexionTocalia() override;

    SesionTocalia& sesion() { return sesion_; }
    QWebSocket* ws() const { return ws_.get(); }
    const QString& direccion() const { return direccion_; }
    // The announcement last sent to the machine (its JSON), empty: none.
    std::string anuncio_enviado;

    // No ping of it is awaited (its answer is for this thread's callers).
    bool sin_sondeos() const { return sondeos_.empty(); }
    // The worker it now belongs to (set before it moves to that thread).
    void cambiar_dueno(Dueno& dueno) { dueno_ = &dueno; }

    void saludar(SesionTocalia&, const Saludo& s) override { dueno_->saludo(*this, s); }
    void enviar(const std::string& texto) override;
    void cerrar(const QString& motivo) override;
    void pin_de_la_maquina(const QString& pin) override { dueno_->pin(*this, pin); }

    // Pings the machine; `listo(true)` at its next message within `plazo`,
    // `listo(false)` when the time is up or the connection ends.
    void sondear(std::chrono::milliseconds plazo, std::function<void(bool)> listo);
    void vencer_sondeos(Reloj::time_point ahora);
    // Ends it without telling the owner (the server is going away).
    void abandonar();

private:
    void contesto();
    void terminar();

    Dueno* dueno_;
    std::unique_ptr<QWebSocket> ws_;
    SesionTocalia sesion_;
    const QString direccion_;
    std::vector<std::pair<Reloj::time_point, std::function<void(bool)>>> sondeos_;
};

}  // namespace tocalia::relay_server
