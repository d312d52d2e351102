/*
 * Presses keys on the operator-code prompt, the code-changing dialog, the help and the text
 * dialog, and checks their labels, their results and the settings they leave behind. A typed code
 * travels from teclear through the dialog to the check or the store, and guardada then reads the
 * clave_admin setting to show what was written. Tests of the code start from the factory code in
 * clear, which the first correct check rewrites. Wrong entries in the prompts are counted in the
 * settings and shared between dialogs, so a test must stay under three of them unless it wants the
 * wait.
 */
#include "tocalia/ui/screen/dialogos.h"

#include "support/data_folder.h"
#include "support/plataformas.h"
#include "tocalia/core/config.h"
#include "tocalia/ui/screen/keymap.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

class Dialogos : public test::DataFolderTest {
protected:
    // Scale and theme are pinned for each test because sizes such as 440x230 and colours from
    // theme::OSCURO are compared literally, and because the help test changes the scale as it
    // runs.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
    }
    static QString guardada() { return get_config().get(QStringLiteral("clave_admin")); }
};

// Sends one click per digit to w itself, whichever child has the focus. Qt's digit keys are
// consecutive, so '7' becomes Key_0 + 7, which is Key_7. Only digits may be passed: digitValue()
// is -1 for any other character and would give the key just before Key_0.
void teclear(QWidget& w, const QString& digitos)
{
    for (const QChar c : digitos)
        QTest::keyClick(&w, static_cast<Qt::Key>(Qt::Key_0 + c.digitValue()));
}

// An empty text yields true, since no character fails the check.
bool solo_digitos(const QString& s)
{
    for (const QChar c : s)
        if (!c.isDigit())
            return false;
    return true;
}

}  // namespace

TEST_F(Dialogos, FactoryCodeIsProtectedAtItsFirstPass)
{
    // The steps below make sense only from the clear factory text, so the test stops here if it is
    // something else.
    ASSERT_EQ(guardada(), "7264");
    EXPECT_EQ(dialogos::digitos_de_clave(), 4);
    // Besides the empty, shorter and longer entries, "07264" has the value of the code as a
    // number, so it is refused only if the comparison is made on text. Six wrong entries in a row
    // do not block the right one afterwards: the wait belongs to the dialogs, not to
    // clave_correcta.
    for (const char* mal : {"", "726", "72640", "0000", "1234", "07264"})
        EXPECT_FALSE(dialogos::clave_correcta(mal)) << mal;
    EXPECT_EQ(guardada(), "7264") << "wrong entries change nothing";

    // The first correct check is also the one that rewrites the setting, so the value has to be
    // read again after it.
    EXPECT_TRUE(dialogos::clave_correcta("7264"));
    const QString protegida = guardada();
    EXPECT_NE(protegida, "7264");
    EXPECT_FALSE(solo_digitos(protegida));
    EXPECT_FALSE(protegida.contains("7264"));
    // The stored row itself changed, not only the cache.
    EXPECT_EQ(db().scalar("SELECT value FROM settings WHERE key = 'clave_admin'", {}, {}).toString(), protegida);

    EXPECT_TRUE(dialogos::clave_correcta("7264"));
    EXPECT_EQ(guardada(), protegida) << "a protected code is not rewritten at each pass";
    // The stored text is now longer than the code, yet the digit count must still come out as 4,
    // so it cannot be taken from the length of that text.
    EXPECT_EQ(dialogos::digitos_de_clave(), 4);
    for (const char* mal : {"", "726", "72640", "0000", "7265"})
        EXPECT_FALSE(dialogos::clave_correcta(mal)) << mal;
}

// Storing one code twice must give two different texts, and each must still verify, because what
// the check needs travels inside the text.
TEST_F(Dialogos, EachStoreHasItsOwnSalt)
{
    dialogos::guardar_clave("123456");
    const QString primera = guardada();
    dialogos::guardar_clave("123456");
    const QString segunda = guardada();
    EXPECT_NE(primera, segunda);
    // A code that is empty or holds a non-digit throws before anything is written, so the second
    // stored text is still in place afterwards.
    EXPECT_THROW(dialogos::guardar_clave(""), std::invalid_argument);
    EXPECT_THROW(dialogos::guardar_clave("12a4"), std::invalid_argument);
    EXPECT_EQ(guardada(), segunda);
    // Each text is put back directly, without guardar_clave, to show that the older one verifies
    // as well as the newer.
    for (const QString& forma : {primera, segunda}) {
        get_config().set("clave_admin", forma);
        EXPECT_TRUE(dialogos::clave_correcta("123456"));
        EXPECT_FALSE(dialogos::clave_correcta("12345"));
        EXPECT_FALSE(dialogos::clave_correcta("7264"));
        EXPECT_EQ(dialogos::digitos_de_clave(), 6);
    }
}

