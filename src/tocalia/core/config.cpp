/*
 * Holds the program's settings as text in a mutex-guarded map and converts them to numbers or
 * booleans at each read. A static table gives the known keys their defaults and types; reload()
 * lays the stored rows over those defaults and writes back the ones the database lacks, while
 * set() writes the database before the map. The attr functions pass through checked(), which ties
 * a name to its declared type, and then use the plain getters. get_config() builds the shared
 * instance on first use, and that load goes through get_db().
 */
#include "tocalia/core/config.h"

#include "tocalia/core/db.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tocalia {

namespace {

using enum TipoClave;

// Defaults are text whatever the type, because the settings table stores text; the type decides
// which attr form accepts a key. Since reload() inserts only absent keys, a default changed here
// has no effect on a database that already has a row for that key.
constexpr ClaveConfig CLAVES[] = {
    // credits and queue rules
    {"modo_libre", "1", Bool},
    {"creditos", "0", Int},
    {"creditos_por_moneda", "1", Int},
    {"costo_cancion", "1", Int},
    {"costo_vip", "3", Int},
    {"max_cola", "30", Int},
    {"no_repetir_minutos", "45", Int},
    {"max_por_artista_en_cola", "3", Int},
    // playback
    {"volumen", "80", Int},
    {"volumen_desbloqueo_min", "10", Int},
    {"nivelar_volumen", "1", Bool},
    {"nivel_objetivo", "-16", Int},
    {"musica_ambiental", "1", Bool},
    {"ambiental_generos", "", Text},
    {"fade_ms", "1200", Int},
    // background music tuning
    {"ambiental_cuenta_para_repetir", "0", Bool},
    {"ambiental_espera_s", "0", Int},
    {"ambiental_pausa_s", "0", Int},
    {"ambiental_pedido_corta", "1", Bool},
    {"ambiental_desde", "0", Int},
    {"ambiental_hasta", "0", Int},
    // timed prices: four weekly slots
    {"franja1_activa", "0", Bool},
    {"franja1_nombre", "Franja 1", Text},
    {"franja1_dias", "1234567", Text},
    {"franja1_desde", "18", Int},
    {"franja1_hasta", "21", Int},
    {"franja1_costo_cancion", "1", Int},
    {"franja1_costo_vip", "3", Int},
    {"franja1_libre", "0", Bool},
    {"franja2_activa", "0", Bool},
    {"franja2_nombre", "Franja 2", Text},
    {"franja2_dias", "1234567", Text},
    {"franja2_desde", "18", Int},
    {"franja2_hasta", "21", Int},
    {"franja2_costo_cancion", "1", Int},
    {"franja2_costo_vip", "3", Int},
    {"franja2_libre", "0", Bool},
    {"franja3_activa", "0", Bool},
    {"franja3_nombre", "Franja 3", Text},
    {"franja3_dias", "1234567", Text},
    {"franja3_desde", "18", Int},
    {"franja3_hasta", "21", Int},
    {"franja3_costo_cancion", "1", Int},
    {"franja3_costo_vip", "3", Int},
    {"franja3_libre", "0", Bool},
    {"franja4_activa", "0", Bool},
    {"franja4_nombre", "Franja 4", Text},
    {"franja4_dias", "1234567", Text},
    {"franja4_desde", "18", Int},
    {"franja4_hasta", "21", Int},
    {"franja4_costo_cancion", "1", Int},
    {"franja4_costo_vip", "3", Int},
    {"franja4_libre", "0", Bool},
    // limits by hour
    {"largas_minutos", "0", Int},
    {"largas_accion", "rechazar", Text},
    {"largas_desde", "0", Int},
    {"largas_hasta", "0", Int},
    {"genero_cerrado", "", Text},
    {"genero_cerrado_desde", "0", Int},
    {"genero_cerrado_hasta", "0", Int},
    // song codes and library
    {"largo_codigo", "4", Int},
    {"codigo_inicial", "1000", Int},
    {"incluir_video_al_escanear", "1", Bool},
    {"ultima_carpeta", "", Text},
    // video
    {"modo_video", "integrado", Text},
    {"pantalla_video", "1", Int},
    {"segundos_menu", "20", Int},
    // relay and updates
    {"relay_activo", "0", Bool},
    {"relay_url", "", Text},
    {"relay_id", "", Text},
    {"relay_secreto", "", Text},
    {"relay_pin", "", Text},
    {"actualizar_solo", "1", Bool},
    {"actualizar_desde", "3", Int},
    {"actualizar_hasta", "6", Int},
    {"actualizacion_max_mb", "512", Int},
    {"version_instalada", "", Text},
    // cabinet hardware
    {"monedero_modo", "desactivado", Text},
    {"monedero_boton_a", "izquierdo", Text},
    {"monedero_boton_b", "derecho", Text},
    {"monedero_creditos_a", "1", Int},
    {"monedero_creditos_b", "5", Int},
    {"monedero_usar_b", "0", Bool},
    {"monedero_tecla", "", Text},
    {"monedero_antirrebote", "120", Int},
    {"control_activo", "0", Bool},
    {"control_mapa", "", Text},
    {"control_modo", "teclado", Text},
    {"control_puerto", "", Text},
    {"control_velocidad", "9600", Int},
    // customer screen and identity
    {"pantalla_completa", "1", Bool},
    {"titulo", "TOCALIA", Text},
    {"clave_admin", "7264", Text},
    // wrong operator codes in a row, and the end of their wait (UTC seconds)
    {"clave_fallos", "0", Int},
    {"clave_espera_hasta", "0", Int},
    {"mostrar_ayuda", "1", Bool},
    {"canciones_por_pagina", "0", Int},
    {"tema", "oscuro", Text},
    {"escala_ui", "auto", Text},
    {"mostrar_logo", "1", Bool},
};

}  // namespace

