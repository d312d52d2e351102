/*
 * Tests how Hardware turns remote control buttons and coin pulses into actions and credits, and
 * how it opens and closes the serial receiver. A button is known by its signature, either a key's
 * two codes or a text starting with serie:, and the learned map is stored as JSON in the
 * control_mapa setting. Remote settings take effect at once, but coin settings wait for recargar()
 * or a new instance, so tests change those first. The debounce tests move a clock by hand, and the
 * serial tests talk through a pseudo-terminal pair.
 */
#include "tocalia/hardware/hardware.h"

#include "tocalia/core/config.h"
#include "tocalia/hardware/serie.h"

#include "support/data_folder.h"
#include "support/pty.h"

#include <QKeyEvent>
#include <QSet>
#include <gtest/gtest.h>
#include <thread>

using namespace tocalia;
using namespace std::chrono_literals;
using tocalia::test::Buzon;
using tocalia::test::ParPty;

namespace {

// The scan code stays 0 and nativa goes in as the native virtual key, which is what tells apart
// keys that Qt reports as Key_unknown.
QKeyEvent tecla(int key, quint32 nativa)
{
    return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, 0, nativa, 0);
}

class HardwareTest : public tocalia::test::DataFolderTest {
protected:
    // A Hardware whose debounce clock the test moves by hand.
    Hardware con_reloj()
    {
        // The lambda reads ahora on each call, so assigning to that field moves the time. It holds
        // the fixture's address, so the Hardware must not outlive the test.
        return Hardware([this] { return ahora; });
    }
    void ajustar(const QString& clave, const QVariant& valor) { get_config().set(clave, valor); }
    // Reads the database and not the Hardware, to check what was really saved. The fallback tells
    // a map never saved from one saved as empty text.
    QString mapa_guardado() { return db().get_setting("control_mapa", "<ninguno>"); }

    std::chrono::milliseconds ahora{0};
};

}  // namespace

TEST(HardwareTablas, LearningOrderCoversEveryActionOnce)
{
    // Sets make the comparison independent of order. A name repeated in ACCIONES would also bring
    // the size below 23.
    QSet<QString> acciones;
    for (const NombreEtiqueta& a : hardware::ACCIONES)
        acciones.insert(a.nombre);
    QSet<QString> orden;
    for (const char* a : hardware::ORDEN_APRENDIZAJE)
        orden.insert(a);
    EXPECT_EQ(acciones.size(), 23);
    EXPECT_EQ(orden, acciones);
    EXPECT_STREQ(hardware::ACCIONES[0].nombre, "digito_0");
    EXPECT_STREQ(hardware::ACCIONES[10].nombre, "confirmar");
    // The two tables place digito_0 differently, first in ACCIONES and tenth here, so an index
    // into one must not be used in the other.
    EXPECT_STREQ(hardware::ORDEN_APRENDIZAJE[9], "digito_0");
    EXPECT_TRUE(hardware::es_accion("apagar"));
    EXPECT_FALSE(hardware::es_accion("digito_10"));
    EXPECT_FALSE(hardware::es_accion(""));
}

TEST(HardwareTablas, KeySignatureJoinsQtAndNativeCodes)
{
    // Both codes are written in decimal: Qt::Key_5 is 53 and Qt::Key_unknown is 33554431. For
    // unknown keys the second number is all that separates one button from another.
    EXPECT_EQ(hardware::firma_tecla(tecla(Qt::Key_5, 53)), "53:53");
    EXPECT_EQ(hardware::firma_tecla(tecla(Qt::Key_unknown, 0)), "33554431:0");
    EXPECT_EQ(hardware::firma_tecla(tecla(Qt::Key_unknown, 175)), "33554431:175");
    EXPECT_FALSE(serie::es_firma_serie(hardware::firma_tecla(tecla(Qt::Key_Return, 36))));
}

