// The console scan as real processes meeting each other, a kill -9 and a
// full disk: one scan at a time, a database that stays sound, and the next
// scan giving every file the code an uninterrupted one gives.
#include "support/biblioteca.h"
#include "support/esperar.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tocalia {
namespace {

using test::ejecutar;
using test::entorno_del_programa;
using test::esperar_hasta;

constexpr char EN_CURSO[] = "Ya hay un escaneo en curso.\n";

// A library of copies of one tone in a few artist folders, registered in
// data folders of its own (one per scan history under test).
class EscaneoProcesosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        musica = QDir(tmp.path()).canonicalPath() + "/musica";
        const QString tono = test::tono("proceso.mp3", 0.2);
        for (int a = 0; a < ARTISTAS; ++a)
            for (int i = 0; i < POR_ARTISTA; ++i)
                test::copiar(tono, QStringLiteral("%1/Artista %2").arg(musica).arg(a),
                    QStringLiteral("%1 - Una cancion de titulo largo para llenar la consola.mp3")
                        .arg(i, 3, 10, QLatin1Char('0')));
    }

    // A fresh data folder with the library's genre and artists registered.
    QString datos(const QString& nombre)
    {
        const QString home = tmp.filePath(nombre);
        test::registrar_genero(home, QStringLiteral("Rock"), musica);
        return home;
    }

    QProcess* iniciar(const QString& home)
    {
        auto* p = new QProcess;
        procesos.emplace_back(p);
        p->setProcessEnvironment(entorno_del_programa(home));
        p->start(TOCALIA_BIN, {"--escanear"});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Path -> code of every song, and the database's own check.
    static std::map<QString, QString> codigos(const QString& home, QString* chequeo = nullptr)
    {
        Database db(home + "/tocalia.db");
        std::map<QString, QString> out;
        for (const Row& r : db.query("SELECT path, code FROM songs"))
            out[r[0].toString()] = r[1].toString();
        if (chequeo)
            *chequeo = db.scalar("PRAGMA integrity_check").toString();
        return out;
    }

    void TearDown() override
    {
        for (auto& p : procesos) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
                p->kill();
                p->waitForFinished(5000);
            }
        }
        set_db(nullptr);
    }

    static constexpr int ARTISTAS = 4;
    static constexpr int POR_ARTISTA = 60;
    static constexpr int CANCIONES = ARTISTAS * POR_ARTISTA;
    QTemporaryDir tmp;
    QString musica;
    std::vector<std::unique_ptr<QProcess>> procesos;
};

const QString COMPLETO = QStringLiteral("\n%1 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n");

TEST_F(EscaneoProcesosTest, ASecondScanStopsAtOnceWhicheverComesFirst)
{
    const QString home = datos("datos");

    // Another process holds the lock (flock(1) takes the same kind of lock):
    // the console scan stops before its first line, and the library is as it was.
    QProcess retenedor;
    // -o: the lock stays with flock itself, not with its child.
    retenedor.start("flock", {"-o", home + "/" + library::BloqueoEscaneo::ARCHIVO, "sleep", "60"});
    ASSERT_TRUE(retenedor.waitForStarted(10000));
    ASSERT_TRUE(esperar_hasta(
        [&] {
            return ejecutar("flock", {"-n", home + "/" + library::BloqueoEscaneo::ARCHIVO, "true"}).code == 1;
        },
        10000));
    auto s = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(home));
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.err, EN_CURSO);
    EXPECT_TRUE(s.out.isEmpty()) << s.out.toStdString();
    EXPECT_TRUE(codigos(home).empty());
    // Killed, it leaves nothing held: the kernel drops the lock with the process.
    retenedor.kill();
    ASSERT_TRUE(retenedor.waitForFinished(5000));

    // The console scan holds it: its output goes into a pipe of one page
    // that the test stops reading after the first line, so it cannot end.
    // A second console scan and a scan through the library in another
    // process are refused meanwhile; then the first one completes alone.
    const QByteArray fifo = QFile::encodeName(tmp.filePath("salida"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int lector = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(lector, 0);
    ::fcntl(lector, F_SETPIPE_SZ, 4096);
    QProcess primero;
    primero.setProcessEnvironment(entorno_del_programa(home));
    primero.setStandardOutputFile(QFile::decodeName(fifo));
    primero.start(TOCALIA_BIN, {"--escanear"});
    ASSERT_TRUE(primero.waitForStarted(10000));
    QByteArray salida;
    const auto leer = [&] {
        char buf[512];
        const ssize_t n = ::read(lector, buf, sizeof buf);
        if (n > 0)
            salida.append(buf, n);
        return n;
    };
    ASSERT_TRUE(esperar_hasta([&] { return leer(), salida.contains('\n'); }, 30000));
    s = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(home));
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.err, EN_CURSO);
    EXPECT_TRUE(s.out.isEmpty());
    set_db(std::make_unique<Database>(home + "/tocalia.db"));
    try {
        library::scan_all();
        ADD_FAILURE() << "scan_all ran beside the console scan";
    } catch (const library::LibraryError& e) {
        EXPECT_EQ(e.mensaje(), QStringLiteral("Ya hay un escaneo en curso."));
    }
    set_db(nullptr);
    EXPECT_EQ(primero.state(), QProcess::Running);
    while (primero.state() == QProcess::Running || leer() > 0) {
        leer();
        primero.waitForFinished(20);
    }
    ::close(lector);
    EXPECT_EQ(primero.exitCode(), 0) << primero.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(salida).contains(COMPLETO.arg(CANCIONES))) << salida.toStdString();
    EXPECT_EQ(codigos(home).size(), static_cast<std::size_t>(CANCIONES));
}

