// The real executable, run as a separate process.
#include "support/biblioteca.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

using tocalia::test::ejecutar;

using tocalia::test::entorno_del_programa;

// The tests start the built program as a child process, with its environment pointing at a data
// folder inside a temporary directory, and check its exit status and what it prints. Several
// prepare that folder first, through the library's own functions, plain SQL or raw bytes written
// over the file, and some open the database afterwards to see what the program left. Where a test
// opens the database itself, it closes it before the program starts, so the child meets a finished
// file.
TEST(CommandLine, HelpListsTheThreeSwitchesInOrder)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nuevo");
    for (const char* flag : {"-h", "--help"}) {
        const auto s = ejecutar(TOCALIA_BIN, {flag}, entorno_del_programa(home));
        ASSERT_EQ(s.code, 0) << flag;
        const QString out = QString::fromUtf8(s.out);
        EXPECT_TRUE(out.startsWith("uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n"))
            << out.toStdString();
        EXPECT_TRUE(out.contains("\nPluma Tono 1.2.3\n"));
        const auto v = out.indexOf("--ventana   no iniciar en pantalla completa");
        const auto a = out.indexOf("--admin     abrir la administracion al arrancar");
        const auto e = out.indexOf("--escanear  escanear la biblioteca por consola y salir");
        // indexOf gives -1 for a missing text, so v > 0 and the rising chain prove that all three
        // are present as well as in order.
        EXPECT_TRUE(v > 0 && v < a && a < e) << out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home)) << "help must not create the data folder";
}

TEST(CommandLine, UnknownArgumentExitsTwoBeforeAnythingElse)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nuevo");
    // The second list shows that a valid switch ahead of the bad argument does not start its work:
    // no scan runs and no folder appears.
    for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--escanear", "extra"}, QStringList{"-x"}}) {
        const auto s = ejecutar(TOCALIA_BIN, args, entorno_del_programa(home));
        EXPECT_EQ(s.code, 2) << args.join(' ').toStdString();
        const QString err = QString::fromUtf8(s.err);
        EXPECT_TRUE(err.startsWith("uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n"));
        EXPECT_TRUE(err.contains("error")) << err.toStdString();
        EXPECT_TRUE(s.out.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(home));
}