TEST_F(HardwareTest, AssigningKeepsOneButtonPerActionAndOneActionPerButton)
{
    Hardware& hw = get_hardware();
    hw.asignar("53:53", "digito_5");
    hw.asignar("serie:aa01ff", "confirmar");
    hw.asignar("54:54", "digito_6");
    hw.asignar("53:53", "borrar");  // the button moves: digito_5 is free
    hw.asignar("serie:bb", "confirmar");  // the action moves: serie:aa01ff is free
    hw.asignar("55:55", "no_es_una_accion");  // ignored
    // A reassigned button goes to the end: 53:53 was learned first but now stands after 54:54.
    const QList<Asignacion> esperado = {{"54:54", "digito_6"}, {"53:53", "borrar"}, {"serie:bb", "confirmar"}};
    EXPECT_EQ(hw.mapa(), esperado);
    EXPECT_EQ(hw.firma_asignada("digito_5"), "");
    EXPECT_EQ(hw.firma_asignada("confirmar"), "serie:bb");
    // The same map seen from the action's side. It can be turned round without loss because no
    // action has two buttons.
    EXPECT_EQ(hw.asignaciones(),
        (QMap<QString, QString>{{"digito_6", "54:54"}, {"borrar", "53:53"}, {"confirmar", "serie:bb"}}));
    // The text follows the order of the map, and each change is saved at once, with no separate
    // call to store it.
    EXPECT_EQ(mapa_guardado(), R"({"54:54":"digito_6","53:53":"borrar","serie:bb":"confirmar"})");

    hw.quitar_accion("borrar");
    hw.quitar_accion("silencio");  // not assigned: nothing changes
    EXPECT_EQ(mapa_guardado(), R"({"54:54":"digito_6","serie:bb":"confirmar"})");
    hw.limpiar_mapa();
    EXPECT_TRUE(hw.mapa().isEmpty());
    EXPECT_EQ(mapa_guardado(), "{}");
}

TEST_F(HardwareTest, MapRoundTripKeepsOrderAndNonAscii)
{
    {
        Hardware hw;
        hw.asignar("serie:ff", "volumen_mas");
        hw.asignar("tecla·ñ", "apagar");
        hw.asignar("53:53", "digito_5");
        EXPECT_TRUE(mapa_guardado().contains("tecla·ñ")) << qPrintable(mapa_guardado());
        EXPECT_FALSE(mapa_guardado().contains("\\u"));
    }
    // The instance that wrote the map is gone and the configuration is read again, so the new
    // instance must get its map from the stored text. The order is that of learning, not sorted:
    // serie:ff stays ahead of 53:53.
    get_config().reload();
    Hardware otro;
    const QList<Asignacion> esperado = {{"serie:ff", "volumen_mas"}, {"tecla·ñ", "apagar"}, {"53:53", "digito_5"}};
    EXPECT_EQ(otro.mapa(), esperado);
}

TEST_F(HardwareTest, CorruptOrForeignMapsReadAsEmptyOrFiltered)
{
    // Text that is not JSON, or JSON that is not an object, gives an empty map. Inside an object
    // the entries are judged one by one: a value that is no text or no known action is dropped,
    // and the case must match, so 'Pausa' goes while 'pausa' stays.
    struct {
        const char* guardado;
        QList<Asignacion> mapa;
    } casos[] = {
        {"", {}},
        {"   ", {}},
        {"no es json", {}},
        {R"({"53:53": "digito_5")", {}},
        {R"(["53:53", "digito_5"])", {}},
        {R"("digito_5")", {}},
        {"null", {}},
        {"{}", {}},
        {R"({"53:53": 5, "54:54": null, "55:55": ["confirmar"]})", {}},
        {R"({"1:1": "volar", "serie:aa": "pausa", "2:2": "Pausa"})", {{"serie:aa", "pausa"}}},
        // Two buttons for one action: the later one keeps it.
        {R"({"1:1": "cola", "2:2": "saltar", "3:3": "cola"})", {{"2:2", "saltar"}, {"3:3", "cola"}}},
    };
    Hardware& hw = get_hardware();
    for (const auto& c : casos) {
        ajustar("control_mapa", QString::fromUtf8(c.guardado));
        hw.recargar();
        EXPECT_EQ(hw.mapa(), c.mapa) << c.guardado;
    }
    // Dropped entries are not rewritten until the next save.
    EXPECT_EQ(mapa_guardado(), R"({"1:1": "cola", "2:2": "saltar", "3:3": "cola"})");
}

