// The relay's registry of machines. Each machine has its identifier, its secret as a salted PBKDF2
// (HMAC-SHA-256) digest — never the secret itself —, the room PIN as the
// relay last knew it, and the pending update announcement.
//
// The running server and the operator's commands (--registrar, --anunciar,
// --pin) are separate processes on the same store: for the SQLite file, WAL
// with a busy time-out; `version_datos` tells the server when another
// process wrote.
//
// Failures of the file throw ErrorRegistro with a text for the operator.
// One thread only (each process uses it from its main thread).
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;

namespace tocalia::relay_server {

class ErrorRegistro : public std::runtime_error {
public:
    explicit ErrorRegistro(const QString& texto)
        : std::runtime_error(texto.toStdString())
    {
    }
};

// What the registry keeps of one machine (moved as it is between stores).
struct FichaMaquina {
    QString id;
    QByteArray sal, clave;
    int iteraciones = 0;
    std::optional<QString> pin;  // nothing when never known
    bool pin_nuevo = false;  // set by the operator, not yet heard by the machine
    QString creada;  // "YYYY-MM-DD HH:MM:SS", local time
    nlohmann::ordered_json anuncio = nlohmann::ordered_json::object();
};

// The registry as the server and the operator's commands see it: the
// SQLite file of one relay (RegistroSqlite), or the NATS buckets a group of
// relays shares (RegistroNats).
class Registro {
public:
    static constexpr int ITERACIONES = 20000;

    virtual ~Registro() = default;

    // Adds a machine and gives its new secret (shown once, never stored).
    // Throws for an identifier that is not valid or already registered.
    QString registrar(const QString& id);
    virtual bool existe(const QString& id) = 0;
    // True only for a registered machine with exactly that secret; the
    // digests are compared in constant time.
    bool comprobar(const QString& id, const QString& secreto);
    // What checking a secret needs, read on the registry's thread; for an
    // unknown machine a stand-in that costs the same and never matches.
    struct Credencial {
        QByteArray sal, clave;
        int iteraciones = ITERACIONES;
    };
    Credencial credencial(const QString& id);
    // The slow part, safe on any thread.
    static bool verificar(const QString& secreto, const Credencial& c);

    // The greeting of `id` told the machine's PIN: gives the PIN the welcome
    // must carry (one the operator set since the machine last heard), or
    // nothing to leave the machine's own, which is then recorded.
    std::optional<QString> pin_para_bienvenida(const QString& id, const QString& pin_de_la_maquina);
    // The machine changed its PIN itself ("pin" message).
    virtual void anotar_pin(const QString& id, const QString& pin) = 0;
    // The operator sets the room PIN (empty removes it); it reaches the
    // machine in its next welcome, or at once when connected.
    void fijar_pin(const QString& id, const QString& pin);
    // A PIN the operator set that the machine has not heard yet; taking it
    // marks it delivered.
    virtual std::optional<QString> tomar_pin_nuevo(const QString& id) = 0;
    // The PIN as the relay last knew it (nothing when never known).
    virtual std::optional<QString> pin(const QString& id) = 0;

    // Queues an update announcement for the machine (replacing any earlier
    // one). Throws for a version, address or digest that breaks its rule.
    void anunciar(const QString& id, const QString& version, const QString& url, const QString& sha256);
    // The queued announcement, or an empty object.
    virtual nlohmann::ordered_json anuncio(const QString& id) = 0;

    // Changes whenever another process (or relay) wrote.
    virtual qint64 version_datos() = 0;

    // The key that signs the phones' cookies: drawn by each process, or one
    // shared by every relay of a group (a phone's next call may reach
    // another relay).
    virtual QByteArray clave_telefonos();

    // Every machine, to move the registry to another store.
    virtual std::vector<FichaMaquina> fichas() = 0;
    // Adds a machine as it is; false when that identifier is there already.
    virtual bool importar(const FichaMaquina& ficha) = 0;

    static QByteArray derivar(const QString& secreto, const QByteArray& sal, int iteraciones);
    static bool iguales(const QByteArray& a, const QByteArray& b);

protected:
    QString id_valido(const QString& id);
    virtual std::optional<Credencial> credencial_guardada(const QString& id) = 0;
    // The operator's PIN for a registered machine, marked not yet heard.
    virtual void guardar_pin_del_panel(const QString& id, const QString& pin) = 0;
    virtual void guardar_anuncio(const QString& id, const nlohmann::ordered_json& datos) = 0;
};

// One SQLite file ("relay.db") in the data folder.
class RegistroSqlite : public Registro {
public:
    // Opens (or creates) `carpeta`/relay.db; the folder is made private.
    explicit RegistroSqlite(const QString& carpeta);
    ~RegistroSqlite() override;
    RegistroSqlite(const RegistroSqlite&) = delete;
    RegistroSqlite& operator=(const RegistroSqlite&) = delete;

    bool existe(const QString& id) override;
    void anotar_pin(const QString& id, const QString& pin) override;
    std::optional<QString> tomar_pin_nuevo(const QString& id) override;
    std::optional<QString> pin(const QString& id) override;
    nlohmann::ordered_json anuncio(const QString& id) override;
    qint64 version_datos() override;
    std::vector<FichaMaquina> fichas() override;
    bool importar(const FichaMaquina& ficha) override;

protected:
    std::optional<Credencial> credencial_guardada(const QString& id) override;
    void guardar_pin_del_panel(const QString& id, const QString& pin) override;
    void guardar_anuncio(const QString& id, const nlohmann::ordered_json& datos) override;

private:
    class Sentencia;
    void ejecutar(const char* sql);

    sqlite3* db_ = nullptr;
};

}  // namespace tocalia::relay_server
