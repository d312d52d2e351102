// The relay's registry of machines: one SQLite file ("relay.db") in the data
// folder. Each machine has its identifier, its secret as a salted PBKDF2
// (HMAC-SHA-256) digest — never the secret itself —, the room PIN as the
// relay last knew it, and the pending update announcement.
//
// The running server and the operator's commands (--registrar, --anunciar,
// --pin) are separate processes on the same file: WAL with a busy time-out,
// and `version_datos` tells the server when another process wrote.
//
// Failures of the file throw ErrorRegistro with a text for the operator.
// One thread only (each process uses it from its main thread).
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

struct sqlite3;

namespace tocalia::relay_server {

class ErrorRegistro : public std::runtime_error {
public:
    explicit ErrorRegistro(const QString& texto)
        : std::runtime_error(texto.toStdString())
    {
    }
};

class Registro {
public:
    static constexpr int ITERACIONES = 20000;

    // Opens (or creates) `carpeta`/relay.db; the folder is made private.
    explicit Registro(const QString& carpeta);
    ~Registro();
    Registro(const Registro&) = delete;
    Registro& operator=(const Registro&) = delete;

    // Adds a machine and gives its new secret (shown once, never stored).
    // Throws for an identifier that is not valid or already registered.
    QString registrar(const QString& id);
    bool existe(const QString& id);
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
    void anotar_pin(const QString& id, const QString& pin);
    // The operator sets the room PIN (empty removes it); it reaches the
    // machine in its next welcome, or at once when connected.
    void fijar_pin(const QString& id, const QString& pin);
    // A PIN the operator set that the machine has not heard yet; taking it
    // marks it delivered.
    std::optional<QString> tomar_pin_nuevo(const QString& id);
    // The PIN as the relay last knew it (nothing when never known).
    std::optional<QString> pin(const QString& id);

    // Queues an update announcement for the machine (replacing any earlier
    // one). Throws for a version, address or digest that breaks its rule.
    void anunciar(const QString& id, const QString& version, const QString& url, const QString& sha256);
    // The queued announcement, or an empty object.
    nlohmann::ordered_json anuncio(const QString& id);

    // Changes whenever another connection to the file commits.
    qint64 version_datos();

    static QByteArray derivar(const QString& secreto, const QByteArray& sal, int iteraciones);
    static bool iguales(const QByteArray& a, const QByteArray& b);

private:
    class Sentencia;
    void ejecutar(const char* sql);
    QString id_valido(const QString& id);

    sqlite3* db_ = nullptr;
};

}  // namespace tocalia::relay_server