TEST_F(HardwareTest, RemoteControlNeedsTheSettingAndALearnedButton)
{
    Hardware& hw = get_hardware();
    const QKeyEvent cinco = tecla(Qt::Key_5, 53);
    ajustar("control_activo", true);
    EXPECT_FALSE(hw.control_activo());  // nothing learned yet
    EXPECT_EQ(hw.accion_de(cinco), std::nullopt);

    hw.asignar("53:53", "digito_5");
    hw.asignar("serie:0a", "saltar");
    EXPECT_TRUE(hw.control_activo());
    EXPECT_EQ(hw.accion_de(cinco), "digito_5");
    EXPECT_EQ(hw.accion_de(tecla(Qt::Key_5, 0)), std::nullopt);  // another native code, another button
    EXPECT_EQ(hw.accion_de_firma("serie:0a"), "saltar");
    EXPECT_EQ(hw.accion_de_firma("serie:0b"), std::nullopt);

    ajustar("control_activo", false);  // read live, no recargar needed
    EXPECT_FALSE(hw.control_activo());
    // The map still holds both buttons; with the setting off, both lookups answer as if nothing
    // had been learned.
    EXPECT_EQ(hw.accion_de(cinco), std::nullopt);
    EXPECT_EQ(hw.accion_de_firma("serie:0a"), std::nullopt);
}

TEST_F(HardwareTest, RemoteSettingsReadLive)
{
    Hardware& hw = get_hardware();
    EXPECT_EQ(hw.modo_control(), "teclado");
    EXPECT_EQ(hw.puerto_control(), "");
    // Zero, negative, empty and unreadable speeds all give 9600, so the port is never opened with
    // a speed that is not positive.
    struct {
        const char* guardado;
        int velocidad;
    } casos[] = {{"9600", 9600}, {"19200", 19200}, {"0", 9600}, {"", 9600}, {"rapido", 9600}, {"-5", 9600}};
    for (const auto& c : casos) {
        ajustar("control_velocidad", c.guardado);
        EXPECT_EQ(hw.velocidad_control(), c.velocidad) << c.guardado;
    }
}

