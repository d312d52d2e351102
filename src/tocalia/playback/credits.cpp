/*
 * Prices selections and keeps the credit balance. A price is worked out afresh on each call from
 * the clock, the slot settings or base settings, and the song's surcharge. Queries and charges
 * share precio_ahora, so they agree as long as neither the hour nor the settings change in
 * between. Changes of balance end in registrar, which writes the setting and its ledger row in one
 * transaction.
 */
#include "tocalia/playback/credits.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/playback/reloj.h"

#include <algorithm>
#include <limits>

namespace tocalia::credits {

namespace {

// The one step through which every change goes: the balance never drops
// below 0 and the ledger keeps the delta as it was asked for. Balance and
// ledger row commit together, so a power cut never separates them.
int registrar(qint64 delta, const QString& razon, const QString& franja = {})
{
    // With a balance of 3 and a delta of -5, the new balance is 0 while the row keeps -5, so the
    // ledger's deltas need not add up to the balance.
    const qint64 nuevo = std::clamp<qint64>(balance() + delta, 0, std::numeric_limits<int>::max());
    Database& db = get_db();
    try {
        db.transaction([&] {
            get_config().set(QStringLiteral("creditos"), nuevo);
            db.execute(QStringLiteral("INSERT INTO credit_log(delta, balance, reason, franja) VALUES(?, ?, ?, ?)"),
                {delta, nuevo, razon, franja});
        });
    } catch (...) {
        // The cache must not keep a balance the database undid.
        get_config().reload();
        // The rethrow lets an enclosing transaction, such as the one in Engine::pedir, fail too,
        // so no song is queued unpaid.
        throw;
    }
    return static_cast<int>(nuevo);
}

// For n = 2 and "costo_vip" the key is franja2_costo_vip.
QString clave_franja(int n, const char* campo)
{
    return QStringLiteral("franja%1_%2").arg(n).arg(QLatin1String(campo));
}

// What a charge costs now and which slot set it.
struct Precio {
    bool libre = false;
    int precio = 0;
    QString franja;
};

// A slot in force replaces the base settings altogether, its free flag included: during a slot
// that is not free, modo_libre has no effect.
Precio precio_ahora(bool vip, int recargo)
{
    const auto f = franja_vigente();
    Precio p;
    p.libre = f ? f->libre : get_config().attr_bool(QStringLiteral("modo_libre"));
    // A negative price (only reachable by editing the database) would turn
    // a charge into a gift.
    const int base = f ? (vip ? f->costo_vip : f->costo_cancion)
                       : get_config().attr_int(vip ? QStringLiteral("costo_vip") : QStringLiteral("costo_cancion"));
    // The floor applies before the surcharge: a stored price of -4 with a surcharge of 1 costs 1.
    p.precio = std::max(0, base) + recargo;
    if (f)
        p.franja = f->nombre;
    return p;
}

int recargo_de(const Song& song)
{
    return playqueue::es_larga(song) &&
            get_config().attr_text(QStringLiteral("largas_accion")) == QLatin1String("recargo")
        ? 1
        : 0;
}

// Takes a finished price, so the free check, the balance test and the ledger row use the same slot
// even if the hour turns meanwhile.
int cobrar_precio(const Precio& p, const QString& razon)
{
    if (p.libre)
        return balance();
    const int saldo = balance();
    // An equal balance is enough: 3 credits pay a price of 3 and leave 0. A price of 0 outside
    // free mode still writes a row.
    if (saldo < p.precio)
        throw CreditError(QStringLiteral("Se necesitan %1 credito(s) y solo hay %2").arg(p.precio).arg(saldo));
    return registrar(-qint64(p.precio), razon, p.franja);
}

}  // namespace

bool Franja::vigente_en(const QDateTime& momento) const
{
    if (!reloj::en_horas(desde, hasta, momento))
        return false;
    // Past midnight the hours belong to the day the slot began.
    const bool dia_anterior = desde > hasta && momento.time().hour() < hasta;
    // For a slot from 22 to 3 on day 5, Saturday at 01:00 counts as Friday and matches, while
    // Saturday at 23:00 counts as day 6 and does not.
    const int dia = momento.date().addDays(dia_anterior ? -1 : 0).dayOfWeek();
    // A search for one digit, so "135" and "1,3,5" mean the same days.
    return dias.contains(QString::number(dia));
}

// A slot that is switched off comes back filled in all the same; only `activa` tells.
Franja franja(int n, bool* activa)
{
    const Config& cfg = get_config();
    Franja f;
    f.indice = n;
    f.nombre = cfg.attr_text(clave_franja(n, "nombre")).trimmed();
    if (f.nombre.isEmpty())
        f.nombre = QStringLiteral("Franja %1").arg(n);
    f.dias = cfg.attr_text(clave_franja(n, "dias"));
    f.desde = cfg.attr_int(clave_franja(n, "desde"));
    f.hasta = cfg.attr_int(clave_franja(n, "hasta"));
    f.costo_cancion = cfg.attr_int(clave_franja(n, "costo_cancion"));
    f.costo_vip = cfg.attr_int(clave_franja(n, "costo_vip"));
    f.libre = cfg.attr_bool(clave_franja(n, "libre"));
    if (activa)
        *activa = cfg.attr_bool(clave_franja(n, "activa"));
    return f;
}

std::optional<Franja> franja_vigente()
{
    // One clock reading serves every slot, and where slots overlap the lowest index wins.
    const QDateTime ahora = reloj::ahora();
    for (int n = 1; n <= MAX_FRANJAS; ++n) {
        bool activa = false;
        Franja f = franja(n, &activa);
        if (activa && f.vigente_en(ahora))
            return f;
    }
    return std::nullopt;
}

int balance()
{
    return get_config().attr_int(QStringLiteral("creditos"));
}

bool modo_libre()
{
    return precio_ahora(false, 0).libre;
}

int costo(bool vip)
{
    return precio_ahora(vip, 0).precio;
}

int costo(const Song& song, bool vip)
{
    return precio_ahora(vip, recargo_de(song)).precio;
}

bool alcanza(bool vip)
{
    const Precio p = precio_ahora(vip, 0);
    return p.libre || balance() >= p.precio;
}

bool alcanza(const Song& song, bool vip)
{
    const Precio p = precio_ahora(vip, recargo_de(song));
    return p.libre || balance() >= p.precio;
}

int agregar(int cantidad, const QString& razon)
{
    if (cantidad <= 0)
        return balance();
    return registrar(cantidad, razon);
}

int insertar_moneda(int pulsos)
{
    const qint64 valor = std::max(1, get_config().attr_int(QStringLiteral("creditos_por_moneda")));
    // Multiplied in 64 bits to avoid overflow: 3 pulses worth 2 add 6. Zero or negative pulses
    // become 0, which agregar does not record.
    const qint64 cantidad = std::clamp<qint64>(qint64(pulsos) * valor, 0, std::numeric_limits<int>::max());
    return agregar(static_cast<int>(cantidad), QStringLiteral("monedero"));
}

int cobrar(bool vip, const QString& razon)
{
    return cobrar_precio(precio_ahora(vip, 0), razon);
}

int cobrar(const Song& song, bool vip, const QString& razon)
{
    return cobrar_precio(precio_ahora(vip, recargo_de(song)), razon);
}

int poner_saldo(int objetivo, const QString& razon)
{
    // From a balance of 4, a target of 10 records +6 and a target of -5 records -4.
    return registrar(qint64(std::max(0, objetivo)) - balance(), razon);
}

std::vector<Movimiento> historial(int limite)
{
    std::vector<Movimiento> rows;
    // SQLite reads a negative LIMIT as no limit, hence the floor of 0.
    for (const Row& r : get_db().query(
             QStringLiteral("SELECT id, delta, balance, reason, at, franja FROM credit_log ORDER BY id DESC LIMIT ?"),
             {std::max(0, limite)})) {
        rows.push_back(Movimiento{
            r[0].toLongLong(), r[1].toInt(), r[2].toInt(), r[3].toString(), r[4].toString(), r[5].toString()});
    }
    return rows;
}

}  // namespace tocalia::credits
