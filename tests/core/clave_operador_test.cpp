#include "tocalia/core/clave_operador.h"

#include "support/data_folder.h"
#include "tocalia/core/config.h"

#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::clave_operador;

namespace {

class ClaveOperador : public test::DataFolderTest { };

constexpr qint64 T0 = 1'800'000'000;

// One person at the keypad, second by second: three wrong codes earn 30 s,
// each wrong code after a wait doubles it up to 15 min, a try during a wait
// is not heard (the right code included), and the right code resets all.
TEST_F(ClaveOperador, WrongCodesInARowEarnAWaitThatDoublesUpToFifteenMinutes)
{
    guardar_clave(QStringLiteral("4321"));
    struct Paso {
        qint64 t;
        const char* codigo;
        Resultado resultado;
        int espera;
    } pasos[] = {
        {0, "1111", Resultado::incorrecta, 0},
        {1, "2222", Resultado::incorrecta, 0},
        {2, "3333", Resultado::incorrecta, 30},
        {3, "4321", Resultado::en_espera, 29},
        {31, "9999", Resultado::en_espera, 1},
        {32, "9999", Resultado::incorrecta, 60},
        {92, "9999", Resultado::incorrecta, 120},
        {212, "9999", Resultado::incorrecta, 240},
        {452, "9999", Resultado::incorrecta, 480},
        {932, "9999", Resultado::incorrecta, 900},
        {1832, "9999", Resultado::incorrecta, 900},
        {2732, "4321", Resultado::correcta, 0},
        {2733, "1111", Resultado::incorrecta, 0},
        {2734, "4321", Resultado::correcta, 0},
        {2735, "1111", Resultado::incorrecta, 0},
        {2736, "1111", Resultado::incorrecta, 0},
        {2737, "1111", Resultado::incorrecta, 30},
    };
    for (const Paso& p : pasos) {
        const Intento r = intentar(QString::fromLatin1(p.codigo), T0 + p.t);
        EXPECT_EQ(r.resultado, p.resultado) << "t=" << p.t;
        EXPECT_EQ(r.espera_s, p.espera) << "t=" << p.t;
    }
}

TEST_F(ClaveOperador, TheCountAndTheWaitSurviveARestart)
{
    for (int i = 0; i < FALLOS_PERMITIDOS; ++i)
        intentar(QStringLiteral("1111"), T0);
    reset_config();  // what a power cycle leaves: the database alone
    EXPECT_EQ(espera_restante(T0 + 10), 20);
    EXPECT_EQ(intentar(QStringLiteral("7264"), T0 + 10).resultado, Resultado::en_espera);
    // Past the wait one more wrong code doubles it: the count was kept too.
    EXPECT_EQ(intentar(QStringLiteral("1111"), T0 + 30).espera_s, 60);
}

TEST_F(ClaveOperador, AClockSetBackDoesNotStretchTheWait)
{
    for (int i = 0; i < FALLOS_PERMITIDOS; ++i)
        intentar(QStringLiteral("1111"), T0);
    EXPECT_EQ(espera_restante(T0 - 86400), ESPERA_INICIAL_S);
    EXPECT_EQ(espera_restante(T0 + ESPERA_INICIAL_S), 0);
}

TEST_F(ClaveOperador, TheFactoryCheckOfTheSettingsTabIsNotCounted)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(clave_correcta(QStringLiteral("1111")));
    EXPECT_EQ(intentar(QStringLiteral("7264"), T0).resultado, Resultado::correcta);
    EXPECT_EQ(texto_espera(30), QStringLiteral("Demasiados intentos: espera 30 s"));
}

}  // namespace
