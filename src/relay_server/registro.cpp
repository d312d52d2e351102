/*
 * Stores the machines and their queued announcements in two SQLite tables, and holds the rules
 * every kind of store shares: checking identifiers, drawing and digesting secrets, and deciding
 * which PIN wins. The shared methods validate first and then call virtual ones that the store
 * implements. The SQLite ones run prepared statements on a single connection, through a wrapper
 * that turns a failed prepare or step into ErrorRegistro. A secret exists in clear only while it
 * is registered or checked: registration stores its salt and digest, and checking reads those back
 * and repeats the derivation, which needs no database.
 */
#include "relay_server/registro.h"

#include "relay_server/sesion.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <sqlite3.h>

namespace tocalia::relay_server {

// A prepared statement with bound parameters; finalised on scope exit.
class RegistroSqlite::Sentencia {
public:
    // When this throws, the destructor does not run; nothing leaks, because SQLite leaves the
    // statement null after a failed prepare.
    Sentencia(sqlite3* db, const char* sql)
        : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            fallar();
    }
    ~Sentencia() { sqlite3_finalize(st_); }
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;

    // Parameters count from 1, while the columns read below count from 0. Each binder returns the
    // statement, so calls can be chained up to paso().
    Sentencia& texto(int i, const QString& v)
    {
        const QByteArray b = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; b is gone when this method returns,
        // before the statement runs.
        sqlite3_bind_text(st_, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Sentencia& nulo(int i)
    {
        sqlite3_bind_null(st_, i);
        return *this;
    }
    Sentencia& bytes(int i, const QByteArray& v)
    {
        // An empty array still has a non-null pointer, so it is stored as a zero-length blob and
        // not as NULL.
        sqlite3_bind_blob(st_, i, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Sentencia& entero(int i, qint64 v)
    {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // True while a row is there.
    bool paso()
    {
        const int r = sqlite3_step(st_);
        if (r == SQLITE_ROW)
            return true;
        // Neither a row nor the end: for example a broken constraint, or a lock still held when
        // the busy time-out ran out.
        if (r != SQLITE_DONE)
            fallar();
        return false;
    }
    bool es_nulo(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    // A NULL column comes out as an empty string, so a caller that must tell the two apart asks
    // es_nulo first.
    QString col_texto(int c) const
    {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(st_, c)), sqlite3_column_bytes(st_, c));
    }
    QByteArray col_bytes(int c) const
    {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(st_, c)), sqlite3_column_bytes(st_, c));
    }
    qint64 col_entero(int c) const { return sqlite3_column_int64(st_, c); }

private:
    [[noreturn]] void fallar()
    {
        throw ErrorRegistro(QStringLiteral("registro del relay: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
    }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

// A constructor that throws gets no destructor call, so each failure after the open closes the
// connection itself.
RegistroSqlite::RegistroSqlite(const QString& carpeta)
{
    QDir dir(carpeta);
    if (!dir.mkpath(QStringLiteral(".")))
        throw ErrorRegistro(QStringLiteral("no se pudo crear la carpeta de datos %1").arg(carpeta));
    // The registry holds digests of the machines' secrets: private to the operator.
    QFile::setPermissions(dir.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString ruta = dir.absoluteFilePath(QStringLiteral("relay.db"));
    if (sqlite3_open_v2(ruta.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message must be
        // copied before the close, which frees it, and the close is needed all the same.
        const QString texto = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
        sqlite3_close(db_);
        db_ = nullptr;
        throw ErrorRegistro(QStringLiteral("no se pudo abrir %1: %2").arg(ruta, texto));
    }
    QFile::setPermissions(ruta, QFile::ReadOwner | QFile::WriteOwner);
    // Set before the first statement, so that the journal change and the table creation below also
    // wait up to 5 s for another process's lock.
    sqlite3_busy_timeout(db_, 5000);
    try {
        ejecutar("PRAGMA journal_mode=WAL");
        // SQLite keeps this setting per connection. Without it the REFERENCES and ON DELETE
        // CASCADE of anuncios might not be enforced.
        ejecutar("PRAGMA foreign_keys=ON");
        // An existing table is left exactly as it is, so a column added here would not appear in a
        // file created earlier.
        ejecutar("CREATE TABLE IF NOT EXISTS maquinas ("
                 " id TEXT PRIMARY KEY,"
                 " sal BLOB NOT NULL,"
                 " clave BLOB NOT NULL,"
                 " iteraciones INTEGER NOT NULL,"
                 " pin TEXT,"
                 " pin_nuevo INTEGER NOT NULL DEFAULT 0,"
                 " creada TEXT NOT NULL DEFAULT (datetime('now','localtime')))");
        ejecutar("CREATE TABLE IF NOT EXISTS anuncios ("
                 " id TEXT PRIMARY KEY REFERENCES maquinas(id) ON DELETE CASCADE,"
                 " datos TEXT NOT NULL)");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

RegistroSqlite::~RegistroSqlite()
{
    // Statements live only inside methods, so none is open by now; sqlite3_close refuses to close
    // a connection that still has one.
    sqlite3_close(db_);
}

void RegistroSqlite::ejecutar(const char* sql)
{
    Sentencia s(db_, sql);
    while (s.paso()) { }
}

// Callers must go on with the returned form, since that is the one stored as the key; an empty
// normalised form means the identifier was refused.
QString Registro::id_valido(const QString& id)
{
    const QString limpio = normalizar_id(id);
    if (limpio.isEmpty())
        throw ErrorRegistro(
            QStringLiteral("identificador no valido: %1 (usa letras, digitos, - y _; hasta 40)").arg(id));
    return limpio;
}

QByteArray Registro::derivar(const QString& secreto, const QByteArray& sal, int iteraciones)
{
    // Uses nothing but its arguments, which is what lets verificar run away from the registry's
    // thread. The 32 bytes are the full length of a SHA-256 digest.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secreto.toUtf8(), sal, iteraciones, 32);
}

bool Registro::iguales(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diferencia = 0;
    // Runs to the end even after a difference, so the time does not tell where it was. Equal bytes
    // XOR to 0; 0x41 against 0x43 gives 0x02, which the OR keeps until the final test.
    for (qsizetype i = 0; i < a.size(); ++i)
        diferencia |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diferencia == 0;
}

// The early existe check spares the slow derivation and gives a clear error. The result of
// importar is what really decides, since another process may add the same identifier in between.
QString Registro::registrar(const QString& id)
{
    const QString limpio = id_valido(id);
    if (existe(limpio))
        throw ErrorRegistro(QStringLiteral("la tocalia %1 ya esta registrada").arg(limpio));
    // 24 bytes are filled as six 32-bit numbers and become 32 base64 characters, with no padding
    // to strip. The length must stay a multiple of 4, or the last bytes would be left unset.
    QByteArray crudo(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(crudo.data()), crudo.size() / 4);
    const QString secreto =
        QString::fromLatin1(crudo.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    FichaMaquina f;
    f.id = limpio;
    // A salt of its own for each machine, so that equal secrets would still give different
    // digests.
    f.sal = QByteArray(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(f.sal.data()), f.sal.size() / 4);
    f.clave = derivar(secreto, f.sal, ITERACIONES);
    f.iteraciones = ITERACIONES;
    f.creada = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!importar(f))
        throw ErrorRegistro(QStringLiteral("la tocalia %1 ya esta registrada").arg(limpio));
    return secreto;
}

// Each call draws a different key, so a caller that needs a stable one must keep the result.
QByteArray Registro::clave_telefonos()
{
    QByteArray k(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(k.data()), k.size() / 4);
    return k;
}

bool RegistroSqlite::existe(const QString& id)
{
    Sentencia s(db_, "SELECT 1 FROM maquinas WHERE id = ?");
    s.texto(1, normalizar_id(id));
    return s.paso();
}

bool Registro::comprobar(const QString& id, const QString& secreto)
{
    return verificar(secreto, credencial(id));
}

Registro::Credencial Registro::credencial(const QString& id)
{
    if (std::optional<Credencial> c = credencial_guardada(normalizar_id(id)))
        return *c;
    Credencial c;
    c.sal = QByteArray(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(c.sal.data()), c.sal.size() / 4);
    c.clave = QByteArray();  // no digest has length 0
    return c;
}

std::optional<Registro::Credencial> RegistroSqlite::credencial_guardada(const QString& id)
{
    Sentencia s(db_, "SELECT sal, clave, iteraciones FROM maquinas WHERE id = ?");
    s.texto(1, id);
    if (!s.paso())
        return std::nullopt;
    Credencial c;
    c.sal = s.col_bytes(0);
    c.clave = s.col_bytes(1);
    c.iteraciones = static_cast<int>(s.col_entero(2));
    return c;
}

bool Registro::verificar(const QString& secreto, const Credencial& c)
{
    if (c.iteraciones <= 0)
        return false;
    // Derive first and look at the empty digest afterwards: testing it earlier would make unknown
    // machines answer noticeably faster than wrong secrets.
    const QByteArray derivada = derivar(secreto, c.sal, c.iteraciones);
    return !c.clave.isEmpty() && iguales(derivada, c.clave);
}

// The operator's pending PIN wins, and the machine's own is then not recorded. With "1234" pending
// and a greeting that tells "0000", the result is "1234" and "0000" is dropped; the following
// greeting finds nothing pending and is recorded.
std::optional<QString> Registro::pin_para_bienvenida(const QString& id, const QString& pin_de_la_maquina)
{
    if (auto nuevo = tomar_pin_nuevo(id))
        return nuevo;
    anotar_pin(id, pin_de_la_maquina);
    return std::nullopt;
}

// Leaves pin_nuevo untouched. For an identifier that is not in the table the UPDATE changes no row
// and raises no error.
void RegistroSqlite::anotar_pin(const QString& id, const QString& pin)
{
    Sentencia s(db_, "UPDATE maquinas SET pin = ? WHERE id = ?");
    s.texto(1, pin).texto(2, normalizar_id(id)).paso();
}

void Registro::fijar_pin(const QString& id, const QString& pin)
{
    const QString limpio = id_valido(id);
    const QString p = pin.trimmed();
    // The limit applies after trimming. An empty PIN passes and is stored as an empty string,
    // distinct from the NULL of a PIN never known.
    if (p.size() > 32)
        throw ErrorRegistro(QStringLiteral("el PIN es demasiado largo"));
    if (!existe(limpio))
        throw ErrorRegistro(QStringLiteral("la tocalia %1 no esta registrada").arg(limpio));
    guardar_pin_del_panel(limpio, p);
}

void RegistroSqlite::guardar_pin_del_panel(const QString& id, const QString& pin)
{
    // PIN and mark change in one statement, so no other process can see the new PIN without its
    // mark.
    Sentencia s(db_, "UPDATE maquinas SET pin = ?, pin_nuevo = 1 WHERE id = ?");
    s.texto(1, pin).texto(2, id).paso();
}

std::optional<QString> RegistroSqlite::tomar_pin_nuevo(const QString& id)
{
    const QString limpio = normalizar_id(id);
    Sentencia s(db_, "SELECT pin FROM maquinas WHERE id = ? AND pin_nuevo = 1");
    s.texto(1, limpio);
    if (!s.paso())
        return std::nullopt;
    // An empty string here is a real answer, a removed PIN to deliver; only nullopt means that
    // nothing is pending.
    const QString pin = s.es_nulo(0) ? QString() : s.col_texto(0);
    Sentencia u(db_, "UPDATE maquinas SET pin_nuevo = 0 WHERE id = ?");
    u.texto(1, limpio).paso();
    return pin;
}

std::optional<QString> RegistroSqlite::pin(const QString& id)
{
    Sentencia s(db_, "SELECT pin FROM maquinas WHERE id = ?");
    s.texto(1, normalizar_id(id));
    if (!s.paso() || s.es_nulo(0))
        return std::nullopt;
    return s.col_texto(0);
}

void Registro::anunciar(const QString& id, const QString& version, const QString& url, const QString& sha256)
{
    const QString limpio = id_valido(id);
    if (!existe(limpio))
        throw ErrorRegistro(QStringLiteral("la tocalia %1 no esta registrada").arg(limpio));
    // The same rules the jukebox applies, so a bad announcement fails here.
    static const QRegularExpression version_valida(QStringLiteral("^[A-Za-z0-9._+-]{1,64}$"));
    static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!version_valida.match(version).hasMatch())
        throw ErrorRegistro(QStringLiteral("version no valida: %1").arg(version));
    // Strict mode rejects a malformed address instead of repairing it. The QUrl serves only for
    // the check; the text is stored as it was given.
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
        u.host().isEmpty())
        throw ErrorRegistro(QStringLiteral("direccion del paquete no valida: %1").arg(url));
    if (!digest.match(sha256).hasMatch())
        throw ErrorRegistro(QStringLiteral("el SHA-256 debe tener 64 cifras hexadecimales"));
    nlohmann::ordered_json datos = nlohmann::ordered_json::object();
    datos["version"] = version.toStdString();
    datos["url"] = url.toStdString();
    datos["sha256"] = sha256.toLower().toStdString();
    guardar_anuncio(limpio, datos);
}

void RegistroSqlite::guardar_anuncio(const QString& id, const nlohmann::ordered_json& datos)
{
    // The primary key allows one announcement per machine, so a new one replaces the old. The
    // foreign key makes this fail for an identifier missing from maquinas.
    Sentencia s(db_, "INSERT OR REPLACE INTO anuncios (id, datos) VALUES (?, ?)");
    s.texto(1, id).texto(2, QString::fromStdString(datos.dump())).paso();
}

nlohmann::ordered_json RegistroSqlite::anuncio(const QString& id)
{
    Sentencia s(db_, "SELECT datos FROM anuncios WHERE id = ?");
    s.texto(1, normalizar_id(id));
    if (!s.paso())
        return nlohmann::ordered_json::object();
    // With exceptions off, unreadable text parses to a discarded value, which is not an object and
    // so reads as no announcement.
    nlohmann::ordered_json d = nlohmann::ordered_json::parse(s.col_texto(0).toStdString(), nullptr, false);
    return d.is_object() ? d : nlohmann::ordered_json::object();
}

// SQLite changes this number when another connection commits, not for writes made through db_. It
// has meaning only compared with an earlier reading from this same connection.
qint64 RegistroSqlite::version_datos()
{
    Sentencia s(db_, "PRAGMA data_version");
    return s.paso() ? s.col_entero(0) : 0;
}

std::vector<FichaMaquina> RegistroSqlite::fichas()
{
    std::vector<FichaMaquina> r;
    // The LEFT JOIN keeps machines without an announcement; their last column is NULL and the
    // ficha keeps its empty object.
    Sentencia s(db_,
        "SELECT m.id, m.sal, m.clave, m.iteraciones, m.pin, m.pin_nuevo, m.creada, a.datos"
        " FROM maquinas m LEFT JOIN anuncios a ON a.id = m.id ORDER BY m.id");
    while (s.paso()) {
        FichaMaquina f;
        f.id = s.col_texto(0);
        f.sal = s.col_bytes(1);
        f.clave = s.col_bytes(2);
        f.iteraciones = static_cast<int>(s.col_entero(3));
        if (!s.es_nulo(4))
            f.pin = s.col_texto(4);
        f.pin_nuevo = s.col_entero(5) != 0;
        f.creada = s.col_texto(6);
        if (!s.es_nulo(7)) {
            nlohmann::ordered_json d = nlohmann::ordered_json::parse(s.col_texto(7).toStdString(), nullptr, false);
            if (d.is_object())
                f.anuncio = d;
        }
        r.push_back(std::move(f));
    }
    return r;
}

bool RegistroSqlite::importar(const FichaMaquina& f)
{
    // Takes the write lock at once, so any wait for another process happens here. The machine and
    // its announcement then go in together or not at all.
    ejecutar("BEGIN IMMEDIATE");
    try {
        // An identifier already present is ignored and its row stays as it was. An empty creada is
        // turned into NULL by NULLIF, and COALESCE then puts the present local time.
        Sentencia s(db_,
            "INSERT OR IGNORE INTO maquinas (id, sal, clave, iteraciones, pin, pin_nuevo, creada)"
            " VALUES (?, ?, ?, ?, ?, ?, COALESCE(NULLIF(?, ''), datetime('now','localtime')))");
        s.texto(1, f.id).bytes(2, f.sal).bytes(3, f.clave).entero(4, f.iteraciones);
        if (f.pin)
            s.texto(5, *f.pin);
        else
            s.nulo(5);
        s.entero(6, f.pin_nuevo ? 1 : 0).texto(7, f.creada).paso();
        // Must be read before guardar_anuncio, because it counts the rows of the latest insert on
        // the connection.
        const bool nueva = sqlite3_changes(db_) > 0;
        if (nueva && !f.anuncio.empty())
            guardar_anuncio(f.id, f.anuncio);
        ejecutar("COMMIT");
        return nueva;
    } catch (...) {
        // Calls SQLite directly because ejecutar could throw, and that would replace the error
        // being reported.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace tocalia::relay_server