std::span<const ClaveConfig> claves_conocidas()
{
    return CLAVES;
}

const ClaveConfig* buscar_clave(const QString& clave)
{
    for (const ClaveConfig& c : CLAVES)
        if (clave == QLatin1String(c.clave))
            return &c;
    return nullptr;
}

bool texto_es_verdadero(const QString& texto)
{
    // " SI " counts as true after trimming and lowering; other texts, such as "2" or "on", are
    // false.
    const QString t = texto.trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("si") || t == QLatin1String("yes") ||
        t == QLatin1String("true");
}

std::optional<long long> texto_a_entero(const QString& texto)
{
    const QString t = texto.trimmed();
    bool ok = false;
    const long long whole = t.toLongLong(&ok);
    if (ok)
        return whole;
    // Reached by fractions and exponents, which toLongLong refuses: "2.9" gives 2, "-2.9" gives -2
    // and "1e3" gives 1000.
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    // A double outside the range of long long has no defined conversion. The largest long long is
    // about 9.22e18, so this bound stays inside it after rounding.
    constexpr double lim = 9.0e18;
    return static_cast<long long>(std::trunc(std::clamp(d, -lim, lim)));
}

Config::Config()
{
    reload();
}

void Config::reload()
{
    // Built aside without the lock, so readers keep the old cache until the complete new one
    // replaces it.
    QMap<QString, QString> fresh;
    for (const ClaveConfig& c : CLAVES)
        fresh.insert(QLatin1String(c.clave), QString::fromUtf8(c.defecto));
    QSet<QString> stored;
    Database& db = get_db();
    for (const Row& r : db.query(QStringLiteral("SELECT key, value FROM settings"))) {
        // Stored keys that CLAVES does not list are cached too: get() finds them, but the attr
        // functions refuse them.
        fresh.insert(r[0].toString(), r[1].toString());
        stored.insert(r[0].toString());
    }
    std::vector<Params> missing;
    for (const ClaveConfig& c : CLAVES)
        if (!stored.contains(QLatin1String(c.clave)))
            missing.push_back({QString::fromLatin1(c.clave), QString::fromUtf8(c.defecto)});
    {
        std::lock_guard lock(mutex_);
        cache_ = fresh;
    }
    // OR IGNORE keeps a row that another connection added after the SELECT above, instead of
    // failing or overwriting it.
    if (!missing.empty())
        db.executemany(QStringLiteral("INSERT OR IGNORE INTO settings(key, value) VALUES(?, ?)"), missing);
}