TEST_F(Dialogos, StoredTextThatIsNeitherFormNeverPasses)
{
    dialogos::guardar_clave("4321");
    const QStringList partes = guardada().split('$');
    // The protected form is five fields joined by '$'. Field 1 is the iteration count and field 4
    // the derived key; the indexes used below depend on this layout.
    ASSERT_EQ(partes.size(), 5);
    // Returns a copy of the good text with field i replaced. partes itself stays intact, so each
    // case built this way differs from a valid text in one field only.
    const auto con = [&](int i, const QString& valor) {
        QStringList copia = partes;
        copia[i] = valor;
        return copia.join('$');
    };
    // Well-formed base64 of 32 bytes, so this case fails on the value of the key and not on its
    // format.
    const QString otra_llave = QString::fromLatin1(QByteArray(32, 'x').toBase64());
    const QStringList malas = {
        "abc",
        "",
        partes.mid(0, 4).join('$'),
        con(1, "19999"),  // another iteration count derives another key
        con(1, "999999999"),  // absurd counts are refused, not derived
        con(1, "-5"),
        con(3, "%%%"),
        con(3, QString::fromLatin1(QByteArray(8, 's').toBase64())),
        con(4, otra_llave),
    };
    for (const QString& mala : malas) {
        get_config().set("clave_admin", mala);
        EXPECT_FALSE(dialogos::clave_correcta("4321")) << mala.toStdString();
        // Typing the stored text itself must not open either. A malformed value is therefore never
        // compared as if it were a code in clear; with the empty value this also covers an empty
        // entry.
        EXPECT_FALSE(dialogos::clave_correcta(mala)) << mala.toStdString();
        // A failed check leaves the bad text as it was; it neither repairs it nor brings back the
        // factory code.
        EXPECT_EQ(guardada(), mala);
    }
}

TEST_F(Dialogos, KeyDialogMasksAndShowsErrors)
{
    DialogoClave dialogo;
    EXPECT_EQ(dialogo.windowTitle(), "CLAVE DEL OPERADOR");
    EXPECT_EQ(dialogo.size(), QSize(440, 230));
    dialogo.show();
    QLabel* visor = dialogo.visor();
    EXPECT_EQ(visor->objectName(), "visor");
    EXPECT_EQ(visor->text(), "____");

    // Thirteen digits give twelve asterisks. The twelve erasures that follow empty the display,
    // which shows that the thirteenth digit was dropped and not merely hidden.
    teclear(dialogo, "1234567890123");
    EXPECT_EQ(visor->text(), QString(12, '*'));

    // ENTER with nothing typed is always an error.
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(&dialogo, Qt::Key_Backspace);
    EXPECT_EQ(visor->text(), "____");
    QTest::keyClick(&dialogo, Qt::Key_Return);
    EXPECT_TRUE(dialogo.isVisible());
    EXPECT_EQ(visor->text(), "ERROR");
    EXPECT_TRUE(visor->styleSheet().contains(theme::OSCURO.error));

    // The error colour stays while digits are typed, until an erase key.
    teclear(dialogo, "99");
    EXPECT_EQ(visor->text(), "**");
    EXPECT_TRUE(visor->styleSheet().contains(theme::OSCURO.error));
    // The period key works as an erase key: it takes away one digit, two asterisks becoming one,
    // and clears the error colour with it.
    QTest::keyClick(&dialogo, Qt::Key_Period);
    EXPECT_EQ(visor->text(), "*");
    EXPECT_FALSE(visor->styleSheet().contains(theme::OSCURO.error));

    QTest::keyClick(&dialogo, Qt::Key_Delete);
    teclear(dialogo, "1111");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    EXPECT_EQ(visor->text(), "ERROR");
    EXPECT_TRUE(dialogo.isVisible());
    // Still the clear factory text, since only a correct check rewrites it.
    EXPECT_EQ(guardada(), "7264");

    // No erase key is needed after an error: the refused digits are gone, and these four form a
    // new entry.
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    EXPECT_FALSE(dialogo.isVisible());
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
}

