// The counters every worker thread of one relay shares: fair use per phone
// and the wrong-PIN and failed-greeting brakes per machine and per address.
// A phone's requests may reach any worker (a proxy spreads its connections),
// so one table under one lock, held only for the count: an allowance stays
// the same with one worker or sixteen.
#pragma once

#include "relay_server/uso_justo.h"

#include <mutex>

namespace tocalia::relay_server {

struct Contadores {
    Contadores(std::chrono::seconds espera_pedido, int lecturas_por_segundo)
        : uso(espera_pedido, lecturas_por_segundo)
    {
    }
    UsoJusto uso;
    // 10 wrong PINs (or greetings) a minute, then 1, 2, 4 ... minutes up to
    // an hour; a quiet day after the last wait starts over.
    Freno pines_maquina{
        10, std::chrono::minutes(1), std::chrono::minutes(1), std::chrono::hours(1), std::chrono::hours(24)};
    Freno pines_direccion{pines_maquina};
    Freno saludos_maquina{pines_maquina};
    Freno saludos_direccion{pines_maquina};
};

class Cuentas {
public:
    using Reloj = std::chrono::steady_clock;
    Cuentas(std::chrono::seconds espera_pedido, int lecturas_por_segundo)
        : c_(espera_pedido, lecturas_por_segundo)
        , espera_pedido_(c_.uso.espera_pedido())
    {
    }
    // Runs `f(Contadores&)` under the lock and gives what it returns.
    template <typename F> auto con(F&& f)
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        return f(c_);
    }
    std::chrono::seconds espera_pedido() const { return espera_pedido_; }
    // Forgets idle phones and keys, at most once a minute whoever calls.
    void olvidar(Reloj::time_point ahora)
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        if (ahora - ultimo_olvido_ < std::chrono::minutes(1))
            return;
        ultimo_olvido_ = ahora;
        c_.uso.olvidar(ahora);
        for (Freno* f : {&c_.pines_maquina, &c_.pines_direccion, &c_.saludos_maquina, &c_.saludos_direccion})
            f->olvidar(ahora);
    }

private:
    std::mutex m_;
    Contadores c_;
    const std::chrono::seconds espera_pedido_;
    Reloj::time_point ultimo_olvido_ = Reloj::now();
};

}  // namespace tocalia::relay_server