// A genre with two artist folders of real files and one unplugged folder,
// registered the way the administration does, then scanned by the program.
TEST(CommandLine, ConsoleScanPrintsProgressSummaryErrorsAndFigures)
{
    using namespace tocalia;
    using test::Tags;
    QTemporaryDir tmp;
    const QString home = tmp.filePath("datos");
    // Symbolic links in the temporary path are resolved here, because the error line expected
    // below spells the folder's full path.
    const QString musica = QDir(tmp.path()).canonicalPath() + "/musica";
    test::copiar(test::tono("flor.mp3", 1.0, {"Flor de la sierra", "Los Andes", {}, "Cumbres"}), musica + "/Los Andes",
        "01 - Flor.mp3");
    // No title is given for this one, so the scan takes it from the file name: underscores become
    // spaces and the leading number stays, giving "02 Rio Grande".
    test::copiar(test::tono("rio.flac", 1.0), musica + "/Los Andes", "02_Rio_Grande.flac");
    test::copiar(
        test::tono("noche.ogg", 1.0, {"Noche de luna", {}, "La Sonora", {}}), musica + "/La Sonora", "Noche.ogg");
    // The video lies one level below the artist's folder, so finding it later also shows that the
    // scan goes into sub-folders. Its name "7. En vivo" loses the number and becomes "En vivo".
    test::copiar(test::video("vivo.mp4", 2.0), musica + "/La Sonora/Disco 2", "7. En vivo.mp4");
    // The folder has to exist while the artists are registered from their parent; it is removed
    // before the first scan so that its artist is left without a folder.
    QDir().mkpath(musica + "/Perdido");
    {
        QDir().mkpath(home);
        set_db(std::make_unique<Database>(home + "/tocalia.db"));
        reset_config();
        const qint64 g = library::create_genre("Cumbia").id;
        library::add_artist_folders_from_parent(g, musica);
        // With videos left out, the first scan finds three songs and not four.
        get_config().set("incluir_video_al_escanear", false);
        reset_config();
        // The global database is released before the program opens the same file.
        set_db(nullptr);
    }
    QDir(musica + "/Perdido").removeRecursively();

    auto scan = [&](const QStringList& extra) {
        const auto s = ejecutar(TOCALIA_BIN, QStringList{"--escanear"} + extra, entorno_del_programa(home));
        // A missing artist folder is reported in the output but does not make the scan fail: the
        // status stays 0.
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        return QString::fromUtf8(s.out);
    };
    const QString banner = "Pluma Tono 1.2.3 - escaneo del repositorio local\n\n";
    const QString error = "  ! Carpeta no disponible: " + musica + "/Perdido\n";
    // Artists are scanned by name, not in the order their files were made above, and the codes
    // follow that order from 1000: La Sonora's song first, then the two of Los Andes. Perdido
    // gives no songs but still counts among the 3 artists.
    EXPECT_EQ(scan({}),
        banner +
            "  --- Genero: Cumbia ---\n"
            "  Escaneando La Sonora...\n"
            "  [1000] Noche de luna\n"
            "  Escaneando Los Andes...\n"
            "  [1001] Flor de la sierra\n"
            "  [1002] 02 Rio Grande\n"
            "  Escaneando Perdido...\n"
            "\n"
            "3 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n" +
            error +
            "\n"
            "Biblioteca: 1 generos, 3 artistas, 3 canciones\n");

    // The video setting is read on every run; the scan wins over the GUI flags.
    {
        set_db(std::make_unique<Database>(home + "/tocalia.db"));
        reset_config();
        get_config().set("incluir_video_al_escanear", true);
        reset_config();
        set_db(nullptr);
    }
    // Only the new song gets a line. It takes the next free code, 1003, although its artist comes
    // first, and the three stored songs keep theirs.
    EXPECT_EQ(scan({"--ventana", "--admin"}),
        banner +
            "  --- Genero: Cumbia ---\n"
            "  Escaneando La Sonora...\n"
            "  [1003] En vivo\n"
            "  Escaneando Los Andes...\n"
            "  Escaneando Perdido...\n"
            "\n"
            "1 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n" +
            error +
            "\n"
            "Biblioteca: 1 generos, 3 artistas, 4 canciones\n");
    // A further scan with nothing changed adds no song, yet the missing folder is reported again.
    EXPECT_TRUE(scan({"--admin"}).contains("\n0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n" + error));
}

TEST(CommandLine, ConsoleScanOfAFreshDataFolder)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nuevo");
    const auto s = ejecutar(TOCALIA_BIN, {"--escanear"}, entorno_del_programa(home));
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    // With no genre to list, the blank line after the banner is followed directly by the one
    // before the summary, hence three line breaks in a row.
    EXPECT_EQ(QString::fromUtf8(s.out),
        "Pluma Tono 1.2.3 - escaneo del repositorio local\n\n\n"
        "0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n\n"
        "Biblioteca: 0 generos, 0 artistas, 0 canciones\n");
    // Unlike the help, a scan creates the data folder and its database.
    EXPECT_TRUE(QFileInfo::exists(home + "/tocalia.db"));
}