// Both prompts count wrong codes together: after three the right code is
// refused with the countdown on screen, in the keypad's dialog and in the
// administration's, until the wait is over.
TEST_F(Dialogos, TooManyWrongCodesAreRefusedWithTheWaitShown)
{
    // The prompt stays open through the whole test, so the later return of its hint has to come
    // from its own refresh.
    DialogoClave dialogo;
    dialogo.show();
    for (const char* codigo : {"1111", "2222", "3333"}) {
        teclear(dialogo, QString::fromLatin1(codigo));
        QTest::keyClick(&dialogo, Qt::Key_Return);
    }
    EXPECT_EQ(dialogo.pista()->text(), "Demasiados intentos: espera 30 s");
    EXPECT_TRUE(dialogo.pista()->styleSheet().contains(theme::OSCURO.error));
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Return);
    EXPECT_TRUE(dialogo.isVisible());
    EXPECT_EQ(dialogo.visor()->text(), "ERROR");
    // Only the beginning is compared, because the seconds may have gone down since the wait
    // started.
    EXPECT_TRUE(dialogo.pista()->text().startsWith("Demasiados intentos: espera "));

    // Created after the wait began, this dialog must show it on opening, so the count cannot live
    // in the dialog where the wrong codes were typed.
    DialogoCambiarClave cambio;
    cambio.show();
    EXPECT_TRUE(cambio.nota()->text().startsWith("Demasiados intentos: espera "));
    teclear(cambio, "7264");
    QTest::keyClick(&cambio, Qt::Key_Return);
    // The right code was typed, yet the dialog is still at its first step: the wait blocks this
    // check too.
    EXPECT_EQ(cambio.paso(), "actual");

    // The wait over (its end moved to the past), the right code passes.
    get_config().set(QStringLiteral("clave_espera_hasta"), 1);
    QTest::qWait(1100);  // the countdown notices it
    EXPECT_EQ(dialogo.pista()->text(), "Digita la clave y pulsa ENTER   ·   SUPR borra   ·   ESC cancela");
    EXPECT_EQ(cambio.nota()->text(), "");
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Return);
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
    // A correct entry sets the failure count back to zero, so earlier mistakes do not add to later
    // ones.
    EXPECT_EQ(get_config().get(QStringLiteral("clave_fallos")), "0");
}

TEST_F(Dialogos, KeyDialogEscapeCancels)
{
    DialogoClave dialogo(nullptr, "CLAVE PARA APAGAR");
    EXPECT_EQ(dialogo.windowTitle(), "CLAVE PARA APAGAR");
    // The title given to the constructor is used twice, for the window and for the heading inside
    // it.
    EXPECT_EQ(dialogo.findChild<QLabel*>("seccion")->text(), "CLAVE PARA APAGAR");
    dialogo.show();
    // The right code is typed in full, so only the missing ENTER separates this from success. The
    // stored text is still in clear at the end, which shows that Escape never ran the check.
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Escape);
    EXPECT_FALSE(dialogo.isVisible());
    EXPECT_EQ(dialogo.result(), QDialog::Rejected);
    EXPECT_EQ(guardada(), "7264");
}

