// The registry shared by a group of relays: JetStream key-value buckets on
// one NATS server ("tocalia_maquinas": one JSON record per machine, its
// secret only as the salted PBKDF2 digest; "tocalia_anuncios": the pending
// update of each machine; "tocalia_relay": what the relays share among
// themselves, the key that signs phone cookies).
//
// Every relay keeps a copy of the buckets, filled and kept current by a
// watch, so the greetings and the phones' calls read memory, not the
// network. Writes go to NATS at once (compare-and-set where two relays may
// race) and fail with ErrorRegistro when NATS cannot be reached; while it
// is away a running relay goes on with the copy it has, and what the
// machines tell it (their PINs) is kept in the copy only.
#pragma once

#include "relay_server/cliente_nats.h"
#include "relay_server/registro.h"

#include <QHash>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tocalia::relay_server {

class RegistroNats : public Registro {
public:
    // Opens (creating when missing) the buckets and waits for the first copy.
    explicit RegistroNats(ClienteNats& nats);
    ~RegistroNats() override;

    bool existe(const QString& id) override;
    void anotar_pin(const QString& id, const QString& pin) override;
    std::optional<QString> tomar_pin_nuevo(const QString& id) override;
    std::optional<QString> pin(const QString& id) override;
    nlohmann::ordered_json anuncio(const QString& id) override;
    qint64 version_datos() override { return version_.load(); }
    QByteArray clave_telefonos() override;
    std::vector<FichaMaquina> fichas() override;
    bool importar(const FichaMaquina& ficha) override;

protected:
    std::optional<Credencial> credencial_guardada(const QString& id) override;
    void guardar_pin_del_panel(const QString& id, const QString& pin) override;
    void guardar_anuncio(const QString& id, const nlohmann::ordered_json& datos) override;

private:
    struct Copia {
        FichaMaquina ficha;
        quint64 revision = 0;
    };
    struct Anuncio {
        nlohmann::ordered_json datos;
        quint64 revision = 0;
    };
    void al_cambiar_maquina(const EntradaNats& e);
    void al_cambiar_anuncio(const EntradaNats& e);
    std::optional<Copia> copia(const QString& id);
    // Read, change and write back one record until no other writer came in
    // between; `cambiar` returns false when nothing needs writing.
    void modificar(const QString& id, const std::function<bool(FichaMaquina&)>& cambiar);
    [[noreturn]] void fallar(const ErrorNats& e);

    ClienteNats& nats_;
    std::unique_ptr<CubetaNats> maquinas_, anuncios_, relay_;
    std::mutex m_;
    std::condition_variable al_dia_;
    int cubetas_al_dia_ = 0;
    QHash<QString, Copia> copia_;
    QHash<QString, Anuncio> anuncios_copia_;
    std::atomic<qint64> version_{0};
    std::unique_ptr<CubetaNats::Vigia> vigia_maquinas_, vigia_anuncios_;
};

// Copies every machine of `desde` that `hacia` does not have yet (never
// overwriting one); safe to run again. Gives how many were copied and how
// many were there already.
struct Exportacion {
    int copiadas = 0;
    int ya_estaban = 0;
};
Exportacion exportar_registro(Registro& desde, Registro& hacia);

}  // namespace tocalia::relay_server
