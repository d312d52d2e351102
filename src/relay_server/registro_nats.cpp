/*
 * Keeps the registry in NATS key-value buckets and mirrors machines and announcements in memory,
 * so that ordinary reads need no network. Two watches feed the mirror, and the constructor waits
 * until both have caught up. Writes go to NATS first and then into the mirror with the revision
 * they were given; an entry from a watch is taken only when its revision is newer than the one
 * held. The mutex m_ guards both copies, and version_ rises with changes so that version_datos can
 * report them. Changes to a registered machine go through modificar, which repeats its work when
 * another relay wrote first.
 */
#include "relay_server/registro_nats.h"

#include "relay_server/sesion.h"

#include <QRandomGenerator>
#include <chrono>

namespace tocalia::relay_server {

namespace {

using nlohmann::ordered_json;

const char CLAVE_TELEFONOS[] = "clave_telefonos";

// Salt and digest are raw bytes, which a JSON string cannot carry, hence base64. The identifier is
// left out because it is the bucket key, and the announcement because it has its own bucket. A
// null pin means never known; an empty string means none.
QByteArray a_json(const FichaMaquina& f)
{
    ordered_json j = ordered_json::object();
    j["sal"] = f.sal.toBase64().toStdString();
    j["clave"] = f.clave.toBase64().toStdString();
    j["iteraciones"] = f.iteraciones;
    j["pin"] = f.pin ? ordered_json(f.pin->toStdString()) : ordered_json(nullptr);
    j["pin_nuevo"] = f.pin_nuevo;
    j["creada"] = f.creada.toStdString();
    return QByteArray::fromStdString(j.dump());
}

std::optional<FichaMaquina> de_json(const QString& id, const QByteArray& datos)
{
    const ordered_json j = ordered_json::parse(datos.toStdString(), nullptr, false);
    // The null default makes a missing field fail the same test as one of the wrong type. Without
    // salt and digest a record is useless, so it counts as unreadable.
    if (!j.is_object() || !j.value("sal", ordered_json()).is_string() || !j.value("clave", ordered_json()).is_string())
        return std::nullopt;
    FichaMaquina f;
    f.id = id;
    f.sal = QByteArray::fromBase64(QByteArray::fromStdString(j["sal"].get<std::string>()));
    f.clave = QByteArray::fromBase64(QByteArray::fromStdString(j["clave"].get<std::string>()));
    // A missing count becomes 0, which verificar refuses, so such a record matches no secret.
    f.iteraciones = j.value("iteraciones", 0);
    if (j.value("pin", ordered_json()).is_string())
        f.pin = QString::fromStdString(j["pin"].get<std::string>());
    f.pin_nuevo = j.value("pin_nuevo", false);
    f.creada = QString::fromStdString(j.value("creada", std::string()));
    return f;
}

}  // namespace

// Holds a reference to the client, which must outlive this object. The relay bucket has no watch;
// clave_telefonos reads it directly.
RegistroNats::RegistroNats(ClienteNats& nats)
    : nats_(nats)
{
    try {
        maquinas_ = nats_.cubeta(QStringLiteral("tocalia_maquinas"));
        anuncios_ = nats_.cubeta(QStringLiteral("tocalia_anuncios"));
        relay_ = nats_.cubeta(QStringLiteral("tocalia_relay"));
        // Each watch signals once it is up to date, so the wait below needs two signals. A signal
        // that comes before the wait starts is not lost, since the predicate tests the counter
        // first.
        auto listo = [this] {
            std::lock_guard<std::mutex> l(m_);
            ++cubetas_al_dia_;
            al_dia_.notify_all();
        };
        vigia_maquinas_ = maquinas_->vigilar([this](const EntradaNats& e) { al_cambiar_maquina(e); }, listo);
        vigia_anuncios_ = anuncios_->vigilar([this](const EntradaNats& e) { al_cambiar_anuncio(e); }, listo);
    } catch (const ErrorNats& e) {
        fallar(e);
    }
    std::unique_lock<std::mutex> l(m_);
    if (!al_dia_.wait_for(l, std::chrono::seconds(30), [this] { return cubetas_al_dia_ >= 2; }))
        throw ErrorRegistro(QStringLiteral("NATS en %1 no entrego el registro en 30 s").arg(nats_.url()));
}

RegistroNats::~RegistroNats()
{
    // The watches call back into this object: stop them first.
    vigia_maquinas_.reset();
    vigia_anuncios_.reset();
}

// Always throws, so callers of the registry deal with one type of error whichever store is behind
// it.
void RegistroNats::fallar(const ErrorNats& e)
{
    throw ErrorRegistro(QString::fromUtf8(e.what()));
}

void RegistroNats::al_cambiar_maquina(const EntradaNats& e)
{
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = copia_.find(e.clave);
        // With revision 12 held, a late 11 or the echo of 12 is dropped and 13 is taken. Without
        // this an old entry could undo a newer write.
        if (it != copia_.end() && it->revision >= e.revision)
            return;  // our own write, seen already
        if (e.borrada) {
            copia_.remove(e.clave);
        } else if (std::optional<FichaMaquina> f = de_json(e.clave, e.valor)) {
            copia_.insert(e.clave, Copia{std::move(*f), e.revision});
        }
    }
    ++version_;
}