TEST_F(HardwareTest, MouseCoinDebounceAndSlots)
{
    // ms counts from the start of the case, and creditos is what that single pulse must pay, not a
    // running total.
    struct Pulso {
        int ms;
        const char* boton;
        int creditos;
    };
    // With the 120 ms window, pulses at 0, 100, 125 and 200 pay 1, 0, 1 and 0: the rejected one at
    // 100 does not count as a reference, so 125 is measured from 0 and 200 from 125. A click of a
    // button that is no coin slot does become the reference, which is why 'medio' at 0 swallows
    // the coin at 50. The limit itself pays, as 300 does with a window of 300.
    struct Caso {
        const char* nombre;
        std::vector<std::pair<const char*, QVariant>> ajustes;
        std::vector<Pulso> pulsos;
    } casos[] = {
        {"100 ms apart inside the default 120 ms window", {}, {{0, "izquierdo", 1}, {100, "izquierdo", 0}}},
        {"130 ms apart", {}, {{0, "izquierdo", 1}, {130, "izquierdo", 1}}},
        {"a rejected pulse does not move the reference", {},
            {{0, "izquierdo", 1}, {100, "izquierdo", 0}, {125, "izquierdo", 1}, {200, "izquierdo", 0}}},
        {"a click of no coin button swallows the coin that follows it", {},
            {{0, "medio", 0}, {50, "izquierdo", 0}, {130, "izquierdo", 1}}},
        {"other buttons never pay", {}, {{0, "otro", 0}, {200, "derecho", 0}, {400, "izquierdo", 1}}},
        {"slot B only when in use", {{"monedero_usar_b", true}},
            {{0, "derecho", 5}, {200, "izquierdo", 1}, {400, "medio", 0}}},
        {"both slots on one button: A wins",
            {{"monedero_usar_b", true}, {"monedero_boton_b", "izquierdo"}, {"monedero_creditos_a", 2}},
            {{0, "izquierdo", 2}}},
        {"credits per pulse never below 1",
            {{"monedero_usar_b", true}, {"monedero_creditos_a", 0}, {"monedero_creditos_b", -3}},
            {{0, "izquierdo", 1}, {200, "derecho", 1}}},
        {"an unreadable count takes its default", {{"monedero_usar_b", true}, {"monedero_creditos_b", "cinco"}},
            {{0, "derecho", 5}}},
        {"a window from the settings", {{"monedero_antirrebote", 300}},
            {{0, "izquierdo", 1}, {250, "izquierdo", 0}, {300, "izquierdo", 1}}},
        {"no coin outside mouse mode", {{"monedero_modo", "teclado"}}, {{0, "izquierdo", 0}, {10, "izquierdo", 0}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ajustar("monedero_modo", "mouse");
        // The settings outlast a case, so each one goes back to its default first; otherwise slot
        // B switched on in one case would still be on in the next.
        for (const char* k : {"monedero_usar_b", "monedero_boton_b", "monedero_creditos_a", "monedero_creditos_b",
                 "monedero_antirrebote"})
            ajustar(k, QString::fromUtf8(buscar_clave(k)->defecto));
        for (const auto& [k, v] : c.ajustes)
            ajustar(k, v);
        // Built after the settings are in place, because it takes the coin settings when it is
        // created. A new one for each case also starts without a previous pulse.
        Hardware hw = con_reloj();
        for (const Pulso& p : c.pulsos) {
            ahora = std::chrono::milliseconds(1000 + p.ms);
            EXPECT_EQ(hw.creditos_por_boton(p.boton), p.creditos) << p.ms << " ms, " << p.boton;
        }
    }
}

TEST_F(HardwareTest, FirstCoinAfterStartCounts)
{
    ajustar("monedero_modo", "mouse");
    // Having seen no pulse must be a state of its own: a last pulse preset to 0 would put this
    // coin inside the 120 ms window and swallow it.
    Hardware hw = con_reloj();  // the clock reads 0: no pulse has been seen yet
    EXPECT_EQ(hw.creditos_por_boton("izquierdo"), 1);
}

TEST_F(HardwareTest, KeyCoin)
{
    ajustar("monedero_modo", "teclado");
    {
        // Key mode alone makes the coin slot active, but with no key learned nothing pays, not
        // even an unknown key whose native code is 0.
        Hardware hw = con_reloj();  // no key learned
        EXPECT_TRUE(hw.monedero_activo());
        EXPECT_EQ(hw.creditos_por_tecla(tecla(Qt::Key_unknown, 0)), 0);
        EXPECT_EQ(hw.creditos_por_tecla(tecla(Qt::Key_5, 53)), 0);
    }
    ajustar("monedero_tecla", "33554431:175");
    ajustar("monedero_creditos_a", 3);
    Hardware hw = con_reloj();
    const QKeyEvent moneda = tecla(Qt::Key_unknown, 175);
    const QKeyEvent otra = tecla(Qt::Key_unknown, 176);
    // Unlike a foreign mouse button, a foreign key does not restart the window. The coin key at
    // 125 is therefore measured from the paid pulse at 0 and pays 3 again, although another key
    // came at 100.
    struct {
        int ms;
        const QKeyEvent* evento;
        int creditos;
    } pasos[] = {
        {0, &moneda, 3},
        {50, &moneda, 0},
        {100, &otra, 0},  // not the coin key: the debounce is untouched
        {125, &moneda, 3},
    };
    for (const auto& p : pasos) {
        ahora = std::chrono::milliseconds(5000 + p.ms);
        EXPECT_EQ(hw.creditos_por_tecla(*p.evento), p.creditos) << p.ms;
    }
    EXPECT_EQ(hw.creditos_por_boton("izquierdo"), 0);  // mouse clicks pay nothing in key mode
}

TEST_F(HardwareTest, CoinSettingsComeFromRecargar)
{
    Hardware& hw = get_hardware();
    EXPECT_EQ(hw.monedero().modo, "desactivado");
    EXPECT_FALSE(hw.monedero_activo());
    ajustar("monedero_modo", "mouse");
    EXPECT_FALSE(hw.monedero_activo());  // not until recargar
    hw.recargar();
    EXPECT_TRUE(hw.monedero_activo());
    // A mode that is not recognised counts as switched off.
    ajustar("monedero_modo", "otro_modo");
    hw.recargar();
    EXPECT_FALSE(hw.monedero_activo());
}

TEST_F(HardwareTest, SerialOpeningMessages)
{
    Hardware& hw = get_hardware();
    EXPECT_EQ(hw.abrir_serie().mensaje, "No hay ningun puerto elegido");
    EXPECT_FALSE(hw.abrir_serie().ok);

    // A port and speed passed in are used instead of the configured ones. After the failure no
    // reader may remain, so lector() is null and not a reader that never started.
    const Resultado r = hw.abrir_serie("/dev/ttyNOEXISTE3", 9600);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.mensaje.startsWith("/dev/ttyNOEXISTE3 ya no existe.")) << qPrintable(r.mensaje);
    EXPECT_EQ(hw.lector(), nullptr);
    EXPECT_FALSE(hw.serie_en_marcha());

    // arrancar_control() looks at the settings in turn: switched off, it refuses; in keyboard mode
    // it succeeds without a port; in serial mode it opens the configured port, so the message
    // about the missing port comes through.
    ajustar("control_activo", false);
    EXPECT_EQ(hw.arrancar_control().mensaje, "El control remoto esta desactivado");
    ajustar("control_activo", true);
    const Resultado teclado = hw.arrancar_control();
    EXPECT_TRUE(teclado.ok);
    EXPECT_EQ(teclado.mensaje, "Control por teclado: no hace falta abrir ningun puerto");
    ajustar("control_modo", "serie");
    EXPECT_EQ(hw.arrancar_control().mensaje, "No hay ningun puerto elegido");
}

TEST_F(HardwareTest, SamePortAndSpeedKeepTheReaderANewSpeedReplacesIt)
{
    ParPty pty;
    Buzon primero;
    Buzon segundo;
    Hardware& hw = get_hardware();
    ajustar("control_puerto", pty.a());
    // A speed of 0 falls back to 9600, so the explicit 9600 further down asks for the same port
    // and speed as this first opening.
    ajustar("control_velocidad", 0);

    const Resultado r = hw.abrir_serie();
    ASSERT_TRUE(r.ok) << qPrintable(r.mensaje);
    EXPECT_EQ(r.mensaje, "Escuchando " + pty.a() + " a 9600 baudios");
    ASSERT_NE(hw.lector(), nullptr);
    hw.lector()->escuchar(&primero, primero.oyente());
    ASSERT_TRUE(hw.serie_en_marcha());

    // The address shows whether the reader was kept. A replaced one would have lost the listener
    // attached above.
    const LectorSerie* antes = hw.lector();
    const Resultado otra_vez = hw.abrir_serie(pty.a(), 9600);
    EXPECT_EQ(otra_vez.mensaje, r.mensaje);
    EXPECT_EQ(hw.lector(), antes);
    pty.escribir(QByteArray::fromHex("aa01ff"));
    ASSERT_TRUE(primero.esperar(1));  // the listener survived the second open
    EXPECT_EQ(primero.firmas(), std::vector<QString>{"serie:aa01ff"});

    const Resultado rapido = hw.abrir_serie(pty.a(), 19200);
    ASSERT_TRUE(rapido.ok) << qPrintable(rapido.mensaje);
    EXPECT_EQ(rapido.mensaje, "Escuchando " + pty.a() + " a 19200 baudios");
    ASSERT_NE(hw.lector(), nullptr);
    EXPECT_EQ(hw.lector()->velocidad(), 19200);
    // Listeners belong to a reader and do not pass to its successor, so whoever changes the speed
    // has to attach them again.
    hw.lector()->escuchar(&segundo, segundo.oyente());
    pty.escribir(QByteArray::fromHex("0b"));
    ASSERT_TRUE(segundo.esperar(1));
    // An event that must not come cannot be waited for, so a late delivery to the first listener
    // gets 100 ms to show up before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(primero.firmas().size(), 1u);  // the old reader is gone, with its listener

    // Keyboard mode closes the receiver.
    ajustar("control_activo", true);
    EXPECT_TRUE(hw.arrancar_control().ok);
    // The call succeeds and yet leaves no reader: a port opened for serial mode is not kept once
    // the keyboard is in use.
    EXPECT_EQ(hw.lector(), nullptr);
}

TEST_F(HardwareTest, ArrancarControlOpensTheConfiguredPortAndResetClosesIt)
{
    ParPty pty;
    ajustar("control_activo", true);
    ajustar("control_modo", "serie");
    ajustar("control_puerto", pty.a());
    ajustar("control_velocidad", 38400);
    const Resultado r = get_hardware().arrancar_control();
    ASSERT_TRUE(r.ok) << qPrintable(r.mensaje);
    EXPECT_EQ(r.mensaje, "Escuchando " + pty.a() + " a 38400 baudios");
    EXPECT_TRUE(get_hardware().serie_en_marcha());

    ajustar("control_activo", false);
    // The refusal also closes the port that was open until now.
    EXPECT_FALSE(get_hardware().arrancar_control().ok);
    EXPECT_EQ(get_hardware().lector(), nullptr);

    ajustar("control_activo", true);
    ASSERT_TRUE(get_hardware().arrancar_control().ok);
    // Drops the shared instance, and the next get_hardware() makes another. A reference taken
    // before this must not be used after it, so this test asks for the instance anew each time.
    reset_hardware();
    // The port is free: a fresh instance opens it again.
    EXPECT_TRUE(get_hardware().arrancar_control().ok);
}