QString Config::get(const QString& key, const QString& fallback) const
{
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.constFind(key);
        if (it != cache_.constEnd())
            return *it;
    }
    // A built-in default wins over `fallback`, so the caller's value is used only for keys that
    // are neither cached nor in CLAVES.
    if (const ClaveConfig* c = buscar_clave(key))
        return QString::fromUtf8(c->defecto);
    return fallback;
}

int Config::get_int(const QString& key, int fallback) const
{
    // An unknown key reads as empty text here, which is not a number, so it ends in `fallback`
    // just as a stored non-number does.
    const auto n = texto_a_entero(get(key));
    if (!n)
        return fallback;
    // Out-of-range values stick to the nearest limit instead of wrapping: "3000000000" gives
    // 2147483647.
    return static_cast<int>(
        std::clamp<long long>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool Config::get_bool(const QString& key) const
{
    return texto_es_verdadero(get(key, QStringLiteral("0")));
}

void Config::set(const QString& key, const QVariant& value)
{
    const QString text = Database::texto_de(value);
    // The table first: a write the database refuses must not look saved.
    get_db().set_setting(key, text);
    // Locked only after the database write, so readers are not held up while that write waits for
    // SQLite's lock.
    std::lock_guard lock(mutex_);
    cache_.insert(key, text);
}

const ClaveConfig& Config::checked(const QString& name, std::optional<TipoClave> tipo) const
{
    // Returns a reference into the static table, valid for the whole run. With no `tipo` only the
    // name is checked, which is how attr() learns the type.
    const ClaveConfig* c = name.startsWith(QLatin1Char('_')) ? nullptr : buscar_clave(name);
    if (!c)
        throw std::out_of_range(("ajuste desconocido: " + name).toStdString());
    if (tipo && c->tipo != *tipo)
        throw std::out_of_range(("el ajuste " + name + " es de otro tipo").toStdString());
    return *c;
}

QVariant Config::attr(const QString& name) const
{
    switch (checked(name, std::nullopt).tipo) {
    case Int:
        return get_int(name, 0);
    case Bool:
        return get_bool(name);
    case Text:
        break;
    }
    return get(name);
}

int Config::attr_int(const QString& name) const
{
    // Called for its exception alone; the entry it returns is not needed.
    checked(name, Int);
    return get_int(name, 0);
}

bool Config::attr_bool(const QString& name) const
{
    checked(name, Bool);
    return get_bool(name);
}

QString Config::attr_text(const QString& name) const
{
    checked(name, Text);
    return get(name);
}

QMap<QString, QString> Config::snapshot() const
{
    // QMap shares its data until one side changes, so the copy made under the lock is cheap and a
    // later set() does not alter the caller's map.
    std::lock_guard lock(mutex_);
    return cache_;
}

namespace {
std::mutex g_config_mutex;
std::unique_ptr<Config> g_config;
}  // namespace

Config& get_config()
{
    // Held during construction, so two first callers cannot load twice. If loading throws, the
    // pointer stays empty and the next call tries again.
    std::lock_guard lock(g_config_mutex);
    if (!g_config)
        g_config = std::make_unique<Config>();
    return *g_config;
}

void reset_config()
{
    std::lock_guard lock(g_config_mutex);
    // References obtained earlier from get_config() dangle after this, so no other thread may
    // still be using them.
    g_config.reset();
}

}  // namespace tocalia