void RegistroNats::al_cambiar_anuncio(const EntradaNats& e)
{
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = anuncios_copia_.find(e.clave);
        if (it != anuncios_copia_.end() && it->revision >= e.revision)
            return;
        // A deletion becomes a null value, so it takes the same path as unreadable data: neither
        // is an object, and the copy is removed.
        ordered_json d = e.borrada ? ordered_json() : ordered_json::parse(e.valor.toStdString(), nullptr, false);
        if (d.is_object())
            anuncios_copia_.insert(e.clave, Anuncio{std::move(d), e.revision});
        else
            anuncios_copia_.remove(e.clave);
    }
    ++version_;
}

// Returns a copy, so the caller can go on, even to a slow NATS call, without holding the lock.
std::optional<RegistroNats::Copia> RegistroNats::copia(const QString& id)
{
    std::lock_guard<std::mutex> l(m_);
    auto it = copia_.constFind(id);
    if (it == copia_.cend())
        return std::nullopt;
    return *it;
}

bool RegistroNats::existe(const QString& id)
{
    const QString limpio = normalizar_id(id);
    // Asks only the mirror, so a machine just registered through another relay appears here once
    // the watch brings it.
    return !limpio.isEmpty() && copia(limpio).has_value();
}

std::optional<Registro::Credencial> RegistroNats::credencial_guardada(const QString& id)
{
    std::optional<Copia> c = copia(id);
    if (!c && !id.isEmpty()) {
        // Registered a moment ago through another relay, and the watch has
        // not brought it yet (greetings are few and throttled: worth a look).
        try {
            if (std::optional<EntradaNats> e = maquinas_->leer(id)) {
                if (std::optional<FichaMaquina> f = de_json(id, e->valor))
                    c = Copia{std::move(*f), e->revision};
            }
        } catch (const ErrorNats&) {
        }
    }
    if (!c)
        return std::nullopt;
    return Credencial{c->ficha.sal, c->ficha.clave, c->ficha.iteraciones};
}

// Writes only if the bucket still holds the revision that was read. With 7 in the mirror and 8
// already written by another relay, the first try is refused, 8 is read, the change is applied to
// it and written against 8. So cambiar may run several times and must work from the ficha it gets;
// returning false ends without a write. An unregistered machine is passed over silently.
void RegistroNats::modificar(const QString& id, const std::function<bool(FichaMaquina&)>& cambiar)
{
    try {
        // The first try starts from the mirror, which spares a read when nobody else has written.
        std::optional<Copia> c = copia(id);
        for (int intento = 0; intento < 8; ++intento) {
            if (!c) {
                std::optional<EntradaNats> e = maquinas_->leer(id);
                std::optional<FichaMaquina> f = e ? de_json(id, e->valor) : std::nullopt;
                if (!f)
                    return;  // not registered (any more)
                c = Copia{std::move(*f), e->revision};
            }
            if (!cambiar(c->ficha))
                return;
            if (std::optional<quint64> rev = maquinas_->actualizar(id, a_json(c->ficha), c->revision)) {
                {
                    std::lock_guard<std::mutex> l(m_);
                    auto it = copia_.find(id);
                    // The watch may already have brought this write, or a later one, while the
                    // lock was free; a newer copy must stay.
                    if (it == copia_.end() || it->revision < *rev)
                        copia_.insert(id, Copia{c->ficha, *rev});
                }
                ++version_;
                return;
            }
            c.reset();  // someone wrote in between: read it again
        }
        throw ErrorRegistro(QStringLiteral("la tocalia %1 cambia demasiado seguido; intenta de nuevo").arg(id));
    } catch (const ErrorNats& e) {
        fallar(e);
    }
}

void RegistroNats::anotar_pin(const QString& id, const QString& pin)
{
    const QString limpio = normalizar_id(id);
    try {
        modificar(limpio, [&pin](FichaMaquina& f) {
            // An unchanged PIN is not written, which saves every relay a new revision at each
            // greeting.
            if (f.pin == pin)
                return false;
            f.pin = pin;
            return true;
        });
    } catch (const ErrorRegistro&) {
        // NATS is away: the copy keeps what the machine said; its next
        // greeting tells it again.
        std::lock_guard<std::mutex> l(m_);
        auto it = copia_.find(limpio);
        if (it != copia_.end())
            it->ficha.pin = pin;
    }
}

void RegistroNats::guardar_pin_del_panel(const QString& id, const QString& pin)
{
    // Marks the PIN even when it equals the stored one, so setting it again makes the machine hear
    // it again.
    modificar(id, [&pin](FichaMaquina& f) {
        f.pin = pin;
        f.pin_nuevo = true;
        return true;
    });
}