// Folders and files the scan may not read. Permissions do not hold for root,
// so as root the program runs as the unprivileged user "nobody".
TEST(CommandLine, ConsoleScanRecordsUnreadableFoldersAndKeepsTheirSongs)
{
    using namespace tocalia;
    QTemporaryDir tmp;
    // QTemporaryDir makes its folder accessible to its owner alone. Without read and search
    // permission for others, "nobody" could not reach anything inside it.
    ASSERT_TRUE(QFile::setPermissions(tmp.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
            QFile::ExeGroup));
    const QString home = tmp.filePath("datos");
    const QString musica = QDir(tmp.path()).canonicalPath() + "/musica";
    const QString tono = test::tono("tono.mp3", 1.0);
    test::copiar(tono, musica + "/Grupo/abierta", "a.mp3");
    test::copiar(tono, musica + "/Grupo/cerrada", "b.mp3");
    test::copiar(tono, musica + "/Sellado", "s.mp3");
    test::registrar_genero(home, QStringLiteral("Rock"), musica);
    auto scan = [&](bool unprivileged) {
        QString program = TOCALIA_BIN;
        QStringList args{"--escanear"};
        if (unprivileged && ::geteuid() == 0) {
            // The data folder passes to the unprivileged user, who has to write the database
            // there; the music keeps its owner and its permissions.
            EXPECT_EQ(ejecutar("chown", {"-R", "65534:65534", home}).code, 0);
            // The program's path goes into the arguments before the variable is given setpriv's
            // name in the next step; swapped, setpriv would be told to run itself. The "--" ends
            // setpriv's own options.
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program} + args;
            program = "setpriv";
        }
        const auto s = ejecutar(program, args, entorno_del_programa(home));
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        const QString out = QString::fromUtf8(s.out);
        // The banner is cut off, so the comparison starts at the first genre line.
        return out.mid(out.indexOf("  --- "));
    };
    // This scan runs while everything is readable, so that all three songs are stored before any
    // folder is closed.
    ASSERT_TRUE(scan(false).contains("\n3 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas\n"));

    // An empty set of permissions shuts out the owner too, so the case also holds when the tests
    // run as an ordinary user.
    const auto closed = QFileDevice::Permissions();
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(musica + "/Grupo/cerrada", closed));
    ASSERT_TRUE(QFile::setPermissions(musica + "/Sellado", closed));
    test::copiar(tono, musica + "/Grupo/abierta", "04 - c.mp3");
    // The file is closed only after it was copied, so the scan meets a new name whose contents it
    // cannot read: "04 - c.mp3" becomes "c". The final count of 2 songs is "a" and "c", since the
    // two not found are left out of it.
    ASSERT_TRUE(QFile::setPermissions(musica + "/Grupo/abierta/04 - c.mp3", closed));
    // The unreadable sub-folder's song is not listed (flagged, no error); the
    // artist folder that cannot be opened counts as unavailable; the
    // unreadable file is stored with what its name gives.
    EXPECT_EQ(scan(true),
        "  --- Genero: Rock ---\n"
        "  Escaneando Grupo...\n"
        "  [1003] c\n"
        "  Escaneando Sellado...\n"
        "\n"
        "1 nuevas, 0 actualizadas, 0 recuperadas, 2 no encontradas\n"
        "  ! Carpeta no disponible: " +
            musica +
            "/Sellado\n"
            "\n"
            "Biblioteca: 1 generos, 2 artistas, 2 canciones\n");

    for (const char* p : {"/Grupo/cerrada", "/Sellado"})
        ASSERT_TRUE(QFile::setPermissions(musica + p, open));
    // Once the folders open again, the two flagged songs are recovered instead of added as new,
    // which brings the count from 2 back to 4.
    EXPECT_TRUE(scan(false).contains("\n0 nuevas, 0 actualizadas, 2 recuperadas, 0 no encontradas\n\nBiblioteca: 1 "
                                     "generos, 2 artistas, 4 canciones\n"));
    set_db(std::make_unique<Database>(home + "/tocalia.db"));
    QStringList codes;
    // The codes show that the same rows came back: songs stored a second time would appear here
    // with further codes.
    for (const Row& r : get_db().query("SELECT code FROM songs ORDER BY code"))
        codes << r[0].toString();
    EXPECT_EQ(codes, QStringList({"1000", "1001", "1002", "1003"}));
    set_db(nullptr);
}

