/*
 * Builds the takings report by cutting a date range into equal slices and counting ledger and play
 * rows in each with one SQL query. calcular drives it: it clamps the range to the recorded
 * history, gets one row per day, adds them up, and takes the hours of the last active night. Weeks
 * and months are folded from those days without another query, and the CSV is written from the
 * finished report. The order of the five figures is a shared contract between the query, Cifras,
 * valores and nombres_de_cifras, so a change to one must be made in all.
 */
#include "tocalia/playback/informe.h"

#include "tocalia/core/db.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace tocalia::informe {

namespace {

// Fixed width with the largest unit first, so comparing stamps as text orders them by time. It is
// also what SQLite's datetime() returns, which produces every slice bound after the first.
const QString FORMATO_SQL = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Start of a report day as the ledger writes time stamps.
QString inicio(const QDate& dia)
{
    return QDateTime(dia, QTime(HORA_CORTE, 0)).toString(FORMATO_SQL);
}

// One row per slice of `paso` ("+1 day", "+1 hour") from ?1 up to ?2. Each
// figure is a range over an index that starts with its reason or source, so
// a slice costs a few index seeks and the rows in it, never a scan. Operator
// credits are the adding reasons of the ledger that are not coins (a
// negative "administracion" or "ajuste" row empties the balance; it is no
// takings).
const QString TRAMOS = QStringLiteral(R"sql(
WITH RECURSIVE tramos(desde, hasta) AS (
    SELECT ?1, datetime(?1, ?3)
    UNION ALL SELECT hasta, datetime(hasta, ?3) FROM tramos WHERE hasta < ?2)
SELECT
    (SELECT COALESCE(SUM(delta), 0) FROM credit_log
        WHERE reason = 'monedero' AND at >= desde AND at < hasta),
    (SELECT COALESCE(SUM(delta), 0) FROM credit_log
        WHERE reason IN ('operador', 'control remoto', 'administracion', 'manual', 'ajuste')
            AND at >= desde AND at < hasta AND delta > 0),
    (SELECT COALESCE(-SUM(delta), 0) FROM credit_log
        WHERE reason = 'cancion' AND at >= desde AND at < hasta),
    (SELECT COUNT(*) FROM plays WHERE source = 'cola' AND played_at >= desde AND played_at < hasta),
    (SELECT COUNT(*) FROM plays WHERE source = 'ambiental' AND played_at >= desde AND played_at < hasta)
FROM tramos
)sql");

std::vector<Cifras> tramos(const QString& desde, const QString& hasta, const QString& paso)
{
    std::vector<Cifras> r;
    // The recursive query emits its first slice before testing the end bound, so an empty range
    // would still give one row. Invalid dates arrive as two empty texts and stop here too.
    if (desde >= hasta)
        return r;
    const Rows filas = get_db().query(TRAMOS, {desde, hasta, paso});
    r.reserve(filas.size());
    // Columns are matched to the members of Cifras by position alone.
    for (const Row& f : filas)
        r.push_back({f[0].toLongLong(), f[1].toLongLong(), f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong()});
    return r;
}

std::optional<QDate> dia_del_texto(const QVariant& v)
{
    // MIN or MAX over no rows is NULL, which reads as empty text, fails to parse and so becomes
    // "no day".
    const QDateTime t = QDateTime::fromString(v.toString(), FORMATO_SQL);
    if (!t.isValid())
        return std::nullopt;
    return dia_de(t);
}

const char* const MESES[] = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
    "octubre", "noviembre", "diciembre"};

