// Credits: the balance (setting `creditos`), free mode, prices, and the
// ledger `credit_log`, which gets one row for every change.
//
// Plain functions over the process-wide settings and database; writers run on
// the GUI thread, any thread may read the balance. The engine wraps agregar
// and insertar_moneda so that the screens hear of every change. Database
// errors reach the caller.
#pragma once

#include "tocalia/core/models.h"

#include <QString>
#include <vector>

namespace tocalia::credits {

// A charge refused for lack of credits:
// "Se necesitan {precio} credito(s) y solo hay {balance}".
class CreditError : public Rechazo {
public:
    using Rechazo::Rechazo;
};

// One ledger row; delta is the change as asked, balance the result.
struct Movimiento {
    qint64 id = 0;
    int delta = 0;
    int balance = 0;
    QString reason;
    QString at;  // local time stamp set by the database
};

int balance();
bool modo_libre();
// Price of a selection: costo_vip or costo_cancion (never below 0).
int costo(bool vip = false);
// Free mode is on, or the balance covers the price.
bool alcanza(bool vip = false);

// Adds a positive amount and records it; an amount of 0 or less writes
// nothing. Returns the balance.
int agregar(int cantidad = 1, const QString& razon = QStringLiteral("manual"));
// Counts coin pulses, each worth creditos_por_moneda (at least 1), with the
// reason "monedero". Returns the balance.
int insertar_moneda(int pulsos = 1);
// Charges the price of a selection; free mode writes nothing at all. Throws
// CreditError, writing nothing, when the balance is short. Returns the balance.
int cobrar(bool vip = false, const QString& razon = QStringLiteral("cancion"));
// Sets the balance (negative targets count as 0) by recording the difference,
// even when it is 0. Returns the balance.
int poner_saldo(int objetivo, const QString& razon = QStringLiteral("ajuste"));

// The newest ledger rows first, at most `limite`.
std::vector<Movimiento> historial(int limite = 100);

}  // namespace tocalia::credits