// A data folder or database that cannot be used: one Spanish line naming the
// problem, the file and what to do (SQLite's text only as a short detail),
// status 1, for the console scan and the kiosk start-up alike. Permissions
// do not hold for root, so those cases run as "nobody" there.
TEST(CommandLine, AnUnusableDataFolderOrDatabaseIsExplainedInOneLine)
{
    using namespace tocalia;
    QTemporaryDir tmp;
    ASSERT_TRUE(QFile::setPermissions(tmp.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
            QFile::ExeGroup));
    const bool root = ::geteuid() == 0;
    // A database of this build with a few songs, closed (its log folded in).
    const auto base = [&](const QString& home) {
        QDir().mkpath(home);
        {
            Database db(home + "/tocalia.db");
            db.execute("INSERT INTO genres(name, code) VALUES('Rock', '01')");
        }
        return home + "/tocalia.db";
    };
    const auto escribir = [](const QString& path, qint64 at, const QByteArray& bytes) {
        QFile f(path);
        // ReadWrite creates a missing file but does not empty an existing one, so the same helper
        // can write a new file or overwrite part of a database.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(at);
        f.write(bytes);
    };
    struct Caso {
        const char* nombre;
        std::function<QString(const QString&)> preparar;  // given the home, returns the file named
        QString comienzo;  // %1: the file
        // This takes effect only when the tests run as root; an ordinary user is already held by
        // the permissions.
        bool otro_usuario = false;
        // The largest size in bytes to which the child may grow a file; 0 sets no limit.
        qint64 limite_archivo = 0;
        bool intacta = false;  // the database file must come out byte for byte
        bool solo_lectura = false;  // the folder mounted read-only for the child
    };
    const Caso casos[] = {
        {"archivo en lugar de la carpeta",
            [&](const QString& home) {
                escribir(home, 0, "x");
                return home;
            },
            "En lugar de la carpeta de datos %1 hay un archivo: muevalo o borrelo, o indique otra carpeta de datos "
            "con TOCALIA_HOME."},
        {"carpeta sin permiso",
            [&](const QString& home) {
                // An ordinary user loses write permission on its own folder. As root the folder is
                // left as made, owned by root, and the child runs as "nobody".
                QDir().mkpath(home);
                if (!root)
                    QFile::setPermissions(home, QFile::ReadOwner | QFile::ExeOwner);
                return home;
            },
            "No hay permiso para usar la carpeta de datos %1: de permiso de lectura y escritura a este usuario, o "
            "indique otra carpeta de datos con TOCALIA_HOME. (detalle: ",
            true},
        {"no es una base de datos",
            [&](const QString& home) {
                QDir().mkpath(home);
                // The bytes lack the header that begins every SQLite file, so this is refused as
                // no database at all, unlike the damaged one below.
                escribir(home + "/tocalia.db", 0, QByteArray(8192, 'z'));
                return home + "/tocalia.db";
            },
            "El archivo %1 no es una base de datos de Pluma Tono: muevalo a otro lugar para empezar con una nueva, o "
            "restaure una copia. (detalle: file is not a database)"},
        {"danada",
            [&](const QString& home) {
                // The first page keeps its valid header, so the file still passes for a database
                // and fails only when a later page is read. Its size does not change.
                const QString db = base(home);
                // Every page after the first (the schema) overwritten.
                escribir(db, 4096, QByteArray(QFileInfo(db).size() - 4096, '\x5a'));
                return db;
            },
            "La base de datos %1 esta danada: restaure una copia, o muevala a otro lugar para empezar con una nueva. "
            "(detalle: "},
        {"tabla de otra forma",
            [&](const QString& home) {
                QDir().mkpath(home);
                sqlite3* db = nullptr;
                sqlite3_open((home + "/tocalia.db").toUtf8().constData(), &db);
                // The table has a name the program uses but a single column x, so the failure
                // comes from a statement that names artist_id, as the expected detail shows.
                sqlite3_exec(db, "CREATE TABLE songs(x)", nullptr, nullptr, nullptr);
                sqlite3_close(db);
                return home + "/tocalia.db";
            },
            "La base de datos %1 no tiene la forma que esta version espera: restaure una copia, o muevala a otro "
            "lugar para empezar con una nueva. (detalle: no such column: artist_id)"},
        {"version mas nueva",
            [&](const QString& home) {
                const QString db = base(home);
                {
                    // The inner block closes the database before its bytes are recorded for the
                    // later comparison.
                    Database d(db);
                    d.execute("UPDATE meta SET value = '7' WHERE key = 'schema_version'");
                }
                return db;
            },
            "La base de datos %1 es de una version mas nueva del programa (esquema 7; esta version conoce hasta el 1) "
            "y no se modifico: actualice el programa, o indique otra carpeta de datos con TOCALIA_HOME.",
            false, 0, true},
        {"disco de solo lectura", [&](const QString& home) { return QFileInfo(base(home)).path(); },
            "La carpeta de datos %1 esta en un disco de solo lectura: quite la proteccion del disco, o indique otra "
            "carpeta de datos con TOCALIA_HOME. (detalle: Read-only file system)",
            false, 0, true, true},
        {"disco lleno",
            [&](const QString& home) {
                // The folder itself is usable; the limit of 1 byte set below is what stops the
                // database from being written.
                QDir().mkpath(home);
                return home + "/tocalia.db";
            },
            "No se pudo leer o escribir la base de datos %1: el disco puede estar lleno o fallando; libere espacio o "
            "revise el disco y vuelva a intentarlo. (detalle: ",
            false, 1},
    };
    int n = 0;
    for (const Caso& c : casos) {
        // An empty list starts the kiosk, so each case is run both ways.
        for (const QStringList& args : {QStringList{"--escanear"}, QStringList{}}) {
            SCOPED_TRACE(std::string(c.nombre) + (args.isEmpty() ? " (kiosk)" : " (escanear)"));
            // Each run gets a folder of its own, datos1, datos2 and so on, so nothing the scan
            // leaves behind can affect the kiosk's run of the same case.
            const QString home = tmp.filePath(QStringLiteral("datos%1").arg(++n));
            const QString nombrado = c.preparar(home);
            QByteArray antes;
            // The bytes are taken after the preparation and before the start, so any difference
            // later comes from the program.
            if (c.intacta) {
                QFile f(home + "/tocalia.db");
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                antes = f.readAll();
            }
            QProcess p;
            p.setProcessEnvironment(entorno_del_programa(home));
            if (c.limite_archivo > 0) {
                const qint64 limite = c.limite_archivo;
                // The modifier runs in the child between fork and exec, and both settings survive
                // the exec. With SIGXFSZ ignored, a write past the limit fails with an error that
                // the program can report; otherwise the signal would kill it.
                p.setChildProcessModifier([limite] {
                    const rlimit r{static_cast<rlim_t>(limite), static_cast<rlim_t>(limite)};
                    ::setrlimit(RLIMIT_FSIZE, &r);
                    ::signal(SIGXFSZ, SIG_IGN);
                });
            }
            if (c.otro_usuario && root)
                p.start("setpriv",
                    QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", TOCALIA_BIN} + args);
            else if (c.solo_lectura)
                // A mount namespace of its own, where the folder is a read-only
                // bind mount of itself (no privileges needed beyond user namespaces).
                p.start("unshare",
                    QStringList{"--user", "--map-root-user", "--mount", "--", "sh", "-c",
                        "d=$1; shift; mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\" && exec \"$@\"",
                        "sh", home, TOCALIA_BIN} +
                        args);
            else
                p.start(TOCALIA_BIN, args);
            // The kiosk has to end by itself too; one that stayed open would fail here after a
            // minute.
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1);
            const QString err = QString::fromUtf8(p.readAllStandardError());
            // The output ends in a line break, so the last field is empty and the one before it is
            // the last line: "aviso\nLa base...\n" splits into "aviso", "La base..." and "", and
            // -2 picks the second.
            const QString linea = err.section('\n', -2, -2);  // the last line; Qt may warn before it
            EXPECT_TRUE(linea.startsWith(c.comienzo.arg(nombrado))) << err.toStdString();
            EXPECT_LT(linea.size(), 500) << "the statement must not be shown";
            // The C++ runtime prints this word when an exception goes uncaught.
            EXPECT_FALSE(err.contains("terminate")) << err.toStdString();
            EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
            if (c.intacta) {
                QFile f(home + "/tocalia.db");
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_TRUE(f.readAll() == antes) << "the file was written to";
                // The size is also 0 when there is no log file, so both outcomes pass.
                EXPECT_EQ(QFileInfo(home + "/tocalia.db-wal").size(), 0);  // reading may open an empty log
            }
        }
    }
}

