#include "tocalia/playback/credits.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"

#include <algorithm>
#include <limits>

namespace tocalia::credits {

namespace {

// The one step through which every change goes: the balance never drops
// below 0 and the ledger keeps the delta as it was asked for. Balance and
// ledger row commit together, so a power cut never separates them.
int registrar(qint64 delta, const QString& razon)
{
    const qint64 nuevo = std::clamp<qint64>(balance() + delta, 0, std::numeric_limits<int>::max());
    Database& db = get_db();
    try {
        db.transaction([&] {
            get_config().set(QStringLiteral("creditos"), nuevo);
            db.execute(QStringLiteral("INSERT INTO credit_log(delta, balance, reason) VALUES(?, ?, ?)"),
                {delta, nuevo, razon});
        });
    } catch (...) {
        // The cache must not keep a balance the database undid.
        get_config().reload();
        throw;
    }
    return static_cast<int>(nuevo);
}

}  // namespace

int balance()
{
    return get_config().attr_int(QStringLiteral("creditos"));
}

bool modo_libre()
{
    return get_config().attr_bool(QStringLiteral("modo_libre"));
}

int costo(bool vip)
{
    // A negative price (only reachable by editing the database) would turn
    // a charge into a gift.
    return std::max(0, get_config().attr_int(vip ? QStringLiteral("costo_vip") : QStringLiteral("costo_cancion")));
}

bool alcanza(bool vip)
{
    return modo_libre() || balance() >= costo(vip);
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
    const qint64 cantidad = std::clamp<qint64>(qint64(pulsos) * valor, 0, std::numeric_limits<int>::max());
    return agregar(static_cast<int>(cantidad), QStringLiteral("monedero"));
}

int cobrar(bool vip, const QString& razon)
{
    if (modo_libre())
        return balance();
    const int precio = costo(vip);
    const int saldo = balance();
    if (saldo < precio)
        throw CreditError(QStringLiteral("Se necesitan %1 credito(s) y solo hay %2").arg(precio).arg(saldo));
    return registrar(-qint64(precio), razon);
}

int poner_saldo(int objetivo, const QString& razon)
{
    return registrar(qint64(std::max(0, objetivo)) - balance(), razon);
}

std::vector<Movimiento> historial(int limite)
{
    std::vector<Movimiento> rows;
    for (const Row& r :
        get_db().query(QStringLiteral("SELECT id, delta, balance, reason, at FROM credit_log ORDER BY id DESC LIMIT ?"),
            {std::max(0, limite)})) {
        rows.push_back(Movimiento{r[0].toLongLong(), r[1].toInt(), r[2].toInt(), r[3].toString(), r[4].toString()});
    }
    return rows;
}

}  // namespace tocalia::credits
