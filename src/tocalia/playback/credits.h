// Credits: the balance (setting `creditos`), free mode, prices, and the
// ledger `credit_log`, which gets one row for every change.
//
// Prices and free mode follow the weekly price slot in force (settings
// franja1_ to franja4_, by the clock of reloj.h); outside every slot the base
// settings hold. A song longer than `largas_minutos` may cost one credit more
// (`largas_accion` "recargo") within the hours `largas_desde`-`largas_hasta`.
//
// Plain functions over the process-wide settings and database; writers run on
// the GUI thread, any thread may read the balance, prices and free mode. The
// engine wraps agregar and insertar_moneda so that the screens hear of every
// change. Database errors reach the caller.
#pragma once

#include "tocalia/core/models.h"

#include <QDateTime>
#include <QString>
#include <optional>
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
    QString franja;  // name of the price slot of a charge; empty otherwise
};

// A weekly price slot: on the days listed (1 Monday ... 7 Sunday), from the
// hour `desde` to `hasta` (a slot past midnight belongs to the day it began;
// equal hours: the whole day), its own prices or free mode.
struct Franja {
    int indice = 0;  // 1-4
    QString nombre;
    QString dias;
    int desde = 0;
    int hasta = 0;
    int costo_cancion = 0;
    int costo_vip = 0;
    bool libre = false;

    bool vigente_en(const QDateTime& momento) const;
};

constexpr int MAX_FRANJAS = 4;

// Slot n (1-4) as its settings hold it; `activa` says whether it is on.
Franja franja(int n, bool* activa = nullptr);
// The first active slot in force now, or nothing (the base prices hold).
std::optional<Franja> franja_vigente();

int balance();
// The slot's free mode while a slot is in force, else `modo_libre`.
bool modo_libre();
// Price of a selection: the slot's or the base costo_vip / costo_cancion
// (never below 0).
int costo(bool vip = false);
// The price of this song: costo(vip) plus one credit for a long song when
// the owner chose a surcharge.
int costo(const Song& song, bool vip);
// Free mode is on, or the balance covers the price.
bool alcanza(bool vip = false);
bool alcanza(const Song& song, bool vip);

// Adds a positive amount and records it; an amount of 0 or less writes
// nothing. Returns the balance.
int agregar(int cantidad = 1, const QString& razon = QStringLiteral("manual"));
// Counts coin pulses, each worth creditos_por_moneda (at least 1), with the
// reason "monedero". Returns the balance.
int insertar_moneda(int pulsos = 1);
// Charges the price of a selection; free mode writes nothing at all. Throws
// CreditError, writing nothing, when the balance is short. Returns the balance.
int cobrar(bool vip = false, const QString& razon = QStringLiteral("cancion"));
// The same for this song's price (see costo(song, vip)).
int cobrar(const Song& song, bool vip, const QString& razon = QStringLiteral("cancion"));
// Sets the balance (negative targets count as 0) by recording the difference,
// even when it is 0. Returns the balance.
int poner_saldo(int objetivo, const QString& razon = QStringLiteral("ajuste"));

// The newest ledger rows first, at most `limite`.
std::vector<Movimiento> historial(int limite = 100);

}  // namespace tocalia::credits
