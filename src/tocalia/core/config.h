// Typed settings over the `settings` table: a cache of the defaults overlaid
// with the stored rows. Reads come from the cache alone; `set` writes the
// cache first and then the table. Every single read and write is atomic
// (one lock), so any thread may read; writes happen on the GUI thread.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>

namespace tocalia {

enum class TipoClave { Int, Bool, Text };

struct ClaveConfig {
    const char* clave;
    const char* defecto;
    TipoClave tipo;
};

// Every known key with its default text and type, in table order.
std::span<const ClaveConfig> claves_conocidas();
// The entry of a known key, or nullptr.
const ClaveConfig* buscar_clave(const QString& clave);

// Conversions shared by every reader of settings.
bool texto_es_verdadero(const QString& texto);  // "1", "si", "yes", "true"
// Decimal text, fractions truncated toward zero; nullopt when not a number.
std::optional<long long> texto_a_entero(const QString& texto);

class Config {
public:
    // Loads the cache at once (reload).
    Config();

    // Re-reads every stored row over the defaults, then inserts the missing
    // defaults in one batch, so the table holds every known key.
    void reload();

    // The cached text; for an absent key its built-in default, else `fallback`.
    QString get(const QString& key, const QString& fallback = {}) const;
    // `get` read as a number; `fallback` when the text is not a number.
    int get_int(const QString& key, int fallback = 0) const;
    // `get` read as a boolean; a missing key reads as "0".
    bool get_bool(const QString& key) const;
    // Stores the text form of `value` (booleans as "1"/"0") in the table and
    // then the cache. Database errors reach the caller and leave the cache as
    // it was.
    void set(const QString& key, const QVariant& value);

    // Checked typed access by key name (the settings' "attributes"): int keys
    // give get_int(key, 0), bool keys get_bool, text keys get. Unknown keys and
    // names starting with "_" throw std::out_of_range; the typed forms also
    // throw when the key has another type.
    QVariant attr(const QString& name) const;
    int attr_int(const QString& name) const;
    bool attr_bool(const QString& name) const;
    QString attr_text(const QString& name) const;

    // A copy of the whole cache.
    QMap<QString, QString> snapshot() const;

private:
    const ClaveConfig& checked(const QString& name, std::optional<TipoClave> tipo) const;

    mutable std::mutex mutex_;
    QMap<QString, QString> cache_;
};

// The process-wide settings, created (and loaded) on first call.
Config& get_config();
// Drops the process-wide settings so the next get_config() loads afresh from
// the current database (after set_db in tests).
void reset_config();

}  // namespace tocalia
