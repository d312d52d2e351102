/*
 * Limits how often a phone may read, ask for songs and miss a PIN, and how soon a key that keeps
 * failing may try again. UsoJusto keeps one record per token: the methods that count go through
 * telefono, which creates the record and marks it as seen, while devolver_pedido and admitido only
 * look it up. Freno is used in two steps: espera tells whether a key may try, and fallo counts the
 * miss afterwards. Neither class locks its table.
 */
#include "relay_server/uso_justo.h"

#include <algorithm>
#include <cmath>

namespace tocalia::relay_server {

using std::chrono::duration;

UsoJusto::UsoJusto(std::chrono::seconds espera_pedido, int lecturas_por_segundo)
    : espera_pedido_(std::max(espera_pedido, std::chrono::seconds(0)))
    , lecturas_por_segundo_(std::max(lecturas_por_segundo, 1))
{
}

// Finds or creates the record. The reference lasts only until the hash next gains or loses an
// entry, so callers use it at once.
UsoJusto::Telefono& UsoJusto::telefono(const QByteArray& token, Reloj::time_point ahora)
{
    auto it = telefonos_.find(token);
    if (it == telefonos_.end()) {
        if (telefonos_.size() >= MAX_TELEFONOS)
            olvidar(ahora);
        if (telefonos_.size() >= MAX_TELEFONOS)
            telefonos_.erase(telefonos_.begin());  // a flood: drop any one rather than grow
        Telefono t;
        t.fichas = lecturas_por_segundo_;
        t.recarga = ahora;
        it = telefonos_.insert(token, t);
    }
    it->visto = ahora;
    return *it;
}

bool UsoJusto::leer(const QByteArray& token, Reloj::time_point ahora)
{
    Telefono& t = telefono(token, ahora);
    const double pasado = duration<double>(ahora - t.recarga).count();
    // The bucket refills with the time passed and holds at most one second's worth. At 5 reads a
    // second, an empty one has 0.5 after 0.1 s and refuses, 1.5 after 0.3 s and allows.
    t.fichas = std::min(lecturas_por_segundo_, t.fichas + pasado * lecturas_por_segundo_);
    // Moved on even when the read is refused, or the same time would be credited twice.
    t.recarga = ahora;
    if (t.fichas < 1.0)
        return false;
    t.fichas -= 1.0;
    return true;
}

int UsoJusto::pedir(const QByteArray& token, Reloj::time_point ahora)
{
    Telefono& t = telefono(token, ahora);
    if (t.ultimo_pedido && ahora - *t.ultimo_pedido < espera_pedido_) {
        const double falta = duration<double>(espera_pedido_ - (ahora - *t.ultimo_pedido)).count();
        // Rounded up, so a phone that waits as told is not refused again: 0.4 s left gives 1.
        return std::max(1, static_cast<int>(std::ceil(falta)));
    }
    // Kept so that devolver_pedido can undo this turn.
    t.pedido_anterior = t.ultimo_pedido;
    t.ultimo_pedido = ahora;
    return 0;
}

void UsoJusto::devolver_pedido(const QByteArray& token)
{
    auto it = telefonos_.find(token);
    if (it != telefonos_.end())
        it->ultimo_pedido = it->pedido_anterior;
}

int UsoJusto::puede_probar_pin(const QByteArray& token, Reloj::time_point ahora)
{
    Telefono& t = telefono(token, ahora);
    // The window runs from the first miss, not the last: with five misses by second 20, the wait
    // is 40 s. Only this check clears the count, so it comes before pin_fallido.
    if (t.fallos_pin > 0 && ahora - t.primer_fallo >= VENTANA_PIN)
        t.fallos_pin = 0;
    if (t.fallos_pin < MAX_FALLOS_PIN)
        return 0;
    const double falta = duration<double>(VENTANA_PIN - (ahora - t.primer_fallo)).count();
    return std::max(1, static_cast<int>(std::ceil(falta)));
}

void UsoJusto::pin_fallido(const QByteArray& token, Reloj::time_point ahora)
{
    Telefono& t = telefono(token, ahora);
    if (t.fallos_pin == 0)
        t.primer_fallo = ahora;
    ++t.fallos_pin;
}

void UsoJusto::admitir(const QByteArray& token, const QString& maquina, const QString& pin)
{
    telefono(token, Reloj::now()).pines.insert(maquina, pin);
}

bool UsoJusto::admitido(const QByteArray& token, const QString& maquina, const QString& pin) const
{
    const auto it = telefonos_.constFind(token);
    if (it == telefonos_.constEnd())
        return false;
    const auto p = it->pines.constFind(maquina);
    return p != it->pines.constEnd() && *p == pin;
}

void UsoJusto::olvidar(Reloj::time_point ahora)
{
    for (auto it = telefonos_.begin(); it != telefonos_.end();) {
        if (ahora - it->visto >= OLVIDO)
            it = telefonos_.erase(it);
        else
            ++it;
    }
}

Freno::Freno(int max_fallos, std::chrono::seconds ventana, std::chrono::seconds primera_espera,
    std::chrono::seconds espera_maxima, std::chrono::seconds olvido)
    : max_fallos_(std::max(max_fallos, 1))
    , ventana_(ventana)
    , primera_(primera_espera)
    , maxima_(espera_maxima)
    , olvido_(olvido)
{
}

int Freno::espera(const QString& clave, Reloj::time_point ahora) const
{
    const auto it = cuentas_.constFind(clave);
    if (it == cuentas_.constEnd() || ahora >= it->libre)
        return 0;
    return std::max(1, static_cast<int>(std::ceil(duration<double>(it->libre - ahora).count())));
}

void Freno::fallo(const QString& clave, Reloj::time_point ahora)
{
    auto it = cuentas_.find(clave);
    if (it == cuentas_.end()) {
        if (cuentas_.size() >= MAX_CLAVES)
            olvidar(ahora);
        if (cuentas_.size() >= MAX_CLAVES)
            cuentas_.erase(cuentas_.begin());
        // With `libre` set to now, the check below lets this first miss count.
        it = cuentas_.insert(clave, Cuenta{0, ahora, ahora, ahora, 0});
    }
    Cuenta& c = *it;
    if (ahora < c.libre)
        return;  // already waiting: nothing was tried
    // Quiet time starts at the end of the last wait, so sitting out a long wait does not by itself
    // reset the doubling.
    if (ahora - std::max(c.ultimo, c.libre) >= olvido_)
        c.esperas = 0;
    if (ahora - c.inicio >= ventana_ || c.fallos == 0) {
        c.fallos = 0;
        c.inicio = ahora;
    }
    c.ultimo = ahora;
    if (++c.fallos < max_fallos_)
        return;
    // With a first wait of 30 s and a maximum of 900 s, the waits are 30, 60, 120, 240, 480 and
    // then 900. The cap of 20 keeps the shift in range.
    const auto espera = std::min<std::chrono::seconds>(maxima_, primera_ * (1LL << std::min(c.esperas, 20)));
    c.libre = ahora + espera;
    ++c.esperas;
    c.fallos = 0;
}

void Freno::olvidar(Reloj::time_point ahora)
{
    for (auto it = cuentas_.begin(); it != cuentas_.end();) {
        if (ahora - std::max(it->ultimo, it->libre) >= olvido_)
            it = cuentas_.erase(it);
        else
            ++it;
    }
}

}  // namespace tocalia::relay_server
