// Fair use per phone: each phone (the random token in its cookie) may queue
// one song per `espera_pedido` and read at most `lecturas_por_segundo` times
// a second (a token bucket, so a page that opens with a few reads at once is
// served), and may miss the room PIN only a few times a minute.
//
// It also remembers which room PIN a phone entered for which machine, so a
// PIN that changes sends the phone back to the prompt.
//
// Single-threaded (the server's thread). Phones idle for a while are
// forgotten, and the table has a ceiling, so a flood of new cookies cannot
// grow it without bound.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <optional>

namespace tocalia::relay_server {

class UsoJusto {
public:
    using Reloj = std::chrono::steady_clock;
    static constexpr int MAX_FALLOS_PIN = 5;
    static constexpr std::chrono::seconds VENTANA_PIN{60};
    static constexpr std::chrono::minutes OLVIDO{30};
    static constexpr qsizetype MAX_TELEFONOS = 200000;

    UsoJusto(std::chrono::seconds espera_pedido, int lecturas_por_segundo);

    std::chrono::seconds espera_pedido() const { return espera_pedido_; }

    // True when the phone may read now (and counts the read).
    bool leer(const QByteArray& telefono, Reloj::time_point ahora = Reloj::now());
    // 0 when the phone may request a song now (the request then holds its
    // turn); otherwise the whole seconds it still has to wait.
    int pedir(const QByteArray& telefono, Reloj::time_point ahora = Reloj::now());
    // The jukebox refused the request: the phone gets its turn back.
    void devolver_pedido(const QByteArray& telefono);

    // 0 when the phone may try a PIN now, otherwise the seconds to wait.
    int puede_probar_pin(const QByteArray& telefono, Reloj::time_point ahora = Reloj::now());
    void pin_fallido(const QByteArray& telefono, Reloj::time_point ahora = Reloj::now());
    void admitir(const QByteArray& telefono, const QString& maquina, const QString& pin);
    // The phone entered exactly this PIN for this machine.
    bool admitido(const QByteArray& telefono, const QString& maquina, const QString& pin) const;

    // Forgets the phones idle for OLVIDO (the server calls it now and then).
    void olvidar(Reloj::time_point ahora = Reloj::now());
    qsizetype telefonos() const { return telefonos_.size(); }

private:
    struct Telefono {
        Reloj::time_point visto{};
        double fichas = 0;
        Reloj::time_point recarga{};
        std::optional<Reloj::time_point> ultimo_pedido;
        std::optional<Reloj::time_point> pedido_anterior;
        int fallos_pin = 0;
        Reloj::time_point primer_fallo{};
        QHash<QString, QString> pines;  // machine → PIN entered
    };
    Telefono& telefono(const QByteArray& token, Reloj::time_point ahora);

    const std::chrono::seconds espera_pedido_;
    const double lecturas_por_segundo_;
    QHash<QByteArray, Telefono> telefonos_;
};

// Failures counted per key (a machine, an address): at most `max_fallos`
// within `ventana`, then a wait that starts at `primera_espera` and doubles
// with every new wait up to `espera_maxima`. A key quiet for `olvido` after
// its last wait starts over. Bounded like UsoJusto: one Freno per kind of
// key, so a flood of new addresses cannot push a machine's count out.
class Freno {
public:
    using Reloj = std::chrono::steady_clock;
    static constexpr qsizetype MAX_CLAVES = 200000;

    Freno(int max_fallos, std::chrono::seconds ventana, std::chrono::seconds primera_espera,
        std::chrono::seconds espera_maxima, std::chrono::seconds olvido);

    // 0 when the key may try now, otherwise the whole seconds to wait.
    int espera(const QString& clave, Reloj::time_point ahora = Reloj::now()) const;
    void fallo(const QString& clave, Reloj::time_point ahora = Reloj::now());
    void olvidar(Reloj::time_point ahora = Reloj::now());
    qsizetype claves() const { return cuentas_.size(); }

private:
    struct Cuenta {
        int fallos = 0;
        Reloj::time_point inicio{};
        Reloj::time_point ultimo{};
        Reloj::time_point libre{};
        int esperas = 0;
    };
    const int max_fallos_;
    const std::chrono::seconds ventana_, primera_, maxima_, olvido_;
    QHash<QString, Cuenta> cuentas_;
};

}  // namespace tocalia::relay_server
