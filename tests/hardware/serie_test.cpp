/*
 * Exercises the serial remote receiver code at two levels. The pure functions (signatures, port
 * labels, failure texts, diagnosis) are checked against fixed tables, with USER pinned where the
 * text quotes it. The reader runs for real on one end of a pseudo-terminal pair: a test writes
 * bytes to the pty, the reader's worker thread cuts them into bursts, and registered listeners
 * hand signature and bytes to a mailbox the test waits on. Since that thread runs on its own
 * clock, tests poll with a deadline for what should happen and sleep a fixed time to show that
 * nothing more does.
 */
#include "tocalia/hardware/serie.h"

#include "support/pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <grp.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace tocalia;
using namespace std::chrono_literals;
using tocalia::test::Buzon;
using tocalia::test::ParPty;

namespace {

// Sets USER for one test and puts the old value back.
class UsuarioDePrueba {
public:
    explicit UsuarioDePrueba(const char* usuario)
        : tenia_(qEnvironmentVariableIsSet("USER"))
        , antes_(qgetenv("USER"))
    {
        // A null name removes the variable, which is a different case from an empty value.
        if (usuario)
            qputenv("USER", usuario);
        else
            qunsetenv("USER");
    }
    ~UsuarioDePrueba()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so the flag
        // decides whether to restore the value or remove the variable.
        if (tenia_)
            qputenv("USER", antes_);
        else
            qunsetenv("USER");
    }

private:
    bool tenia_;
    QByteArray antes_;
};

// Threads of this process whose name starts with `prefijo`.
int hilos_llamados(const QString& prefijo)
{
    // Linux keeps one directory per thread here, and its comm file holds the thread's name
    // followed by a newline, hence the prefix match. A thread that ends between the listing and
    // the open fails to open and is not counted.
    int n = 0;
    const QDir tareas(QStringLiteral("/proc/self/task"));
    for (const QString& t : tareas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tareas.filePath(t + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(comm.readAll()).startsWith(prefijo))
            ++n;
    }
    return n;
}

// Polls `cond` every 10 ms and returns as soon as it holds. The condition is tested before the
// clock, so one that already holds succeeds whatever the limit.
bool esperar_hasta(const std::function<bool()>& cond, std::chrono::milliseconds limite = 3000ms)
{
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > fin)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A reader on a fresh pty pair, started, its bursts collected in `buzon`.
class LectorSerieTest : public ::testing::Test {
protected:
    // The listener is registered before the start, so no early burst can be missed. A function
    // returning a value cannot use ASSERT macros; the failures here are only recorded, and callers
    // must check HasFailure() before going on.
    LectorSerie& arrancado(int velocidad = 9600)
    {
        lector = std::make_unique<LectorSerie>(pty.a(), velocidad);
        lector->escuchar(&buzon, buzon.oyente());
        EXPECT_TRUE(lector->arrancar()) << qPrintable(lector->error());
        EXPECT_TRUE(esperar_hasta([this] { return lector->conectado(); }));
        return *lector;
    }

    // Members are destroyed in reverse order, so the reader goes first, while the mailbox its
    // listener fills and the pty it reads still exist. Keep `lector` last.
    ParPty pty;
    Buzon buzon;
    std::unique_ptr<LectorSerie> lector;
};

}  // namespace