std::optional<QString> RegistroNats::tomar_pin_nuevo(const QString& id)
{
    const QString limpio = normalizar_id(id);
    const std::optional<Copia> c = copia(limpio);
    // The mirror settles the usual case, nothing pending, without a call to NATS.
    if (!c || !c->ficha.pin_nuevo)
        return std::nullopt;
    std::optional<QString> tomado;
    try {
        modificar(limpio, [&tomado](FichaMaquina& f) {
            tomado.reset();  // an attempt that lost the race took nothing
            // Another relay may have delivered it first. The retry then sees the mark cleared, and
            // the result is nullopt, so the PIN is not handed out twice.
            if (!f.pin_nuevo)
                return false;
            tomado = f.pin.value_or(QString());
            f.pin_nuevo = false;
            return true;
        });
    } catch (const ErrorRegistro&) {
        // Delivered but not marked: the machine may hear it once more.
        return c->ficha.pin.value_or(QString());
    }
    return tomado;
}

std::optional<QString> RegistroNats::pin(const QString& id)
{
    const std::optional<Copia> c = copia(normalizar_id(id));
    return c ? c->ficha.pin : std::nullopt;
}

void RegistroNats::guardar_anuncio(const QString& id, const ordered_json& datos)
{
    try {
        // Written without comparing revisions: the last announcement wins, whatever was queued
        // before.
        const quint64 rev = anuncios_->poner(id, QByteArray::fromStdString(datos.dump()));
        {
            std::lock_guard<std::mutex> l(m_);
            auto it = anuncios_copia_.find(id);
            if (it == anuncios_copia_.end() || it->revision < rev)
                anuncios_copia_.insert(id, Anuncio{datos, rev});
        }
        ++version_;
    } catch (const ErrorNats& e) {
        fallar(e);
    }
}

ordered_json RegistroNats::anuncio(const QString& id)
{
    std::lock_guard<std::mutex> l(m_);
    auto it = anuncios_copia_.constFind(normalizar_id(id));
    return it == anuncios_copia_.cend() ? ordered_json::object() : it->datos;
}

QByteArray RegistroNats::clave_telefonos()
{
    // The first relay of the group draws it; the others take that one.
    try {
        // If two relays find no key, both draw one, but crear succeeds only for the first; the
        // other goes round again and reads the stored key. A stored key shorter than 32 bytes is
        // not accepted, and crear does not replace it, so the rounds run out and the error below
        // is thrown.
        for (int intento = 0; intento < 3; ++intento) {
            if (std::optional<EntradaNats> e = relay_->leer(QString::fromLatin1(CLAVE_TELEFONOS))) {
                const QByteArray k = QByteArray::fromBase64(e->valor);
                if (k.size() >= 32)
                    return k;
            }
            const QByteArray k = Registro::clave_telefonos();
            if (relay_->crear(QString::fromLatin1(CLAVE_TELEFONOS), k.toBase64()))
                return k;
        }
    } catch (const ErrorNats& e) {
        fallar(e);
    }
    throw ErrorRegistro(QStringLiteral("NATS no guardo la clave de las sesiones de los celulares"));
}

std::vector<FichaMaquina> RegistroNats::fichas()
{
    std::vector<FichaMaquina> r;
    // One lock covers the whole walk, since each ficha joins entries from both copies.
    std::lock_guard<std::mutex> l(m_);
    for (auto it = copia_.cbegin(); it != copia_.cend(); ++it) {
        FichaMaquina f = it->ficha;
        if (auto a = anuncios_copia_.constFind(it.key()); a != anuncios_copia_.cend())
            f.anuncio = a->datos;
        r.push_back(std::move(f));
    }
    // Gives the list an order by identifier, as the SQLite store does, whatever order the map has.
    std::sort(r.begin(), r.end(), [](const FichaMaquina& a, const FichaMaquina& b) { return a.id < b.id; });
    return r;
}

bool RegistroNats::importar(const FichaMaquina& f)
{
    try {
        // crear refuses a key that exists, so when two relays register the same identifier only
        // one gets true.
        const std::optional<quint64> rev = maquinas_->crear(f.id, a_json(f));
        if (!rev)
            return false;
        {
            std::lock_guard<std::mutex> l(m_);
            copia_.insert(f.id, Copia{f, *rev});
        }
        ++version_;
        // A second, separate write: if it fails, the error is thrown with the machine already
        // created.
        if (!f.anuncio.empty())
            guardar_anuncio(f.id, f.anuncio);
        return true;
    } catch (const ErrorNats& e) {
        fallar(e);
    }
}

// Machines already in the target are counted and left as they are, so a run cut short by an error
// can be repeated. With five machines of which two are there, copiadas ends at 3 and ya_estaban at
// 2.
Exportacion exportar_registro(Registro& desde, Registro& hacia)
{
    Exportacion r;
    for (const FichaMaquina& f : desde.fichas()) {
        if (hacia.importar(f))
            ++r.copiadas;
        else
            ++r.ya_estaban;
    }
    return r;
}

}  // namespace tocalia::relay_server