// Walks the dialog through current code, new code and repetition, with a wrong entry at each step,
// and checks where each mistake leads back to.
TEST_F(Dialogos, ChangeDialogWalksItsThreeSteps)
{
    DialogoCambiarClave dialogo;
    EXPECT_EQ(dialogo.windowTitle(), "Cambiar la clave del operador");
    EXPECT_EQ(dialogo.size(), QSize(470, 280));
    dialogo.show();
    const auto enter = [&] { QTest::keyClick(&dialogo, Qt::Key_Return); };
    EXPECT_EQ(dialogo.encabezado()->text(), "CLAVE ACTUAL");
    EXPECT_EQ(dialogo.nota()->text(), "");

    teclear(dialogo, "1111");
    enter();
    EXPECT_EQ(dialogo.paso(), "actual");
    EXPECT_EQ(dialogo.nota()->text(), "La clave actual no es correcta");
    EXPECT_TRUE(dialogo.nota()->styleSheet().contains(theme::OSCURO.error));
    EXPECT_TRUE(dialogo.nota()->styleSheet().contains("600"));
    EXPECT_EQ(dialogo.visor()->text(), "____");

    // Backspace leaves "726" and the "4" typed next completes the code again, so the entry is
    // right although the old notice is still showing.
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Backspace);  // erasing keeps the notice
    EXPECT_EQ(dialogo.nota()->text(), "La clave actual no es correcta");
    teclear(dialogo, "4");
    enter();
    EXPECT_EQ(dialogo.paso(), "nueva");
    EXPECT_EQ(dialogo.encabezado()->text(), "CLAVE NUEVA");
    EXPECT_EQ(dialogo.nota()->text(), "");
    EXPECT_EQ(dialogo.visor()->text(), "____");

    // Three digits are below the minimum of four, so the step does not advance.
    teclear(dialogo, "123");
    enter();
    EXPECT_EQ(dialogo.paso(), "nueva");
    EXPECT_EQ(dialogo.nota()->text(), "La clave nueva debe tener entre 4 y 8 digitos");

    teclear(dialogo, "123456789");  // the ninth digit is not taken
    EXPECT_EQ(dialogo.visor()->text(), QString(8, '*'));
    enter();
    EXPECT_EQ(dialogo.paso(), "repetir");
    EXPECT_EQ(dialogo.encabezado()->text(), "REPITE LA CLAVE NUEVA");

    // Differs from the kept "12345678" in its last digit only, and the mismatch leads back to the
    // new code, not to the current one.
    teclear(dialogo, "12345679");
    enter();
    EXPECT_EQ(dialogo.paso(), "nueva");
    EXPECT_EQ(dialogo.encabezado()->text(), "CLAVE NUEVA");
    EXPECT_EQ(dialogo.nota()->text(), "Las dos claves no coinciden. Vuelve a escribirla");
    // Nothing stored before the third step (step one only protected the
    // factory code it checked).
    EXPECT_TRUE(dialogos::clave_correcta("7264"));
    EXPECT_FALSE(dialogos::clave_correcta("12345678"));

    // The kept code was forgotten: the repetition is checked against the new one.
    teclear(dialogo, "5555");
    enter();
    EXPECT_EQ(dialogo.paso(), "repetir");
    // This is the first new code again. It has to fail against "5555"; passing would mean that the
    // earlier entry was still remembered.
    teclear(dialogo, "12345678");
    enter();
    EXPECT_EQ(dialogo.paso(), "nueva");
    teclear(dialogo, "5555");
    enter();
    teclear(dialogo, "5555");
    enter();
    EXPECT_FALSE(dialogo.isVisible());
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
    EXPECT_TRUE(dialogos::clave_correcta("5555"));
    EXPECT_FALSE(dialogos::clave_correcta("7264"));
    EXPECT_EQ(dialogos::digitos_de_clave(), 4);
}

// A failed write must leave the dialog usable at its last step, with the new code still kept.
TEST_F(Dialogos, ChangeDialogSurvivesAStoreThatFails)
{
    DialogoCambiarClave dialogo;
    dialogo.show();
    teclear(dialogo, "7264");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    teclear(dialogo, "5555");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    // Switched on only before the last step, because the first one writes as well: it stores the
    // protected form of the factory code.
    db().execute("PRAGMA query_only = ON");  // the disk refuses every write
    teclear(dialogo, "5555");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    db().execute("PRAGMA query_only = OFF");
    EXPECT_TRUE(dialogo.isVisible());
    EXPECT_NE(dialogo.result(), QDialog::Accepted);
    // Staying at the repetition means one more correct entry is enough; the first two steps need
    // not be done again.
    EXPECT_EQ(dialogo.paso(), "repetir");
    EXPECT_EQ(dialogo.nota()->text(), "No se pudo guardar la clave nueva");
    // A second try once the disk is back stores it.
    teclear(dialogo, "5555");
    QTest::keyClick(&dialogo, Qt::Key_Enter);
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
    // Drops the configuration in use, so that the last check rests on what was stored and not on
    // what the dialog's run left in memory.
    reset_config();
    EXPECT_TRUE(dialogos::clave_correcta("5555"));
}