// Makes one pass and opens a new period whenever the key differs from the previous day's. The days
// must therefore come in date order, or one week or month would be split into several periods.
template <typename Clave, typename Nombre>
std::vector<Periodo> agrupar(const std::vector<Dia>& dias, Clave clave, Nombre nombre)
{
    std::vector<Periodo> r;
    QDate actual;
    for (const Dia& d : dias) {
        const QDate k = clave(d.fecha);
        if (r.empty() || k != actual) {
            actual = k;
            // The bounds start at the day itself, not at the key: a report starting on Wednesday
            // 16/12/2026 gives "Semana del 14/12/2026" with desde 16/12.
            r.push_back({nombre(k), d.fecha, d.fecha, {}});
        }
        r.back().hasta = d.fecha;
        r.back().cifras += d.cifras;
    }
    return r;
}

QString fecha_corta(const QDate& d)
{
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

}  // namespace

Cifras& Cifras::operator+=(const Cifras& otra)
{
    monedas += otra.monedas;
    operador += otra.operador;
    cobrado += otra.cobrado;
    pedidas += otra.pedidas;
    ambientales += otra.ambientales;
    return *this;
}

const QStringList& nombres_de_cifras()
{
    static const QStringList nombres = {QStringLiteral("Monedas (creditos)"), QStringLiteral("Creditos del operador"),
        QStringLiteral("Creditos cobrados"), QStringLiteral("Canciones pedidas"), QStringLiteral("Musica ambiental")};
    return nombres;
}

std::array<qint64, 5> valores(const Cifras& c)
{
    return {c.monedas, c.operador, c.cobrado, c.pedidas, c.ambientales};
}

QDate dia_de(const QDateTime& momento)
{
    // 05:59:59 still belongs to the previous date and 06:00:00 opens the new one, matching the
    // slices, which include their start and exclude their end.
    return momento.time().hour() < HORA_CORTE ? momento.date().addDays(-1) : momento.date();
}

QDate hoy()
{
    return dia_de(QDateTime::currentDateTime());
}

