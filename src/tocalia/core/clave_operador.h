// The operator code: its protected stored form, the check, and the limit on
// wrong tries at the public keypad and at the administration.
//
// The code (setting `clave_admin`) is stored only in a protected form: a
// method marker, the PBKDF2-HMAC-SHA-256 iteration count, the number of
// digits, a 16-byte random salt and the derived key. Any other stored text is
// a plain code (the factory default); it passes when typed exactly and is
// replaced by the protected form at that first pass.
//
// Tries: after FALLOS_PERMITIDOS wrong codes in a row, further tries are
// refused for ESPERA_INICIAL_S seconds, and each wrong code after a wait
// doubles it up to ESPERA_MAXIMA_S. The count (`clave_fallos`) and the end of
// the wait (`clave_espera_hasta`, UTC seconds) are settings, so a power cycle
// resets neither; a right code resets both.
//
// GUI thread (the settings are written there). Database errors reach the
// caller, except where said.
#pragma once

#include <QString>

namespace tocalia::clave_operador {

// Iterations of the key derivation. Qt's PBKDF2 takes about 2 us per round
// on a current x86 core, so a check costs ~40 ms there and stays under 0.3 s
// on a kiosk computer several times slower; the GUI waits for it.
inline constexpr int ITERACIONES = 20000;

inline constexpr int FALLOS_PERMITIDOS = 3;
inline constexpr int ESPERA_INICIAL_S = 30;
inline constexpr int ESPERA_MAXIMA_S = 15 * 60;

// Whether the typed digits are the operator code, with no count kept (the
// settings tab asks it of the factory code). Empty or non-digit entries never
// pass. Reads (and after a plain pass, rewrites) `clave_admin`.
bool clave_correcta(const QString& digitos);
// Stores the protected form of the code, with a fresh salt, in `clave_admin`.
// Throws std::invalid_argument for an empty or non-digit code.
void guardar_clave(const QString& codigo);
// The number of digits of the stored code (the length of a plain one).
int digitos_de_clave();

enum class Resultado { correcta, incorrecta, en_espera };

struct Intento {
    Resultado resultado;
    // Seconds until the next try is heard; 0 when it may come at once.
    int espera_s = 0;
};

// One try of a person at a prompt: refused unheard while a wait runs, else
// checked and counted (an empty entry is not counted). `ahora`: UTC seconds since the epoch.
Intento intentar(const QString& digitos, qint64 ahora);
Intento intentar(const QString& digitos);
// Seconds left of the wait now running, 0 when none.
int espera_restante(qint64 ahora);
int espera_restante();
// "Demasiados intentos: espera {n} s".
QString texto_espera(int segundos);

}  // namespace tocalia::clave_operador