TEST_F(Dialogos, ChangeDialogEscapeAtAnyStepChangesNothing)
{
    // pasos is the number of steps confirmed before Escape. With 2 the dialog is at the repetition
    // and the digits typed there match, so ENTER would have stored the code.
    for (int pasos = 0; pasos < 3; ++pasos) {
        DialogoCambiarClave dialogo;
        dialogo.show();
        const QStringList entradas = {"7264", "9999", "9999"};
        for (int i = 0; i < pasos; ++i) {
            teclear(dialogo, entradas[i]);
            QTest::keyClick(&dialogo, Qt::Key_Enter);
        }
        EXPECT_EQ(dialogo.paso(), DialogoCambiarClave::PASOS[static_cast<size_t>(pasos)]);
        teclear(dialogo, "9999");
        QTest::keyClick(&dialogo, Qt::Key_Escape);
        EXPECT_EQ(dialogo.result(), QDialog::Rejected);
        EXPECT_FALSE(dialogos::clave_correcta("9999")) << "escape at step " << pasos;
        EXPECT_TRUE(dialogos::clave_correcta("7264"));
    }
}

TEST_F(Dialogos, HelpClosesOnAnyKeyButALoneModifier)
{
    // Arrows come from a keypad with Num Lock off. Keys go where the focus is,
    // as on a real screen, so no child may keep any of them.
    for (const Qt::Key k : {Qt::Key_0, Qt::Key_Enter, Qt::Key_Return, Qt::Key_A, Qt::Key_Escape, Qt::Key_Asterisk,
             Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Space}) {
        DialogoAyuda dialogo;
        dialogo.show();
        // Focus is only meaningful in the active window, so the test waits for it before asking
        // who has it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialogo));
        // Falls back to the dialog when no child holds the focus.
        QWidget* foco = QApplication::focusWidget() ? QApplication::focusWidget() : &dialogo;
        for (const Qt::Key modificador : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt}) {
            QTest::keyClick(foco, modificador);
            // Stops the test here, because a dialog already closed by a modifier would make the
            // check of the real key meaningless.
            ASSERT_TRUE(dialogo.isVisible());
        }
        QTest::keyClick(foco, k);
        EXPECT_FALSE(dialogo.isVisible()) << k;
        // Escape counts as acceptance here too, although a plain QDialog would report Rejected for
        // it.
        EXPECT_EQ(dialogo.result(), QDialog::Accepted) << k;
    }
}

// The whole help is on screen at every scale the theme allows, on the
// cabinet's 1366x768 screen and on a small 800x480 one: the page shrinks to
// fit (not at all at 1366x768 and the design scale), and where even its
// smallest text is too tall the page keys turn it instead of closing it.
TEST_F(Dialogos, HelpFitsTheScreenAtEveryScale)
{
    // Qt fixes the platform and its screens when the application starts, so the first run only
    // relaunches this test under other screens and returns. The measurements below are made in the
    // relaunched runs. The temporary folder must outlive the relaunch, since its destructor
    // deletes the JSON file.
    if (!test::en_otra_plataforma()) {
        test::relanzar_en_dos_pantallas();
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("pequena.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"screens": [{"name": "PEQUENA", "x": 0, "y": 0, "width": 800, "height": 480,
            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // Closing writes out the buffered text, so that the relaunched run can read the whole
        // file.
        f.close();
        test::relanzar_prueba(QStringLiteral("offscreen:configfile=") + f.fileName());
        return;
    }
    QWidget cabina;
    cabina.setGeometry(QGuiApplication::screens().at(0)->geometry());
    cabina.show();
    const QRect zona = cabina.screen()->availableGeometry();
    int paginadas = 0;
    for (const char* escala : {"0.7", "1.0", "1.41", "1.6", "2.0"}) {
        SCOPED_TRACE(escala);
        theme::set_escala(QString::fromLatin1(escala));
        DialogoAyuda ayuda(&cabina);
        ayuda.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ayuda));
        // The frame is measured, not just the contents, so a title bar must fit as well.
        EXPECT_LE(ayuda.frameGeometry().height(), zona.height());
        EXPECT_LE(ayuda.frameGeometry().width(), zona.width());
        if (zona.height() == 768 && theme::escala() == 1.0) {
            EXPECT_EQ(ayuda.factor(), 1.0);
        }
        // A maximum of 0 means that the whole text is visible at this scale and there is no page
        // to turn.
        QScrollBar* barra = ayuda.navegador()->verticalScrollBar();
        if (barra->maximum() == 0)
            continue;
        ++paginadas;
        // While there is something to scroll, asterisk and minus turn the page forward and back
        // and the help stays open; another key, such as 0, still closes it.
        QTest::keyClick(&ayuda, Qt::Key_Asterisk);
        EXPECT_GT(barra->value(), 0);
        EXPECT_TRUE(ayuda.isVisible());
        QTest::keyClick(&ayuda, Qt::Key_Minus);
        EXPECT_EQ(barra->value(), 0);
        QTest::keyClick(&ayuda, Qt::Key_0);
        EXPECT_FALSE(ayuda.isVisible());
    }
    // Only the small screen needs the page keys, at the largest scales.
    EXPECT_EQ(paginadas > 0, zona.height() < 768);
}