// A signature is the prefix plus two lowercase hex digits per byte, leading zeros kept: bytes 00
// 0A give "serie:000a". The prefix test is case-sensitive, anchored at the first character, and
// accepts the bare prefix with no digits.
TEST(SerieFirma, HexSignaturesAndPrefixTest)
{
    EXPECT_EQ(serie::firma_serie(QByteArray::fromHex("aa01ff")), "serie:aa01ff");
    // The explicit length is needed because the first byte is zero; without it the array would end
    // there and be empty.
    EXPECT_EQ(serie::firma_serie(QByteArray("\x00\x0A", 2)), "serie:000a");
    struct {
        const char* texto;
        bool es_serie;
    } casos[] = {
        {"serie:aa01ff", true},
        {"serie:", true},
        {"53:53", false},
        {"33554431:0", false},
        {"16777220:36", false},
        {"", false},
        {"Serie:aa", false},
        {" serie:aa", false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(serie::es_firma_serie(QString::fromUtf8(c.texto)), c.es_serie) << c.texto;
}

// A description that is empty or equal to the device name adds nothing to the label. The reason
// for a refused port goes last in brackets, with or without a description before it.
TEST(SeriePuerto, LabelShowsDescriptionOnlyWhenItSaysMore)
{
    struct {
        Puerto puerto;
        const char* etiqueta;
    } casos[] = {
        {{"/dev/ttyUSB0", "", "", true, ""}, "/dev/ttyUSB0"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB0", "", true, ""}, "/dev/ttyUSB0"},
        {{"COM3", "USB-SERIAL CH340", "wch.cn", true, ""}, "COM3  \u00b7  USB-SERIAL CH340"},
        {{"/dev/ttyUSB0", "CP2102", "", false, serie::SIN_PERMISO},
            "/dev/ttyUSB0  \u00b7  CP2102   [sin permiso: falta el grupo dialout]"},
        {{"/dev/ttyS0", "", "", false, serie::SIN_PERMISO}, "/dev/ttyS0   [sin permiso: falta el grupo dialout]"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(c.puerto.etiqueta(), QString::fromUtf8(c.etiqueta));
}

// Matching on the text ignores case, so "Access is DENIED." gets the permission advice. Text that
// matches neither known kind is quoted as it came, even when empty. USER is fixed because the
// suggested command names the user.
TEST(SerieFallo, ExplanationFollowsTheFailureText)
{
    const UsuarioDePrueba usuario("ana");
    const QString sin_permiso =
        "Sin permiso para abrir /dev/ttyUSB0. Ejecuta:\n    sudo usermod -aG dialout ana\ny reinicia el equipo.";
    const QString no_existe = "/dev/ttyUSB0 ya no existe. Si desconectaste y volviste a conectar el receptor, el "
                              "sistema pudo asignarle otro numero: vuelve a buscar puertos.";
    struct {
        const char* texto;
        QString explicacion;
    } casos[] = {
        {"Permission denied", sin_permiso},
        {"Access is DENIED.", sin_permiso},
        {"No such file or directory", no_existe},
        {"could not open port /dev/ttyUSB0", no_existe},
        {"Input/output error", "No se pudo abrir /dev/ttyUSB0: Input/output error"},
        {"", "No se pudo abrir /dev/ttyUSB0: "},
    };
    for (const auto& c : casos)
        EXPECT_EQ(serie::explicar_fallo(QString::fromUtf8(c.texto), "/dev/ttyUSB0"), c.explicacion) << c.texto;
    // A port that did not open is told by its kind of error, whatever the
    // language of Qt's text.
    EXPECT_EQ(serie::explicar_fallo(QSerialPort::PermissionError, "Permiso denegado", "/dev/ttyUSB0"), sin_permiso);
    EXPECT_EQ(serie::explicar_fallo(QSerialPort::DeviceNotFoundError, "No hay ning\u00fan fichero", "/dev/ttyUSB0"),
        no_existe);

    // This guard nests inside the first one: it is destroyed earlier and puts "ana" back, then the
    // outer one restores the real value. With USER unset, the command falls back to the word
    // "usuario".
    const UsuarioDePrueba nadie(nullptr);
    EXPECT_TRUE(serie::explicar_fallo("Permission denied", "/dev/ttyACM0").contains("dialout usuario\n"));
}

// The groups passed in do not appear in the result: with no port detected, group advice would be
// beside the point.
TEST(SerieDiagnostico, NoPortGivesTheLinuxChecksAndNoGroups)
{
    const QStringList esperado = {
        "El sistema no reporta NINGUN puerto serie.",
        "",
        "Eso quiere decir que el receptor no esta llegando al",
        "sistema operativo, no que la tocalia no lo encuentre.",
        "",
        "Comprueba en una terminal, con el receptor enchufado:",
        "    lsusb              -> debe aparecer el adaptador",
        "    dmesg | tail -20   -> dice a que ttyUSB lo asigno",
    };
    EXPECT_EQ(serie::diagnostico({}, {"ana", "audio"}), esperado);
}

// The same two ports are diagnosed with three group lists. Without dialout the fix is appended,
// with it only the groups are listed, and an empty list is reported as unreadable rather than as a
// missing group.
TEST(SerieDiagnostico, PortsAndTheMissingGroup)
{
    const UsuarioDePrueba usuario("ana");
    const QList<Puerto> puertos = {
        {"/dev/ttyACM0", "", "", true, ""},
        {"/dev/ttyUSB0", "CP2102 USB to UART", "Silicon Labs", false, serie::SIN_PERMISO},
    };
    // Description and maker take a line only when they are not empty, so ttyACM0 gets two lines
    // and ttyUSB0 four.
    const QStringList comunes = {
        "Puertos serie detectados: 2",
        "",
        "  /dev/ttyACM0",
        "      se puede abrir",
        "  /dev/ttyUSB0",
        "      CP2102 USB to UART",
        "      fabricante: Silicon Labs",
        "      sin permiso: falta el grupo dialout",
        "",
    };
    const QStringList correccion = {
        "Grupos del usuario: ana, audio",
        "",
        "FALTA EL GRUPO dialout. El puerto se ve pero no se abre.",
        "Corrige con estos dos comandos y vuelve a entrar a la sesion:",
        "    sudo usermod -aG dialout ana",
        "    sudo reboot",
    };
    EXPECT_EQ(serie::diagnostico(puertos, {"ana", "audio"}), comunes + correccion);
    EXPECT_EQ(
        serie::diagnostico(puertos, {"audio", "dialout"}), comunes + QStringList{"Grupos del usuario: audio, dialout"});
    EXPECT_EQ(serie::diagnostico(puertos, {}), comunes + QStringList{"Grupos del usuario: (no se pudieron leer)"});
}

// The groups depend on the machine, so the result is compared with its own sorted copy without
// repeats instead of a fixed list.
TEST(SerieGrupos, SortedWithoutRepeats)
{
    const QStringList grupos = serie::grupos_del_usuario();
    QStringList ordenados = grupos;
    ordenados.sort();
    ordenados.removeDuplicates();
    EXPECT_EQ(grupos, ordenados);
}

// Runs on whatever ports the machine has, possibly none, so it checks only rules that hold for any
// list: trimmed descriptions, a reason exactly when access is refused, and ascending device names.
TEST(SerieGrupos, ListingIsSortedAndChecked)
{
    const QList<Puerto> puertos = serie::listar_puertos();
    for (qsizetype i = 0; i < puertos.size(); ++i) {
        const Puerto& p = puertos[i];
        EXPECT_FALSE(p.dispositivo.isEmpty());
        EXPECT_EQ(p.descripcion, p.descripcion.trimmed());
        EXPECT_EQ(p.motivo, p.accesible ? QString() : QString(serie::SIN_PERMISO));
        if (i > 0) {
            EXPECT_LE(puertos[i - 1].dispositivo, p.dispositivo);
        }
    }
}

// The permission test needs a user the file refuses; root is refused nothing,
// so a forked child drops to "nobody" first.
TEST(SeriePermiso, DeviceFileWithoutPermissionIsLabelled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A temporary directory is open to its owner alone. The child running as another user must be
    // able to enter it, or every file inside would be out of reach.
    ASSERT_TRUE(QFile::setPermissions(dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
            QFile::ExeGroup));
    const QString cerrado = dir.filePath("ttyUSB0");
    const QString abierto = dir.filePath("ttyACM0");
    for (const QString& f : {cerrado, abierto}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // With no permission bits at all, even the owner is refused, so the test also works when not
    // started as root.
    ASSERT_TRUE(QFile::setPermissions(cerrado, {}));
    ASSERT_TRUE(QFile::setPermissions(abierto,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup |
            QFile::WriteGroup));
    // This path is never created. A missing device must stay marked as accessible, since absence
    // is not a permission problem.
    const QString ausente = dir.filePath("ttyS9");

    // The child exits with the number of failed checks, 0 to 6, or with 90 if it could not drop
    // root. Groups and gid must change before the uid, because afterwards the process lacks the
    // privilege to change them. The input order is ttyUSB0, ttyS9, ttyACM0 and the expected result
    // is sorted by device: ttyACM0, ttyS9, ttyUSB0. The labels go to stderr because the macro also
    // matches its pattern against that output.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(90);
            const QList<Puerto> p = serie::revisar_puertos({
                {cerrado, "CH340", "", true, ""},
                {ausente, "", "", true, ""},
                {abierto, "", "", true, ""},
            });
            int fallos = 0;
            fallos += p.size() != 3;
            fallos += p.value(0).dispositivo != abierto || !p.value(0).accesible;
            fallos += p.value(1).dispositivo != ausente || !p.value(1).accesible;
            fallos += p.value(2).etiqueta() != cerrado + "  \u00b7  CH340   [sin permiso: falta el grupo dialout]";
            const QStringList diag = serie::diagnostico(p, {"audio"});
            fallos += diag.count("      se puede abrir") != 2;
            fallos += diag.count("      sin permiso: falta el grupo dialout") != 1;
            for (const Puerto& x : p)
                fprintf(stderr, "%s\n", qPrintable(x.etiqueta()));
            std::_Exit(fallos);
        },
        ::testing::ExitedWithCode(0), "sin permiso: falta el grupo dialout");
}

TEST(LectorSerie, MissingPortFailsWithAnExplanation)
{
    LectorSerie lector("/dev/ttyNOEXISTE7");
    EXPECT_FALSE(lector.arrancar());
    EXPECT_FALSE(lector.conectado());
    EXPECT_TRUE(lector.error().startsWith("/dev/ttyNOEXISTE7 ya no existe.")) << qPrintable(lector.error());
    // A worker that ended by itself is not running: a new start tries again.
    EXPECT_FALSE(lector.arrancar());
    EXPECT_FALSE(lector.error().isEmpty());
}

TEST_F(LectorSerieTest, BurstsAreCutAtSilence)
{
    arrancado();
    ASSERT_FALSE(HasFailure());

    // One button whose bytes come in three writes, gaps well under 60 ms.
    for (const char* parte : {"\xaa", "\x01", "\xff"}) {
        pty.escribir(QByteArray(parte, 1));
        std::this_thread::sleep_for(15ms);
    }
    // The first burst must be delivered before the next write, or the two could merge into one.
    ASSERT_TRUE(buzon.esperar(1));
    // A burst longer than one read (64 bytes) still makes one signature.
    QByteArray largo;
    // The values 0 to 149 include a zero byte and bytes above 127, and need at least three reads
    // of 64.
    for (int i = 0; i < 150; ++i)
        largo += static_cast<char>(i);
    pty.escribir(largo);
    ASSERT_TRUE(buzon.esperar(2));
    // Leaves time for a surplus delivery, so the count of two below also shows that the long burst
    // was not split.
    std::this_thread::sleep_for(200ms);

    const auto e = buzon.entregas();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].firma, "serie:aa01ff");
    EXPECT_EQ(e[0].bytes, QByteArray::fromHex("aa01ff"));
    EXPECT_EQ(e[1].firma, serie::firma_serie(largo));
    EXPECT_EQ(e[1].bytes, largo);
}

TEST_F(LectorSerieTest, RepeatsWithinTheWindowAreDropped)
{
    arrancado();
    ASSERT_FALSE(HasFailure());

    pty.escribir(QByteArray::fromHex("a1"));
    ASSERT_TRUE(buzon.esperar(1));
    // The same button again right after its delivery: dropped. Another button
    // within the window: delivered.
    pty.escribir(QByteArray::fromHex("a1"));
    // Longer than the 60 ms of silence that closes a burst, so a1 and b2 arrive as two bursts and
    // not as one "a1b2".
    std::this_thread::sleep_for(110ms);
    pty.escribir(QByteArray::fromHex("b2"));
    ASSERT_TRUE(buzon.esperar(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(buzon.firmas(), (std::vector<QString>{"serie:a1", "serie:b2"}));
}

TEST_F(LectorSerieTest, HeldButtonIsDeliveredOncePerWindow)
{
    arrancado();
    ASSERT_FALSE(HasFailure());

    // A receiver repeating its burst every 100 ms while the button is held.
    for (int i = 0; i < 12; ++i) {
        pty.escribir(QByteArray::fromHex("c3"));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(200ms);
    const auto e = buzon.entregas();
    // At least two deliveries show that dropped repeats do not renew the window; otherwise a held
    // button would be delivered just once. The upper bound follows from the spacing: twelve bursts
    // span about 1100 ms, and at 250 ms or more apart that leaves room for deliveries near 0, 250,
    // 500, 750 and 1000 ms, five in all.
    ASSERT_GE(e.size(), 2u);
    EXPECT_LE(e.size(), 5u);
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].firma, "serie:c3");
        if (i > 0) {
            EXPECT_GE(e[i].cuando - e[i - 1].cuando, 250ms);
        }
    }
}

// The key is an address. Were the repeated key added, `segundo` would get each burst twice; were
// it to replace the first entry, `primero` would get nothing. The throwing listener is registered
// first, so the others receive the burst only if its exception is contained.
TEST(LectorSerie, ListenersAreKeyedAndIsolated)
{
    ParPty pty;
    Buzon primero;
    Buzon segundo;
    LectorSerie lector(pty.a());
    int roto = 0;
    lector.escuchar(&roto, [&roto](const QString&, const QByteArray&) {
        ++roto;
        throw std::runtime_error("oyente roto");
    });
    lector.escuchar(&primero, primero.oyente());
    lector.escuchar(&primero, segundo.oyente());  // same key: not added
    lector.escuchar(&segundo, segundo.oyente());
    ASSERT_TRUE(lector.arrancar()) << qPrintable(lector.error());
    ASSERT_TRUE(esperar_hasta([&] { return lector.conectado(); }));

    pty.escribir(QByteArray::fromHex("0102"));
    // `segundo` was registered last, and the two checks that follow count on the earlier listeners
    // having been called by then.
    ASSERT_TRUE(segundo.esperar(1));
    EXPECT_EQ(roto, 1);
    EXPECT_EQ(primero.firmas(), std::vector<QString>{"serie:0102"});

    lector.dejar_de_escuchar(&primero);
    pty.escribir(QByteArray::fromHex("0304"));
    ASSERT_TRUE(segundo.esperar(2));
    EXPECT_EQ(primero.firmas().size(), 1u);
    EXPECT_EQ(segundo.firmas(), (std::vector<QString>{"serie:0102", "serie:0304"}));
}

TEST_F(LectorSerieTest, StartTwiceRunsOneWorkerAndStopReleasesIt)
{
    LectorSerie& l = arrancado();
    ASSERT_FALSE(HasFailure());
    // Starting a running reader reports success without creating a second thread, as the count
    // shows.
    EXPECT_TRUE(l.arrancar());
    EXPECT_EQ(hilos_llamados("serie-"), 1);
    l.parar();
    EXPECT_FALSE(l.conectado());
    // A requested stop is not a failure and leaves no error text.
    EXPECT_TRUE(l.error().isEmpty());
    // The system thread may linger a moment after its function returned.
    EXPECT_TRUE(esperar_hasta([] { return hilos_llamados("serie-") == 0; }));
    // The port is free again for a new run, which still has its listener.
    ASSERT_TRUE(l.arrancar()) << qPrintable(l.error());
    EXPECT_TRUE(esperar_hasta([&] { return l.conectado(); }));
    pty.escribir(QByteArray::fromHex("7e"));
    ASSERT_TRUE(buzon.esperar(1));
    EXPECT_EQ(buzon.firmas(), std::vector<QString>{"serie:7e"});
}

TEST_F(LectorSerieTest, UnpluggingEndsTheWorkerWithAnExplanation)
{
    LectorSerie& l = arrancado();
    ASSERT_FALSE(HasFailure());
    pty.desenchufar();
    EXPECT_TRUE(esperar_hasta([&] { return !l.conectado(); }));
    // Being disconnected is not yet the end of the worker; the error is read only once its thread
    // has gone.
    EXPECT_TRUE(esperar_hasta([&] { return hilos_llamados("serie-") == 0; }));
    // Either wording is accepted, because the explanation depends on which error the system
    // reports when the other end goes away.
    EXPECT_TRUE(
        l.error().startsWith("No se pudo abrir " + pty.a() + ": ") || l.error().startsWith(pty.a() + " ya no existe."))
        << qPrintable(l.error());
}