// The kiosk checks the file's integrity only once its first song has
// started; damage that start-up itself never reads is still refused then,
// with the same line and status as a check before the window.
TEST(CommandLine, TheKioskRefusesADamagedFileAfterTheFirstSongStarted)
{
    using namespace tocalia;
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("datos"));
    QDir().mkpath(home);
    const QString archivo = home + "/tocalia.db";
    qint64 pagina = 0;
    qint64 raiz = 0;
    {
        Database db(archivo);
        db.execute("INSERT INTO genres(name, code) VALUES('Rock', '01')");
        db.execute("INSERT INTO artists(genre_id, name, folder) VALUES(1, 'Ana', '/x')");
        // The song lasts a minute and is queued next, so the kiosk has something to play as soon
        // as it starts.
        db.execute("INSERT INTO songs(artist_id, code, title, duration, path) VALUES(1, '1000', 'Largo', 60, ?)",
            {test::tono(QStringLiteral("largo.mp3"), 60.0)});
        db.execute("INSERT INTO queue(song_id, seq) VALUES(1, 1)");
        db.execute("INSERT INTO settings(key, value) VALUES('musica_ambiental', '0')");
        // A ledger of many pages that nothing at start-up reads.
        std::vector<Params> filas;
        for (int i = 0; i < 3000; ++i)
            filas.push_back({i, i, QStringLiteral("una razon bastante larga para ocupar paginas %1").arg(i)});
        db.executemany("INSERT INTO credit_log(delta, balance, reason) VALUES(?, ?, ?)", filas);
        pagina = db.scalar("PRAGMA page_size").toLongLong();
        // The table's root page is where any read of it begins, so damaging that one page is
        // enough to be found by a full check.
        raiz = db.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'credit_log'").toLongLong();
        // The checkpoint moves every page from the log into the main file and empties the log.
        // Otherwise the overwritten page might not be the current one, and an intact copy in the
        // log could hide the damage.
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    {
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1: with pages of 4096 bytes, root page 9 would start at 8
        // * 4096 = 32768.
        ASSERT_TRUE(f.seek((raiz - 1) * pagina));
        f.write(QByteArray(static_cast<int>(pagina), '\x5a'));
    }
    // Without --escanear this is the kiosk, in a window; it must end by itself within the minute
    // allowed.
    const auto s = ejecutar(TOCALIA_BIN, {QStringLiteral("--ventana")}, entorno_del_programa(home), 60000);
    EXPECT_EQ(s.code, 1);
    const QString err = QString::fromUtf8(s.err);
    // Qt may warn after it, while the window closes.
    EXPECT_TRUE(err.contains(
        QStringLiteral("\nLa base de datos %1 esta danada: restaure una copia, o muevala a otro lugar para empezar con "
                       "una nueva. (detalle: ")
            .arg(archivo)))
        << err.toStdString();
    // The file is still damaged, but counting the plays does not touch the ledger's page, so the
    // query works.
    Database despues(archivo);
    EXPECT_EQ(despues.scalar("SELECT COUNT(*) FROM plays").toInt(), 1) << "the first song started before the check";
}