TEST_F(Dialogos, HelpPageListsOnlyThePatronsCommands)
{
    DialogoAyuda dialogo;
    EXPECT_EQ(dialogo.windowTitle(), "Como usar la tocalia");
    EXPECT_EQ(dialogo.minimumSize(), QSize(720, 560));
    // Without focus the text browser cannot take arrows or Space for scrolling, so those keys
    // reach the dialog and close it.
    EXPECT_EQ(dialogo.navegador()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(dialogo.navegador()->openLinks());
    QPushButton* cerrar = dialogo.findChild<QPushButton*>("primario");
    ASSERT_NE(cerrar, nullptr);
    EXPECT_EQ(cerrar->text(), "Cerrar");

    // Non-breaking spaces are turned into plain ones, or the texts searched for below would not
    // match.
    const QString texto = dialogo.navegador()->toPlainText().replace(QChar::Nbsp, ' ');
    for (const char* parte : {"PARA PEDIR UNA CANCION", "TECLAS", "COMANDOS", "SUPR  .", "/    *", "01-99", "1000+",
             "Los comandos de tres cifras se digitan y se confirman con ENTER, desde cualquier pantalla."})
        EXPECT_TRUE(texto.contains(parte)) << parte;
    // Each command is searched from where the previous one was found, so the listing order is
    // checked too. A missing command gives -1, which is below desde.
    qsizetype desde = 0;
    for (const QString& codigo : keymap::comandos_del_cliente()) {
        const qsizetype donde = texto.indexOf(codigo + "\n" + keymap::descripcion(codigo), desde);
        EXPECT_GE(donde, desde) << codigo.toStdString();
        desde = donde;
    }
    for (const QString& codigo : keymap::COMANDOS_PROTEGIDOS)
        EXPECT_FALSE(texto.contains(keymap::descripcion(codigo))) << codigo.toStdString();
    EXPECT_FALSE(texto.contains("(operador)"));

    cerrar->click();
    EXPECT_EQ(dialogo.result(), QDialog::Accepted);
}

TEST_F(Dialogos, TextDialogRichOrPlain)
{
    DialogoTexto rico(nullptr, "Apagar", "Sin <b>permiso</b> para apagar");
    EXPECT_EQ(rico.windowTitle(), "Apagar");
    EXPECT_EQ(rico.findChild<QLabel*>("seccion")->text(), "APAGAR");
    EXPECT_EQ(rico.minimumSize(), QSize(640, 420));
    EXPECT_EQ(rico.navegador()->toPlainText(), "Sin permiso para apagar");
    // charFormat() describes the character before the cursor: position 6 is the "e" of "permiso",
    // position 2 the "i" of "Sin".
    QTextCursor cursor(rico.navegador()->document());
    cursor.setPosition(6);  // inside "permiso"
    EXPECT_GE(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(2);
    EXPECT_LT(cursor.charFormat().fontWeight(), QFont::Bold);

    // Without tags the text is shown as it stands: the entity is not decoded and the asterisks
    // stay. The empty line counts as a block of its own, hence three.
    const QString plano = "Uno &amp; dos\n\nTres **";
    DialogoTexto simple(nullptr, "Ayuda", plano);
    EXPECT_EQ(simple.navegador()->toPlainText(), plano);
    EXPECT_EQ(simple.navegador()->document()->blockCount(), 3);
    QPushButton* entendido = simple.findChild<QPushButton*>("primario");
    ASSERT_NE(entendido, nullptr);
    EXPECT_EQ(entendido->text(), "Entendido");
    simple.show();
    entendido->click();
    EXPECT_FALSE(simple.isVisible());
}