std::vector<Dia> dias(const QDate& desde, const QDate& hasta)
{
    std::vector<Dia> r;
    if (!desde.isValid() || !hasta.isValid() || desde > hasta)
        return r;
    // The end bound is exclusive, hence the extra day: 14 to 16 December runs from the 14th at
    // 06:00 to the 17th at 06:00, three slices. Idle days come back as zeros, so slice i is the
    // day desde + i.
    const std::vector<Cifras> c = tramos(inicio(desde), inicio(hasta.addDays(1)), QStringLiteral("+1 day"));
    r.reserve(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        r.push_back({desde.addDays(static_cast<qint64>(i)), c[i]});
    return r;
}

std::array<Cifras, 24> horas(const QDate& dia)
{
    std::array<Cifras, 24> r{};
    // A night with a clock change has 23 or 25 hours of wall time; the
    // stored stamps are wall time, so the slices are too.
    const std::vector<Cifras> c = tramos(inicio(dia), inicio(dia.addDays(1)), QStringLiteral("+1 hour"));
    // Index 0 is 06:00 to 07:00, 18 is the hour after midnight and 23 ends at 06:00. Hours without
    // a row stay zero.
    std::copy_n(c.begin(), std::min<std::size_t>(c.size(), r.size()), r.begin());
    return r;
}

// The reasons and sources must cover those in TRAMOS: calcular uses this day as its lower bound,
// so activity of an unlisted kind before it would be left out.
std::optional<QDate> primer_dia()
{
    // Each minimum is one seek on an index that starts with reason or source
    // (a minimum over a list of reasons would read them all).
    const QVariant v = get_db().scalar(QStringLiteral(R"sql(
SELECT MIN(m) FROM (
    SELECT MIN(at) AS m FROM credit_log WHERE reason = 'monedero'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'cancion'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'operador'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'control remoto'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'administracion'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'manual'
    UNION ALL SELECT MIN(at) FROM credit_log WHERE reason = 'ajuste'
    UNION ALL SELECT MIN(played_at) FROM plays WHERE source = 'cola'
    UNION ALL SELECT MIN(played_at) FROM plays WHERE source = 'ambiental')
)sql"));
    return dia_del_texto(v);
}

// The bound is 06:00 after `hasta`, so the small hours of that night count. There is no lower
// bound; the caller checks that.
std::optional<QDate> ultima_noche(const QDate& hasta)
{
    const QVariant v = get_db().scalar(QStringLiteral(R"sql(
SELECT MAX(m) FROM (
    SELECT MAX(at) AS m FROM credit_log WHERE reason = 'monedero' AND at < ?1
    UNION ALL SELECT MAX(at) FROM credit_log WHERE reason = 'cancion' AND at < ?1
    UNION ALL SELECT MAX(played_at) FROM plays WHERE source = 'cola' AND played_at < ?1)
)sql"),
        {inicio(hasta.addDays(1))});
    return dia_del_texto(v);
}

Cifras suma(const std::vector<Dia>& dias)
{
    Cifras c;
    for (const Dia& d : dias)
        c += d.cifras;
    return c;
}

std::vector<Periodo> por_semana(const std::vector<Dia>& dias)
{
    // dayOfWeek is 1 for Monday and 7 for Sunday, so Sunday 20/12/2026 moves back 6 days to Monday
    // 14/12.
    return agrupar(
        dias, [](const QDate& d) { return d.addDays(1 - d.dayOfWeek()); },
        [](const QDate& lunes) { return QStringLiteral("Semana del ") + fecha_corta(lunes); });
}

std::vector<Periodo> por_mes(const std::vector<Dia>& dias)
{
    // The key keeps the year, so the same month of two years stays apart.
    return agrupar(
        dias, [](const QDate& d) { return QDate(d.year(), d.month(), 1); },
        [](const QDate& primero) {
            return QLatin1String(MESES[primero.month() - 1]) + QLatin1Char(' ') + QString::number(primero.year());
        });
}

Informe calcular(std::optional<QDate> desde, std::optional<QDate> hasta)
{
    Informe r;
    // Read once, so a report made as the clock passes 06:00 uses a single "today" throughout.
    const QDate hoy_ = hoy();
    const QDate primero = primer_dia().value_or(hoy_);
    r.desde = desde && *desde > primero ? *desde : primero;
    r.hasta = hasta && *hasta < hoy_ ? *hasta : hoy_;
    r.dias = dias(r.desde, r.hasta);
    r.total = suma(r.dias);
    // A start after today leaves desde past hasta: no days, zero totals and no night.
    if (r.desde <= r.hasta)
        if (const std::optional<QDate> n = ultima_noche(r.hasta); n && *n >= r.desde) {
            r.noche = n;
            r.horas = horas(*n);
        }
    return r;
}

void escribir_csv(const QString& ruta, const Informe& informe)
{
    const QString destino = QFileInfo(ruta).absoluteFilePath();
    QSaveFile archivo(destino);
    // Builds the error when called, so it carries the file's error text of that moment.
    const auto fallo = [&] {
        return InformeError(
            QStringLiteral("No se pudo escribir el informe en %1: %2").arg(destino, archivo.errorString()));
    };
    if (!archivo.open(QIODevice::WriteOnly))
        throw fallo();
    QByteArray texto = "Fecha";
    for (const QString& n : nombres_de_cifras())
        texto += ',' + n.toUtf8();
    texto += '\n';
    for (const Dia& d : informe.dias) {
        texto += d.fecha.toString(Qt::ISODate).toLatin1();
        for (const qint64 v : valores(d.cifras))
            texto += ',' + QByteArray::number(v);
        texto += '\n';
    }
    // QSaveFile replaces the target only in commit; throwing before that leaves an earlier report
    // at this path untouched.
    if (archivo.write(texto) != texto.size() || !archivo.commit())
        throw fallo();
}

QString texto_del_rango(const QDate& desde, const QDate& hasta)
{
    if (desde == hasta)
        return QStringLiteral("del ") + fecha_corta(desde);
    return QStringLiteral("del %1 al %2").arg(fecha_corta(desde), fecha_corta(hasta));
}

}  // namespace tocalia::informe