// kill -9 after a growing number of progress lines, each time on the same
// data folder: the file passes SQLite's integrity check every time, and the
// scan that finally completes gives every file the uninterrupted scan's code.
TEST_F(EscaneoProcesosTest, AScanKilledAnywhereLeavesASoundDatabaseAndTheSameCodes)
{
    const QString referencia = datos("referencia");
    const auto s = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(referencia));
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const auto esperados = codigos(referencia);
    ASSERT_EQ(esperados.size(), static_cast<std::size_t>(CANCIONES));

    const QString home = datos("matado");
    for (const int lineas : {1, 3, 12, 40, 90, 170}) {
        QProcess* p = iniciar(home);
        QByteArray leido;
        while (leido.count('\n') < lineas && p->state() == QProcess::Running) {
            p->waitForReadyRead(200);
            leido += p->readAllStandardOutput();
        }
        p->kill();
        p->waitForFinished(10000);
        QString chequeo;
        const auto ahora = codigos(home, &chequeo);
        EXPECT_EQ(chequeo, "ok") << "killed after " << lineas << " lines";
        for (const auto& [path, code] : ahora)
            EXPECT_EQ(code, esperados.at(path)) << path.toStdString();
    }
    const auto fin = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(home));
    EXPECT_EQ(fin.code, 0) << fin.err.toStdString();
    EXPECT_EQ(codigos(home), esperados);
    // The search index waited during each killed scan; the last one gave it
    // every song.
    Database db(home + "/tocalia.db");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM songs_busqueda_pendiente").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM songs_busqueda_diferida").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM songs_busqueda_docsize").toInt(), CANCIONES);
    db.execute("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('integrity-check', 1)");
}

// The disk fills up in the middle of a scan (a file-size limit on the child:
// the test cannot mount a small disk everywhere): the scan ends with the
// operator's line and status 1, the songs committed before stay, and the next
// scan completes the library with the same codes.
TEST_F(EscaneoProcesosTest, AFullDiskEndsTheScanAndTheNextOneCompletesIt)
{
    const QString referencia = datos("referencia");
    ASSERT_EQ(ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(referencia)).code, 0);
    const auto esperados = codigos(referencia);

    const QString home = datos("lleno");
    const qint64 limite = QFileInfo(home + "/tocalia.db").size() + 96 * 1024;
    QProcess p;
    p.setProcessEnvironment(entorno_del_programa(home));
    p.setChildProcessModifier([limite] {
        const rlimit r{static_cast<rlim_t>(limite), static_cast<rlim_t>(limite)};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
    });
    p.start(TOCALIA_BIN, {"--escanear"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.startsWith("No se pudo leer o escribir la base de datos " + home +
        "/tocalia.db: el disco puede "
        "estar lleno o fallando; libere espacio o revise el disco y vuelva a intentarlo. "
        "(detalle: "))
        << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QString chequeo;
    const auto antes = codigos(home, &chequeo);
    EXPECT_EQ(chequeo, "ok");
    EXPECT_GT(antes.size(), 0u) << out.toStdString();
    EXPECT_LT(antes.size(), static_cast<std::size_t>(CANCIONES));
    for (const auto& [path, code] : antes)
        EXPECT_EQ(code, esperados.at(path));

    const auto s = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(home));
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(codigos(home), esperados);
}

}  // namespace
}  // namespace tocalia
