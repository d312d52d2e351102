// Takings and plays reports: what came in (coins, the operator's credits),
// what was charged, and how many songs were requested and played as
// background music, per day, week and month, per hour of one night, and as
// a CSV file for the accountant. Read from the ledger (`credit_log`) and the
// play history (`plays`) through their indexes; nothing is written to the
// database.
//
// A bar's night runs past midnight, so a report's day starts at HORA_CORTE
// (6:00) and ends at 6:00 the next morning: a coin at 2:00 on Saturday
// belongs to Friday. Weeks start on Monday; a week or month holds the days
// whose date falls in it.
//
// Any thread may call these (each reads through its own connection);
// database failures (DatabaseError) reach the caller.
#pragma once

#include "tocalia/core/models.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace tocalia::informe {

inline constexpr int HORA_CORTE = 6;

// A file could not be written; the text names it and says why.
class InformeError : public Rechazo {
public:
    using Rechazo::Rechazo;
};

// The figures of one stretch of time. Credits are the ledger's units.
struct Cifras {
    qint64 monedas = 0;  // credits added by coins ("monedero")
    qint64 operador = 0;  // credits the operator added (keypad, remote control, administration, by hand)
    qint64 cobrado = 0;  // credits charged for selections
    qint64 pedidas = 0;  // requested songs that started playing
    qint64 ambientales = 0;  // background songs that started playing

    Cifras& operator+=(const Cifras& otra);
    bool operator==(const Cifras&) const = default;
    bool vacia() const { return *this == Cifras{}; }
};

// The five figures' names, in the order of Cifras (CSV, tables, PDF).
const QStringList& nombres_de_cifras();
// The figures as a list in that order.
std::array<qint64, 5> valores(const Cifras& c);

struct Dia {
    QDate fecha;  // the day that starts at HORA_CORTE on this date
    Cifras cifras;
};

// Days grouped into a week or a month.
struct Periodo {
    QString nombre;  // "Semana del 14/12/2026", "diciembre 2026"
    QDate desde, hasta;  // first and last day of the period within the report
    Cifras cifras;
};

// The report day a stored time stamp ("AAAA-MM-DD HH:MM:SS") belongs to.
QDate dia_de(const QDateTime& momento);
// The report day now is in.
QDate hoy();

// One row per day from `desde` to `hasta` (both included; none when desde
// is after hasta).
std::vector<Dia> dias(const QDate& desde, const QDate& hasta);

// The 24 hours of one report day, the first from HORA_CORTE on.
std::array<Cifras, 24> horas(const QDate& dia);

// The first report day with a coin, a charge, an operator's credit or a
// play; nothing in an empty history.
std::optional<QDate> primer_dia();
// The last report day up to `hasta` with coins, charges or requested songs
// (the night worth a picture); nothing when there is none.
std::optional<QDate> ultima_noche(const QDate& hasta);

Cifras suma(const std::vector<Dia>& dias);
// Newest last, as the days come.
std::vector<Periodo> por_semana(const std::vector<Dia>& dias);
std::vector<Periodo> por_mes(const std::vector<Dia>& dias);

// A whole report: the days of a range and its last night.
struct Informe {
    QDate desde, hasta;  // the days reported (desde after hasta: no days)
    std::vector<Dia> dias;
    Cifras total;
    std::optional<QDate> noche;  // ultima_noche(hasta) within the range
    std::array<Cifras, 24> horas{};  // of the night; zeros without one
};

// The report the console and the exports write: from `desde` (default and
// lower bound: primer_dia, or hoy in an empty history) to `hasta` (default
// and upper bound: hoy).
Informe calcular(std::optional<QDate> desde = {}, std::optional<QDate> hasta = {});

// One row per day: "Fecha" (AAAA-MM-DD) and the five figures, comma
// separated, UTF-8, with a heading row. The file appears only when complete.
// Throws InformeError when it cannot be written.
void escribir_csv(const QString& ruta, const Informe& informe);

// "del 01/12/2026 al 21/12/2026" (or "del 21/12/2026" for one day).
QString texto_del_rango(const QDate& desde, const QDate& hasta);

}  // namespace tocalia::informe
