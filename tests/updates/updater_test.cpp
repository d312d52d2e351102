#include "tocalia/updates/updater.h"

#include "support/catalogo_sql.h"

#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/pki.h"
#include "support/servidor_http.h"
#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/updates/updater_detalle.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

namespace tocalia {
namespace {

using paths::Plataforma;
using namespace updater;
using test::esperar_hasta;
using test::hacer_zip;
using test::Ruta;
using test::ServidorHttp;

// --- helpers ----------------------------------------------------------------

QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void escribir(const QString& ruta, const QByteArray& datos)
{
    QDir().mkpath(QFileInfo(ruta).path());
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(datos);
}

QString sha256_de(const QString& ruta)
{
    return QString::fromLatin1(QCryptographicHash::hash(leer(ruta), QCryptographicHash::Sha256).toHex());
}

QByteArray azar(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator r(n);
    for (char& c : b)
        c = static_cast<char>(r.bounded(256));
    return b;
}

// A valid package: the executable under one top folder, and enough
// incompressible data for a download to take several blocks.
QString paquete_valido(const QString& ruta, int relleno = 1 << 20)
{
    hacer_zip(ruta,
        {{QStringLiteral("PlumaTono-1.2.4/"), {}}, {QStringLiteral("PlumaTono-1.2.4/PlumaTono"), "#!/bin/sh\n", 0755},
            {QStringLiteral("PlumaTono-1.2.4/datos.bin"), azar(relleno)}});
    return ruta;
}

// A plain value assigned in a generated POSIX script (NAME='value').
QString valor_de(const QString& script, const char* nombre)
{
    for (const QString& l : QString::fromUtf8(leer(script)).split('\n'))
        if (l.startsWith(QLatin1String(nombre) + "='"))
            return l.mid(int(strlen(nombre)) + 2).chopped(1);
    return {};
}

Actualizacion anuncio(const QString& url, const QString& sha, const QString& version = QStringLiteral("1.2.4"))
{
    Actualizacion a;
    a.version = version;
    a.url = url;
    a.sha256 = sha;
    return a;
}

QVariantMap como_dict(const Actualizacion& a)
{
    return {
        {QStringLiteral("version"), a.version}, {QStringLiteral("url"), a.url}, {QStringLiteral("sha256"), a.sha256}};
}

class UpdaterTest : public test::DataFolderTest {
protected:
    void TearDown() override
    {
        certificados::usar_paquete(QString());
        test::DataFolderTest::TearDown();
    }
    QString paquetes() const { return home() + QStringLiteral("/actualizaciones"); }
    QStringList archivos_en_paquetes() const { return QDir(paquetes()).entryList(QDir::Files | QDir::Hidden); }
    // Runs the download to its end, sampling its progress meanwhile.
    void descargar(Descarga& d, QList<int>* progreso = nullptr, int ms = 30000)
    {
        d.arrancar();
        const bool fin = esperar_hasta(
            [&] {
                const int p = d.porcentaje();
                if (progreso && (progreso->isEmpty() || progreso->last() != p))
                    *progreso << p;
                return d.terminada();
            },
            ms);
        ASSERT_TRUE(fin) << "the download did not end";
        d.esperar();
    }
    QTemporaryDir tmp_;
};

// --- announcements and versions -----------------------------------------------

TEST(Actualizacion, DesdeDictExigeLosMiembrosYLaReglaDeLaVersion)
{
    const QVariantMap bueno = {{"version", "1.2.4"}, {"url", "https://x.example/p.zip"}, {"sha256", "AbC0"}};
    auto con = [&](const QString& k, const QVariant& v) {
        QVariantMap m = bueno;
        m[k] = v;
        return m;
    };
    auto sin = [&](const QString& k) {
        QVariantMap m = bueno;
        m.remove(k);
        return m;
    };
    const struct {
        const char* caso;
        QVariantMap datos;
        bool valido;
    } casos[] = {
        {"completo", bueno, true},
        {"vacio", {}, false},
        {"sin sha256", sin("sha256"), false},
        {"sin url", sin("url"), false},
        {"sin version", sin("version"), false},
        {"version vacia", con("version", ""), false},
        {"version nula", con("version", QVariant()), false},
        {"version con barra", con("version", "1.2/4"), false},
        {"version con blanco", con("version", "1.2 4"), false},
        {"version con comilla", con("version", "1.2'4"), false},
        {"version con letra no ascii", con("version", QString::fromUtf8("1.2\u00f1")), false},
        {"version con - _ +", con("version", "1.3.0-rc_1+b2"), true},
        {"version numerica", con("version", 2.5), true},
        {"url de fichero", con("url", "file:///etc/passwd"), false},
        {"url http", con("url", "HTTP://x/p.zip"), true},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Actualizacion::desde_dict(c.datos).has_value(), c.valido) << c.caso;

    const auto a = Actualizacion::desde_dict(con("version", 2.5));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, "2.5");
    EXPECT_EQ(a->sha256, "AbC0");
    EXPECT_EQ(a->tamano, 0);
    EXPECT_EQ(a->notas, "");
    EXPECT_FALSE(a->obligatoria);
}

TEST(Actualizacion, MiembrosOpcionales)
{
    const QVariantMap base = {{"version", "1.2.4"}, {"url", "https://x/p.zip"}, {"sha256", "ab"}};
    const struct {
        QVariant tamano;
        qint64 esperado;
    } tamanos[] = {{QVariant(), 0}, {0, 0}, {"abc", 0}, {QVariantList{1}, 0}, {-5, 0}, {1234, 1234}, {1234.0, 1234},
        {"2048", 2048}, {true, 0}};
    for (const auto& t : tamanos) {
        QVariantMap m = base;
        m["tamano"] = t.tamano;
        EXPECT_EQ(Actualizacion::desde_dict(m)->tamano, t.esperado) << t.tamano.toString().toStdString();
    }
    const QJsonObject json = QJsonDocument::fromJson(R"({"version": "1.3", "url": "http://h/p.zip",
        "sha256": "ff", "tamano": 99, "notas": "Arreglos", "obligatoria": true})")
                                 .object();
    const auto a = Actualizacion::desde_dict(json);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tamano, 99);
    EXPECT_EQ(a->notas, "Arreglos");
    EXPECT_TRUE(a->obligatoria);
    QVariantMap nulas = base;
    nulas["notas"] = QVariant();
    nulas["obligatoria"] = QVariant();
    EXPECT_EQ(Actualizacion::desde_dict(nulas)->notas, "");
    EXPECT_FALSE(Actualizacion::desde_dict(nulas)->obligatoria);
}

TEST(Version, ClaveYComparacion)
{
    using K = std::vector<quint64>;
    const struct {
        const char* version;
        K clave;
    } claves[] = {
        {"1.2.3", {1, 2, 3}},
        {"1.2.3-beta", {1, 2, 3}},
        {"1.2rc3", {1, 23, 0}},
        {"1.2.3.0", {1, 2, 3, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {" 2 ", {2, 0, 0}},
        {"", {0, 0, 0}},
        {"v1..x", {1, 0, 0}},
        {"1.99999999999999999999999", {1, std::numeric_limits<quint64>::max(), 0}},
    };
    for (const auto& c : claves)
        EXPECT_EQ(clave_version(QString::fromLatin1(c.version)), c.clave) << c.version;

    const struct {
        const char* candidata;
        const char* actual;
        bool posterior;
    } pares[] = {
        {"1.10.2", "1.9", true},
        {"1.9", "1.10.2", false},
        {"1.2.3.0", "1.2.3", true},
        {"1.2.3", "1.2.3", false},
        {"1.2.3-beta", "1.2.3", false},
        {"1.2.4", "1.2.3", true},
        {"2", "1.99.99", true},
    };
    for (const auto& p : pares)
        EXPECT_EQ(version_es_posterior(QString::fromLatin1(p.candidata), QString::fromLatin1(p.actual)), p.posterior)
            << p.candidata << " vs " << p.actual;
    EXPECT_FALSE(version_es_posterior(QStringLiteral("1.2.3")));  // the program's own
    EXPECT_TRUE(version_es_posterior(QStringLiteral("1.2.4")));
}

TEST(Franja, EnFranja)
{
    const struct {
        int desde, hasta, hora, minuto;
        bool dentro;
    } casos[] = {
        {3, 6, 3, 0, true},
        {3, 6, 5, 59, true},
        {3, 6, 6, 0, false},
        {3, 6, 2, 59, false},
        {22, 2, 23, 0, true},
        {22, 2, 1, 0, true},
        {22, 2, 22, 0, true},
        {22, 2, 2, 0, false},
        {22, 2, 21, 59, false},
        {4, 4, 4, 0, false},
        {4, 4, 12, 0, false},
        {0, 23, 23, 30, false},
    };
    for (const auto& c : casos) {
        const QDateTime m(QDate(2026, 5, 1), QTime(c.hora, c.minuto));
        EXPECT_EQ(en_franja(c.desde, c.hasta, m), c.dentro) << c.desde << "-" << c.hasta << " a las " << c.hora;
    }
}

// --- folders, the packaged program, write test ----------------------------------

TEST_F(UpdaterTest, CarpetasYPermisoDeEscritura)
{
    EXPECT_EQ(carpeta_actualizaciones(), paquetes());
    EXPECT_TRUE(QFileInfo(paquetes()).isDir());
    EXPECT_EQ(ruta_paquete(QStringLiteral("1.3.0")), paquetes() + QStringLiteral("/PlumaTono-1.3.0.zip"));

    EXPECT_TRUE(hay_permiso_de_escritura(tmp_.path()));
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral(".permiso_escritura"))));
    EXPECT_FALSE(hay_permiso_de_escritura(tmp_.filePath(QStringLiteral("no-existe"))));
    // A folder that is a file.
    escribir(tmp_.filePath(QStringLiteral("archivo")), "x");
    EXPECT_FALSE(hay_permiso_de_escritura(tmp_.filePath(QStringLiteral("archivo"))));

    const struct {
        const char* ruta;
        Plataforma plataforma;
        bool del_paquete;
    } nombres[] = {
        {"/opt/PlumaTono-1.2.3/PlumaTono", Plataforma::Linux, true},
        {"/opt/x/plumatono", Plataforma::Linux, false},
        {"/build/src/tocalia", Plataforma::Linux, false},
        {"C:/Programas/PlumaTono/PlumaTono.exe", Plataforma::Windows, true},
        {"C:/Programas/PlumaTono/PLUMATONO.EXE", Plataforma::Windows, true},
        {"C:/build/tocalia.exe", Plataforma::Windows, false},
    };
    for (const auto& n : nombres)
        EXPECT_EQ(es_ejecutable_del_paquete(QString::fromLatin1(n.ruta), n.plataforma), n.del_paquete) << n.ruta;
}

// Run as itself (a build tree) and again as a copy named like the packaged
// program, which then takes its own folder as the install folder.
TEST(UpdaterCongelado, SegunElEjecutableQueCorre)
{
    const QString yo = QCoreApplication::applicationFilePath();
    if (QFileInfo(yo).fileName() == QLatin1String(EJECUTABLE)) {
        EXPECT_TRUE(es_ejecutable_congelado());
        EXPECT_EQ(carpeta_instalacion(), QCoreApplication::applicationDirPath());
        EXPECT_EQ(Instalacion::actual().ejecutable, yo);
        return;
    }
    EXPECT_FALSE(es_ejecutable_congelado());
    EXPECT_EQ(QDir(carpeta_instalacion()), QDir(QStringLiteral(TOCALIA_SOURCE_DIR)));
    EXPECT_FALSE(Instalacion::actual().congelado);

    QTemporaryDir dir;
    const QString copia = dir.filePath(QLatin1String(EJECUTABLE));
    ASSERT_TRUE(QFile::copy(yo, copia));
    const test::Salida s = test::ejecutar(copia, {QStringLiteral("--gtest_filter=UpdaterCongelado.*")});
    EXPECT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();
    EXPECT_TRUE(s.out.contains("[  PASSED  ] 1 test")) << s.out.toStdString();
}

// --- verification ------------------------------------------------------------

TEST_F(UpdaterTest, VerificarCadaFalloConSuTexto)
{
    const QString ok = paquete_valido(tmp_.filePath(QStringLiteral("ok.zip")), 1000);
    const QString no_zip = tmp_.filePath(QStringLiteral("no.zip"));
    escribir(no_zip, "esto no es un zip\n");
    const QString vacio = tmp_.filePath(QStringLiteral("vacio.zip"));
    escribir(vacio, "");
    const QString sin_exe = tmp_.filePath(QStringLiteral("sin.zip"));
    hacer_zip(sin_exe,
        {{QStringLiteral("PlumaTono.txt"), "x"}, {QStringLiteral("bin/PlumaTonoX"), "x"},
            {QStringLiteral("PlumaTono/"), {}}});
    const QString windows = tmp_.filePath(QStringLiteral("win.zip"));
    hacer_zip(windows, {{QStringLiteral("PlumaTono/PLUMATONO.EXE"), "MZ"}});

    // A damaged member: its stored bytes changed after the CRC was written.
    const QString danado = tmp_.filePath(QStringLiteral("danado.zip"));
    hacer_zip(danado, {{QStringLiteral("leeme.txt"), "sano"}, {QStringLiteral("PlumaTono"), "CONTENIDO-ORIGINAL"}});
    QByteArray bytes = leer(danado);
    const int pos = bytes.indexOf("CONTENIDO-ORIGINAL");
    ASSERT_GE(pos, 0);
    bytes[pos] = 'X';
    escribir(danado, bytes);

    const struct {
        const char* caso;
        QString paquete;
        QString sha;
        Plataforma plataforma;
        QString error;
    } casos[] = {
        {"valido", ok, sha256_de(ok), Plataforma::Linux, ""},
        {"firma en mayusculas y con blancos", ok, "  " + sha256_de(ok).toUpper() + "\n", Plataforma::Linux, ""},
        {"otra firma", ok, QString(64, QLatin1Char('0')), Plataforma::Linux,
            "El paquete descargado no coincide con su firma"},
        {"no es zip", no_zip, sha256_de(no_zip), Plataforma::Linux,
            "El paquete no es un ZIP valido: Not a zip archive"},
        {"miembro danado", danado, sha256_de(danado), Plataforma::Linux, "El paquete esta danado"},
        {"sin ejecutable", sin_exe, sha256_de(sin_exe), Plataforma::Linux, "El paquete no contiene el ejecutable"},
        {"linux sin exe en windows", ok, sha256_de(ok), Plataforma::Windows, "El paquete no contiene el ejecutable"},
        {"exe en windows", windows, sha256_de(windows), Plataforma::Windows, ""},
        {"exe no vale en linux", windows, sha256_de(windows), Plataforma::Linux,
            "El paquete no contiene el ejecutable"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(verificar(c.paquete, c.sha, c.plataforma), c.error) << c.caso;
    EXPECT_TRUE(verificar(vacio, sha256_de(vacio)).startsWith("El paquete no es un ZIP valido: "));
}

// --- downloads ---------------------------------------------------------------

TEST_F(UpdaterTest, DescargaConYSinLargoYConRedireccion)
{
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")));
    const QByteArray cuerpo = leer(zip);
    ServidorHttp srv;
    srv.rutas["/con-largo.zip"] = Ruta{.cuerpo = cuerpo};
    srv.rutas["/sin-largo.zip"] = Ruta{.cuerpo = cuerpo, .con_largo = false};
    srv.rutas["/viejo"] = Ruta{.estado = 302, .ubicacion = "/con-largo.zip"};

    {
        QList<int> progreso;
        Descarga d(anuncio(srv.url("/con-largo.zip"), sha256_de(zip)));
        descargar(d, &progreso);
        EXPECT_EQ(d.error(), "");
        EXPECT_EQ(d.porcentaje(), 100);
        EXPECT_EQ(leer(d.destino()), cuerpo);
        EXPECT_EQ(archivos_en_paquetes(), QStringList{"PlumaTono-1.2.4.zip"});
        // Progress climbs through intermediate values and is capped at 99
        // until the file is complete.
        EXPECT_TRUE(std::is_sorted(progreso.begin(), progreso.end()));
        EXPECT_TRUE(std::any_of(progreso.begin(), progreso.end(), [](int p) { return p > 0 && p < 100; }))
            << progreso.size() << " samples";
        EXPECT_EQ(srv.agentes.value(0), "PlumaTono/1.2.3");
    }
    QFile::remove(ruta_paquete(QStringLiteral("1.2.4")));
    {
        QList<int> progreso;
        Descarga d(anuncio(srv.url("/sin-largo.zip"), sha256_de(zip)));
        descargar(d, &progreso);
        EXPECT_EQ(d.error(), "");
        // No total known: 0 until the end, then 100.
        for (int p : progreso)
            EXPECT_TRUE(p == 0 || p == 100) << p;
        EXPECT_EQ(d.porcentaje(), 100);
        EXPECT_EQ(leer(d.destino()), cuerpo);
    }
    QFile::remove(ruta_paquete(QStringLiteral("1.2.4")));
    {
        // No Content-Length, but the announced size gives the total.
        QList<int> progreso;
        Actualizacion a = anuncio(srv.url("/sin-largo.zip"), sha256_de(zip));
        a.tamano = cuerpo.size();
        Descarga d(a);
        descargar(d, &progreso);
        EXPECT_EQ(d.error().toStdString(), "");
        EXPECT_TRUE(std::any_of(progreso.begin(), progreso.end(), [](int p) { return p > 0 && p < 100; }));
    }
    QFile::remove(ruta_paquete(QStringLiteral("1.2.4")));
    {
        Descarga d(anuncio(srv.url("/viejo"), sha256_de(zip)));
        descargar(d);
        EXPECT_EQ(d.error(), "");
        EXPECT_EQ(srv.pedidas.mid(srv.pedidas.size() - 2), (QStringList{"/viejo", "/con-largo.zip"}));
        EXPECT_EQ(leer(d.destino()), cuerpo);
    }
}

TEST_F(UpdaterTest, DescargaFallidaNoDejaPaquete)
{
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")), 1000);
    const QString texto = tmp_.filePath(QStringLiteral("t.txt"));
    escribir(texto, "hola");
    const QString sin_exe = tmp_.filePath(QStringLiteral("s.zip"));
    hacer_zip(sin_exe, {{QStringLiteral("otro"), "x"}});
    const QString danado = tmp_.filePath(QStringLiteral("d.zip"));
    hacer_zip(danado, {{QStringLiteral("PlumaTono"), "CONTENIDO-ORIGINAL"}});
    QByteArray bytes = leer(danado);
    bytes[bytes.indexOf("CONTENIDO-ORIGINAL") + 3] = 'x';
    escribir(danado, bytes);

    ServidorHttp srv;
    srv.rutas["/texto"] = Ruta{.cuerpo = leer(texto)};
    srv.rutas["/sin-exe"] = Ruta{.cuerpo = leer(sin_exe)};
    srv.rutas["/danado"] = Ruta{.cuerpo = bytes};
    srv.rutas["/bueno"] = Ruta{.cuerpo = leer(zip)};
    srv.rutas["/cuelga"] = Ruta{.colgar = true};
    srv.rutas["/se-para"] = Ruta{.cuerpo = leer(zip), .cortar_tras = 100};
    srv.rutas["/error"] = Ruta{.estado = 500, .cuerpo = "mal"};

    const struct {
        const char* caso;
        QString camino;
        QString sha;
        QString error;  // prefix
    } casos[] = {
        {"404", "/no-hay", sha256_de(zip), "el servidor respondio 404"},
        {"500", "/error", sha256_de(zip), "el servidor respondio 500"},
        {"otra firma", "/bueno", sha256_de(texto), "El paquete descargado no coincide con su firma"},
        {"no es zip", "/texto", sha256_de(texto), "El paquete no es un ZIP valido: Not a zip archive"},
        {"sin ejecutable", "/sin-exe", sha256_de(sin_exe), "El paquete no contiene el ejecutable"},
        {"miembro danado", "/danado", sha256_de(danado), "El paquete esta danado"},
        {"servidor mudo", "/cuelga", sha256_de(zip), "el servidor no respondio en 0.4 s"},
        {"servidor que se para", "/se-para", sha256_de(zip), "el servidor no respondio en 0.4 s"},
    };
    for (const auto& c : casos) {
        Descarga d(anuncio(srv.url(c.camino), c.sha));
        d.usar_tiempo_espera(400);
        descargar(d);
        EXPECT_TRUE(d.error().startsWith(c.error)) << c.caso << ": " << d.error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(d.destino())) << c.caso;
        // No partial file either, not even an empty one.
        EXPECT_TRUE(archivos_en_paquetes().isEmpty())
            << c.caso << ": " << archivos_en_paquetes().join(' ').toStdString();
        // Only the package's own faults are worth remembering.
        EXPECT_EQ(d.rechazada(), c.error.startsWith("El paquete")) << c.caso;
    }

    // Nobody listening.
    Descarga d(anuncio(QStringLiteral("http://127.0.0.1:%1/p.zip").arg(test::puerto_cerrado()), sha256_de(zip)));
    descargar(d);
    EXPECT_FALSE(d.error().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(d.destino()));
}

TEST_F(UpdaterTest, UnPaqueteDemasiadoGrandeSeRechazaAntesDeEscribirlo)
{
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")));
    const QByteArray cuerpo = leer(zip);
    ServidorHttp srv;
    srv.rutas["/con-largo"] = Ruta{.cuerpo = cuerpo};
    srv.rutas["/sin-largo"] = Ruta{.cuerpo = cuerpo, .con_largo = false};

    const qint64 limite = updater::MB;  // the package is a little over
    const qint64 todo_el_disco = qint64(1) << 50;
    const QString limite_texto = QStringLiteral("El paquete pasa del limite de 1 MB");
    const struct {
        const char* caso;
        const char* camino;
        qint64 tamano_anunciado;
        qint64 margen;
        QString error;
        bool rechazada;
        bool sin_pedir;  // refused on the announcement alone
    } casos[] = {
        {"anunciado mayor", "/con-largo", 2 << 20, 0, limite_texto, true, true},
        {"Content-Length mayor", "/con-largo", 0, 0, limite_texto, true, false},
        {"cuerpo sin largo que pasa", "/sin-largo", 0, 0, limite_texto, true, false},
        {"anunciado sin sitio", "/con-largo", 2 << 20, todo_el_disco, "No hay espacio en el disco para el paquete",
            false, true},
        {"Content-Length sin sitio", "/con-largo", 0, todo_el_disco, "No hay espacio en el disco para el paquete",
            false, false},
    };
    for (const auto& c : casos) {
        const qsizetype pedidas = srv.pedidas.size();
        Actualizacion a = anuncio(srv.url(c.camino), sha256_de(zip));
        a.tamano = c.tamano_anunciado;
        Descarga d(a);
        d.usar_limite(c.margen ? qint64(1) << 40 : limite);
        d.usar_margen_libre(c.margen);
        QList<int> progreso;
        descargar(d, &progreso);
        EXPECT_TRUE(d.error().startsWith(c.error)) << c.caso << ": " << d.error().toStdString();
        EXPECT_EQ(d.rechazada(), c.rechazada) << c.caso;
        EXPECT_TRUE(archivos_en_paquetes().isEmpty())
            << c.caso << ": " << archivos_en_paquetes().join(' ').toStdString();
        EXPECT_EQ(srv.pedidas.size() == pedidas, c.sin_pedir) << c.caso;
        if (std::string(c.caso) == "Content-Length mayor") {
            EXPECT_EQ(progreso.last(), 0) << "a block was written";
        }
    }
}

TEST_F(UpdaterTest, CancelarBorraLoDescargado)
{
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")));
    ServidorHttp srv;
    srv.rutas["/lento"] = Ruta{.cuerpo = leer(zip), .cortar_tras = 300000};
    Descarga d(anuncio(srv.url("/lento"), sha256_de(zip)));
    d.arrancar();
    const QString parcial = paquetes() + QStringLiteral("/PlumaTono-1.2.4.parcial");
    ASSERT_TRUE(esperar_hasta([&] { return QFileInfo(parcial).size() > 0; }, 20000));
    EXPECT_FALSE(d.terminada());
    d.cancelar();
    ASSERT_TRUE(esperar_hasta([&] { return d.terminada(); }, 5000));
    EXPECT_EQ(d.error(), "descarga cancelada");
    EXPECT_TRUE(archivos_en_paquetes().isEmpty()) << archivos_en_paquetes().join(' ').toStdString();
}

TEST_F(UpdaterTest, PaqueteYaPresenteSinRedYCorruptoSeBajaDeNuevo)
{
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")), 1000);
    ServidorHttp srv;
    srv.rutas["/p.zip"] = Ruta{.cuerpo = leer(zip)};
    const QString destino = ruta_paquete(QStringLiteral("1.2.4"));

    // Intact: ready without asking anyone (the address would refuse).
    QFile::copy(zip, destino);
    {
        Descarga d(anuncio(QStringLiteral("http://127.0.0.1:%1/p.zip").arg(test::puerto_cerrado()), sha256_de(zip)));
        descargar(d);
        EXPECT_EQ(d.error(), "");
        EXPECT_EQ(d.porcentaje(), 100);
    }
    // Corrupt: deleted and fetched again.
    escribir(destino, "basura");
    {
        Descarga d(anuncio(srv.url("/p.zip"), sha256_de(zip)));
        descargar(d);
        EXPECT_EQ(d.error(), "");
        EXPECT_EQ(srv.pedidas, QStringList{"/p.zip"});
        EXPECT_EQ(leer(destino), leer(zip));
    }
}

TEST_F(UpdaterTest, AlTerminarCorreEnElHiloDeLaDescargaConElEstadoYaPublicado)
{
    ServidorHttp srv;
    Descarga d(anuncio(srv.url("/no-hay"), QStringLiteral("ab")));
    std::atomic<bool> llamado{false};
    QThread* hilo = nullptr;
    QString nombre;
    bool terminada = false;
    QString error;
    d.arrancar([&](Descarga& x) {
        hilo = QThread::currentThread();
        nombre = hilo->objectName();
        terminada = x.terminada();
        error = x.error();
        llamado = true;
    });
    ASSERT_TRUE(esperar_hasta([&] { return llamado.load(); }, 20000));
    d.esperar();
    EXPECT_NE(hilo, QThread::currentThread());
    EXPECT_EQ(nombre, "descarga-actualizacion");
    EXPECT_TRUE(terminada);
    EXPECT_TRUE(error.startsWith("el servidor respondio 404"));
}

TEST_F(UpdaterTest, HttpsConLaRaizDePruebaYNuncaSinVerificar)
{
    QTemporaryDir certs;
    const test::Pki pki = test::crear_pki(certs.path());
    QTemporaryDir www;
    const QString zip = paquete_valido(tmp_.filePath(QStringLiteral("p.zip")));
    // s_server -HTTP sends the file as the whole response.
    escribir(www.filePath(QStringLiteral("p.zip")),
        "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(QFileInfo(zip).size()) + "\r\n\r\n" + leer(zip));
    test::ServidorOpenssl servidor(pki, {QStringLiteral("-HTTP")}, www.path());
    const QString url = QStringLiteral("https://localhost:%1/p.zip").arg(servidor.puerto());

    // With the test root in the program's own bundle it verifies.
    certificados::usar_paquete(pki.ca);
    {
        QList<int> progreso;
        Descarga d(anuncio(url, sha256_de(zip)));
        descargar(d, &progreso);
        EXPECT_EQ(d.error().toStdString(), "");
        EXPECT_EQ(leer(d.destino()), leer(zip));
        EXPECT_EQ(d.porcentaje(), 100);
    }
    QFile::remove(ruta_paquete(QStringLiteral("1.2.4")));
    // A certificate for another name is refused even with the root trusted.
    {
        Descarga d(anuncio(QStringLiteral("https://127.0.0.2:%1/p.zip").arg(servidor.puerto()), sha256_de(zip)));
        descargar(d);
        EXPECT_FALSE(d.error().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(d.destino()));
    }
    // The system roots alone do not know the test root.
    certificados::usar_paquete(QString());
    {
        Descarga d(anuncio(url, sha256_de(zip)));
        descargar(d);
        EXPECT_FALSE(d.error().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(d.destino()));
    }
}

TEST_F(UpdaterTest, LimpiarAntiguas)
{
    for (const char* n : {"PlumaTono-1.2.4.zip", "PlumaTono-1.2.5.zip", "PlumaTono-1.2.5.parcial", "notas.txt"})
        escribir(paquetes() + "/" + n, "x");
    escribir(paquetes() + "/aplicar-1.2.4/x/y", "x");
    escribir(paquetes() + "/aplicar-1.2.5/y", "x");
    auto entradas = [&] {
        QStringList l = QDir(paquetes()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        l.sort();
        return l;
    };
    limpiar_antiguas(QStringLiteral("1.2.5"));
    EXPECT_EQ(
        entradas(), (QStringList{"PlumaTono-1.2.5.parcial", "PlumaTono-1.2.5.zip", "aplicar-1.2.5", "notas.txt"}));
    limpiar_antiguas();
    EXPECT_EQ(entradas(), QStringList{"notas.txt"});
}

// --- installation ---------------------------------------------------------------

// What the fake new program writes when the script starts it: its folder,
// its session, and the descriptors it has open.
const QByteArray PROGRAMA_FALSO = "#!/bin/sh\n"
                                  "{ pwd; cut -d' ' -f6 /proc/$$/stat; ls /proc/$$/fd; } > arrancado.tmp\n"
                                  "mv arrancado.tmp arrancado\n";

class InstalacionTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        // Quotes, $, backticks and % in the path must not change what runs.
        sandbox_ = tmp_.filePath(QStringLiteral("ins tal 'a' \"b\" $(touch MAL) `touch MAL2` %PATH% ;x"));
        ASSERT_TRUE(QDir().mkpath(sandbox_));
        escribir(sandbox_ + "/viejo.txt", "de antes");
        escribir(sandbox_ + "/PlumaTono", "version vieja");
        paquete_ = tmp_.filePath(QStringLiteral("paquete.zip"));
        hacer_zip(paquete_,
            {{QStringLiteral("PlumaTono-1.2.4/PlumaTono"), PROGRAMA_FALSO, 0644},
                {QStringLiteral("PlumaTono-1.2.4/lib/datos.txt"), "nuevos"}});
    }
    void TearDown() override
    {
        if (en_marcha_.state() != QProcess::NotRunning) {
            en_marcha_.kill();
            en_marcha_.waitForFinished();
        }
        UpdaterTest::TearDown();
    }
    // A stand-in for the running program that the script waits for.
    qint64 programa_en_marcha()
    {
        en_marcha_.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        EXPECT_TRUE(en_marcha_.waitForStarted());
        return en_marcha_.processId();
    }
    Instalacion instalacion(qint64 pid, int intentos = 60) const
    {
        Instalacion i;
        i.pid = pid;
        i.destino = sandbox_;
        i.ejecutable = sandbox_ + QStringLiteral("/PlumaTono");
        i.congelado = true;
        i.intentos = intentos;
        i.plataforma = Plataforma::Linux;
        return i;
    }
    QString trabajo() const { return paquetes() + QStringLiteral("/aplicar-1.2.4"); }

    QString sandbox_;
    QString paquete_;
    QProcess en_marcha_;
};

TEST_F(InstalacionTest, ElScriptEsperaCopiaArrancaYSeBorra)
{
    // A descriptor the program holds open without close-on-exec.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(::dup2(fd, 77), 0);
    ::close(fd);

    const qint64 pid = programa_en_marcha();
    aplicar(paquete_, QStringLiteral("1.2.4"), instalacion(pid));
    const QString script = trabajo() + QStringLiteral("/actualizar.sh");
    EXPECT_TRUE(QFileInfo(script).isFile());
    EXPECT_EQ(QFileInfo(script).permissions() & 0x7077, QFileDevice::Permissions(0x7055));

    // Nothing is touched while the program runs.
    QThread::msleep(1500);
    EXPECT_EQ(leer(sandbox_ + "/PlumaTono"), "version vieja");

    en_marcha_.kill();
    en_marcha_.waitForFinished();
    const QString marca = sandbox_ + QStringLiteral("/arrancado");
    ASSERT_TRUE(esperar_hasta([&] { return QFileInfo::exists(marca); }, 15000)) << "the new program never started";
    ASSERT_TRUE(esperar_hasta([&] { return !QFileInfo::exists(trabajo()); }, 5000));

    // The top folder's contents, not the folder; old files stay.
    EXPECT_EQ(leer(sandbox_ + "/lib/datos.txt"), "nuevos");
    EXPECT_EQ(leer(sandbox_ + "/viejo.txt"), "de antes");
    EXPECT_FALSE(QFileInfo::exists(sandbox_ + "/PlumaTono-1.2.4"));
    EXPECT_TRUE(QFileInfo(sandbox_ + "/PlumaTono").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_TRUE(QFileInfo::exists(paquete_));
    // The shell ran no part of the folder's name.
    for (const QString& raiz : {tmp_.path(), sandbox_, trabajo(), paquetes()}) {
        EXPECT_FALSE(QFileInfo::exists(raiz + "/MAL"));
        EXPECT_FALSE(QFileInfo::exists(raiz + "/MAL2"));
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/MAL"));

    const QStringList lineas = QString::fromUtf8(leer(marca)).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lineas.size(), 3);
    EXPECT_EQ(lineas[0], sandbox_);
    EXPECT_NE(lineas[1].trimmed().toLongLong(), static_cast<long long>(::getsid(0))) << "own session expected";
    EXPECT_FALSE(lineas.mid(2).contains("77")) << lineas.mid(2).join(' ').toStdString();
}

TEST_F(InstalacionTest, BajoLaSesionDelKioscoElScriptCopiaPeroNoArranca)
{
    // The session that started the program starts the new one itself.
    qputenv("PLUMATONO_SESION", "1");
    aplicar(paquete_, QStringLiteral("1.2.4"), instalacion(programa_en_marcha()));
    qunsetenv("PLUMATONO_SESION");
    en_marcha_.kill();
    en_marcha_.waitForFinished();
    ASSERT_TRUE(esperar_hasta([&] { return !QFileInfo::exists(trabajo()); }, 15000));
    EXPECT_EQ(leer(sandbox_ + "/lib/datos.txt"), "nuevos");
    test::esperar(1000);
    EXPECT_FALSE(QFileInfo::exists(sandbox_ + QStringLiteral("/arrancado")));
}

TEST_F(InstalacionTest, UnProgramaQueNoTerminaHaceDesistirAlScript)
{
    const qint64 pid = programa_en_marcha();
    aplicar(paquete_, QStringLiteral("1.2.4"), instalacion(pid, 2));
    ASSERT_TRUE(esperar_hasta([&] { return !QFileInfo::exists(trabajo()); }, 10000));
    EXPECT_EQ(en_marcha_.state(), QProcess::Running);
    EXPECT_EQ(leer(sandbox_ + "/PlumaTono"), "version vieja");
    EXPECT_FALSE(QFileInfo::exists(sandbox_ + "/lib"));
    EXPECT_TRUE(QFileInfo::exists(paquete_));
}

TEST_F(InstalacionTest, LosNombresDeLosMiembrosNoSalenDeLaCarpetaDeTrabajo)
{
    const QString malo = tmp_.filePath(QStringLiteral("malo.zip"));
    hacer_zip(malo,
        {{QStringLiteral("../fuera.txt"), "1"}, {QStringLiteral("a/../../fuera2.txt"), "2"},
            {QStringLiteral("../../../../../../tmp/fuera3.txt"), "3"},
            {QStringLiteral("/") + tmp_.path() + QStringLiteral("/absoluto.txt"), "4"},
            {QStringLiteral("C:\\win\\fuera4.txt"), "5"}, {QStringLiteral("PlumaTono"), "6"}});
    const QStringList antes = QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString script = preparar_aplicacion(malo, QStringLiteral("1.2.4"), instalacion(1));
    EXPECT_EQ(QFileInfo(script).path(), trabajo());
    EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), antes);
    EXPECT_EQ(QDir(paquetes()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"aplicar-1.2.4"});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/fuera3.txt")));
    EXPECT_EQ(leer(trabajo() + "/fuera.txt"), "1");
    EXPECT_EQ(leer(trabajo() + "/a/fuera2.txt"), "2");
    EXPECT_EQ(leer(trabajo() + "/tmp/fuera3.txt"), "3");
    EXPECT_EQ(leer(trabajo() + tmp_.path() + "/absoluto.txt"), "4");
    EXPECT_EQ(leer(trabajo() + "/win/fuera4.txt"), "5");
    // Several entries: the work folder itself is the source.
    EXPECT_EQ(valor_de(script, "ORIGEN"), trabajo());

    // A version outside the character rule names no folder.
    EXPECT_THROW(preparar_aplicacion(paquete_, QStringLiteral("../x"), instalacion(1)), std::runtime_error);

    // A second preparation starts from an empty work folder.
    preparar_aplicacion(paquete_, QStringLiteral("1.2.4"), instalacion(1));
    EXPECT_FALSE(QFileInfo::exists(trabajo() + "/fuera.txt"));
}

TEST_F(InstalacionTest, UnaInstalacionFallidaNoDejaCarpetaDeTrabajo)
{
    // Unpacking fails half-way: a member cannot be written where a file
    // already took its folder's name.
    const QString choque = tmp_.filePath(QStringLiteral("choque.zip"));
    hacer_zip(choque, {{QStringLiteral("a"), "un archivo"}, {QStringLiteral("a/b"), "dentro"}});
    EXPECT_THROW(preparar_aplicacion(choque, QStringLiteral("1.2.4"), instalacion(1)), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(trabajo()));
    EXPECT_THROW(
        preparar_aplicacion(tmp_.filePath(QStringLiteral("no-hay.zip")), QStringLiteral("1.2.4"), instalacion(1)),
        std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(trabajo()));

    // The script cannot copy (its destination is under a file): it gives up
    // and takes its work folder with it; the package stays.
    Instalacion i = instalacion(programa_en_marcha());
    i.destino = sandbox_ + QStringLiteral("/viejo.txt/dentro");
    en_marcha_.kill();
    en_marcha_.waitForFinished();
    aplicar(paquete_, QStringLiteral("1.2.4"), i);
    ASSERT_TRUE(esperar_hasta([&] { return !QFileInfo::exists(trabajo()); }, 10000));
    EXPECT_EQ(leer(sandbox_ + "/PlumaTono"), "version vieja");
    EXPECT_TRUE(QFileInfo::exists(paquete_));
}

TEST(ScriptWindows, LineasYValoresCitados)
{
    Instalacion i;
    i.pid = 4321;
    i.destino = QStringLiteral("C:/Program Files/Pluma & Tono %USERNAME% ^!");
    i.ejecutable = i.destino + QStringLiteral("/PlumaTono.exe");
    i.plataforma = Plataforma::Windows;
    const QString s = texto_script(i, QStringLiteral("1.2.4"), QStringLiteral("C:/datos/aplicar-1.2.4/PlumaTono"),
        QStringLiteral("C:/datos/aplicar-1.2.4"));
    EXPECT_TRUE(s.endsWith("\r\n"));
    EXPECT_EQ(s.count("\r\n"), s.count('\n'));
    const QStringList l = s.split(QStringLiteral("\r\n"));
    const QStringList esperadas = {
        "@echo off",
        "rem Actualizador de Pluma Tono. Lo genera la propia aplicacion y se borra solo.",
        "chcp 65001 >nul",
        "echo Esperando a que la tocalia termine de cerrarse...",
        "tasklist /FI \"PID eq 4321\" | find \"4321\" >nul",
        "if %INTENTOS% GEQ 60 goto no_cerro",
        "timeout /t 1 /nobreak >nul",
        "echo Instalando la version 1.2.4...",
        "robocopy \"C:\\datos\\aplicar-1.2.4\\PlumaTono\" \"C:\\Program Files\\Pluma & Tono %%USERNAME%% ^!\" /E /IS "
        "/IT /R:3 /W:2 /NFL /NDL /NJH /NJS >nul 2>&1",
        "if errorlevel 8 goto fallo_copia",
        "echo Listo. Abriendo la tocalia...",
        "start \"\" \"C:\\Program Files\\Pluma & Tono %%USERNAME%% ^!\\PlumaTono.exe\"",
        "echo La tocalia no se cerro. Se cancela la actualizacion.",
        "echo No se pudieron copiar los archivos. Puede hacer falta ejecutar como administrador.",
        "pause",
        "rmdir /S /Q \"C:\\datos\\aplicar-1.2.4\" >nul 2>&1",
        "del \"%~f0\" >nul 2>&1",
    };
    for (const QString& e : esperadas)
        EXPECT_TRUE(l.contains(e)) << e.toStdString() << "\nin:\n" << s.toStdString();
    EXPECT_LT(l.indexOf("echo Listo. Abriendo la tocalia..."),
        l.indexOf("echo La tocalia no se cerro. Se cancela la actualizacion."));

    // The script starts whole whatever its path holds.
    EXPECT_EQ(argumentos_cmd(QStringLiteral("C:/Users/Bar (Centro)/a&b/actualizar.bat")),
        "/c \"\"C:\\Users\\Bar (Centro)\\a&b\\actualizar.bat\"\"");

    // A value cmd cannot carry is refused, not written.
    i.destino = QStringLiteral("C:/a\" & del /q C:/x");
    EXPECT_THROW(
        texto_script(i, QStringLiteral("1.2.4"), QStringLiteral("C:/o"), QStringLiteral("C:/t")), std::runtime_error);
}

// --- the engine-facing life cycle ---------------------------------------------

class ActualizadorTest : public InstalacionTest {
protected:
    void SetUp() override
    {
        InstalacionTest::SetUp();
        zip_ = paquete_;
        srv_.rutas["/p.zip"] = Ruta{.cuerpo = leer(zip_)};
        QObject::connect(
            &act_, &Actualizador::message, &act_,
            [this](const QString& t, NivelAviso n) {
                avisos_ << texto_nivel(n) + ": " + t;
                hilos_ << QThread::currentThread();
            },
            Qt::DirectConnection);
        QObject::connect(
            &act_, &Actualizador::actualizacion_lista, &act_, [this](bool) { hilos_ << QThread::currentThread(); },
            Qt::DirectConnection);
    }
    QVariantMap anuncio_de(const QString& camino, const QString& version = QStringLiteral("1.2.4")) const
    {
        return como_dict(anuncio(srv_.url(camino), sha256_de(zip_), version));
    }
    void esperar_informe(QSignalSpy& lista, int n = 1)
    {
        ASSERT_TRUE(esperar_hasta([&] { return lista.count() >= n; }, 20000));
    }

    // Install at `seguro` moments, or `forzar`.
    QString aplicar(bool forzar, bool seguro)
    {
        momento_.seguro = seguro;
        return act_.aplicar_actualizacion(forzar);
    }
    void revisar(bool seguro, const QDateTime& ahora)
    {
        momento_.seguro = seguro;
        act_.revisar_franja_actualizacion(ahora);
    }

    struct MomentoFijo : MomentoDeActualizar {
        bool seguro = true;
        bool momento_seguro_para_actualizar() const override { return seguro; }
    };

    QString zip_;
    ServidorHttp srv_;
    MomentoFijo momento_;
    Actualizador act_{momento_};
    QStringList avisos_;
    QList<QThread*> hilos_;
};

TEST_F(ActualizadorTest, AnunciosIgnoradosYDescargaInformada)
{
    QSignalSpy encontrada(&act_, &Actualizador::actualizacion_encontrada);
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    act_.al_anunciar_actualizacion({});
    act_.al_anunciar_actualizacion({{"version", "1.2.4"}, {"url", srv_.url("/p.zip")}});
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip", QStringLiteral("1.2.3")));
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip", QStringLiteral("1.0")));
    EXPECT_EQ(encontrada.count(), 0);
    EXPECT_EQ(act_.descarga(), nullptr);
    EXPECT_FALSE(act_.actualizacion());

    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    ASSERT_EQ(encontrada.count(), 1);
    EXPECT_EQ(encontrada[0][0].value<Actualizacion>().version, "1.2.4");
    ASSERT_TRUE(act_.actualizacion());
    EXPECT_EQ(act_.actualizacion()->version, "1.2.4");
    esperar_informe(lista);
    EXPECT_TRUE(lista[0][0].toBool());
    EXPECT_TRUE(act_.actualizacion_descargada());
    EXPECT_EQ(
        avisos_, (QStringList{"info: Hay una version nueva: 1.2.4", "ok: Actualizacion 1.2.4 lista para instalar"}));
    for (QThread* h : hilos_)
        EXPECT_EQ(h, QCoreApplication::instance()->thread());

    // Repeated in the next welcome: found and verified again, no new fetch.
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    esperar_informe(lista, 2);
    EXPECT_TRUE(lista[1][0].toBool());
    EXPECT_EQ(srv_.pedidas, QStringList{"/p.zip"});
}

TEST_F(ActualizadorTest, SinCarpetaDeActualizacionesSeInformaElFallo)
{
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    qputenv("TOCALIA_HOME", "/dev/null/no-se-puede");
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    ASSERT_EQ(lista.count(), 1);
    EXPECT_FALSE(lista[0][0].toBool());
    EXPECT_TRUE(avisos_.last().startsWith("error: No se pudo descargar la actualizacion: "))
        << avisos_.last().toStdString();
    EXPECT_EQ(act_.descarga(), nullptr);
}

TEST_F(ActualizadorTest, UnaDescargaEnCursoBloqueaYUnaFallidaNo)
{
    srv_.rutas["/cuelga"] = Ruta{.colgar = true};
    QSignalSpy encontrada(&act_, &Actualizador::actualizacion_encontrada);
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    act_.usar_tiempo_espera(800);
    act_.al_anunciar_actualizacion(anuncio_de("/cuelga"));
    ASSERT_TRUE(esperar_hasta([&] { return srv_.pedidas.size() == 1; }, 10000));
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip", QStringLiteral("1.2.5")));
    EXPECT_EQ(encontrada.count(), 1);
    EXPECT_EQ(act_.actualizacion()->version, "1.2.4");
    // A report that reaches a download still running (a stale post of the
    // replaced one whose address it reuses) must not call it ready.
    act_.descarga_lista(act_.descarga());
    EXPECT_EQ(lista.count(), 0);

    esperar_informe(lista);
    EXPECT_FALSE(lista[0][0].toBool());
    EXPECT_FALSE(act_.actualizacion_descargada());
    EXPECT_TRUE(avisos_.last().startsWith("error: No se pudo descargar la actualizacion: el servidor no respondio"))
        << avisos_.last().toStdString();
    EXPECT_EQ(aplicar(true, true), "Todavia no hay ninguna actualizacion descargada");

    // The same version announced again downloads again.
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    esperar_informe(lista, 2);
    EXPECT_TRUE(lista[1][0].toBool());
    EXPECT_TRUE(act_.actualizacion_descargada());
}

TEST_F(ActualizadorTest, UnAnuncioRechazadoNoSeVuelveABajarNiTrasReiniciar)
{
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    QVariantMap malo = anuncio_de("/p.zip");
    malo["sha256"] = QString(64, QLatin1Char('a'));
    act_.al_anunciar_actualizacion(malo);
    esperar_informe(lista);
    EXPECT_FALSE(lista[0][0].toBool());
    EXPECT_EQ(
        avisos_.last(), "error: No se pudo descargar la actualizacion: El paquete descargado no coincide con su firma");

    // The next welcomes repeat it: nothing is fetched or said again, also by
    // the program started anew.
    const qsizetype avisos = avisos_.size();
    act_.al_anunciar_actualizacion(malo);
    Actualizador reiniciado(momento_);
    QSignalSpy encontrada(&reiniciado, &Actualizador::actualizacion_encontrada);
    malo["sha256"] = malo["sha256"].toString().toUpper();
    reiniciado.al_anunciar_actualizacion(malo);
    QCoreApplication::processEvents();
    EXPECT_EQ(srv_.pedidas, QStringList{"/p.zip"});
    EXPECT_EQ(avisos_.size(), avisos);
    EXPECT_EQ(encontrada.count(), 0);
    EXPECT_EQ(reiniciado.descarga(), nullptr);

    // Over the operator's limit: refused on the announcement and remembered.
    get_config().set(QStringLiteral("actualizacion_max_mb"), 1);
    QVariantMap grande = anuncio_de("/p.zip", QStringLiteral("1.2.6"));
    grande["tamano"] = 3 << 20;
    act_.al_anunciar_actualizacion(grande);
    esperar_informe(lista, 2);
    EXPECT_EQ(avisos_.last(), "error: No se pudo descargar la actualizacion: El paquete pasa del limite de 1 MB");
    act_.al_anunciar_actualizacion(grande);
    QCoreApplication::processEvents();
    EXPECT_EQ(lista.count(), 2);
    EXPECT_EQ(srv_.pedidas, QStringList{"/p.zip"});

    // The same version with its right digest is a new announcement.
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    esperar_informe(lista, 3);
    EXPECT_TRUE(lista[2][0].toBool());
    EXPECT_TRUE(act_.actualizacion_descargada());
}

TEST_F(ActualizadorTest, AplicarActualizacionRechazaEnOrdenYArranca)
{
    QSignalSpy aplicandose(&act_, &Actualizador::actualizacion_aplicandose);
    EXPECT_EQ(aplicar(true, true), "Todavia no hay ninguna actualizacion descargada");
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    esperar_informe(lista);
    ASSERT_TRUE(act_.actualizacion_descargada());

    // This test program is a build tree's.
    EXPECT_EQ(aplicar(true, true),
        "Esta tocalia corre desde el codigo fuente: actualizala con git o instalando el paquete nuevo");

    const qint64 pid = programa_en_marcha();
    act_.usar_instalacion(instalacion(pid));
    EXPECT_EQ(aplicar(false, false),
        "Hay musica sonando o gente esperando en la cola. Espera a que termine o marca que quieres hacerlo de "
        "todas formas");
    Instalacion sin_permiso = instalacion(pid);
    sin_permiso.destino = tmp_.filePath(QStringLiteral("no-existe"));
    act_.usar_instalacion(sin_permiso);
    EXPECT_EQ(aplicar(true, false),
        "No hay permiso para escribir en la carpeta del programa. Abre la tocalia como administrador y vuelve a "
        "intentarlo");

    // The package vanished after verification.
    act_.usar_instalacion(instalacion(pid));
    const QString guardado = tmp_.filePath(QStringLiteral("guardado.zip"));
    ASSERT_TRUE(QFile::rename(act_.descarga()->destino(), guardado));
    EXPECT_TRUE(aplicar(true, true).startsWith("No se pudo preparar la instalacion: "));
    EXPECT_EQ(aplicandose.count(), 0);
    ASSERT_TRUE(QFile::rename(guardado, act_.descarga()->destino()));

    // Forced while music plays: the script starts and waits for the program.
    EXPECT_EQ(aplicar(true, false), "");
    EXPECT_EQ(aplicandose.count(), 1);
    en_marcha_.kill();
    en_marcha_.waitForFinished();
    ASSERT_TRUE(esperar_hasta([&] { return QFileInfo::exists(sandbox_ + "/arrancado"); }, 15000));
    EXPECT_EQ(leer(sandbox_ + "/lib/datos.txt"), "nuevos");
}

TEST_F(ActualizadorTest, LaFranjaInstalaSolaUnaVez)
{
    QSignalSpy lista(&act_, &Actualizador::actualizacion_lista);
    QSignalSpy aplicandose(&act_, &Actualizador::actualizacion_aplicandose);
    const QDateTime madrugada(QDate(2026, 5, 1), QTime(4, 0));
    const QDateTime tarde(QDate(2026, 5, 1), QTime(16, 0));

    revisar(true, madrugada);  // nothing downloaded
    act_.al_anunciar_actualizacion(anuncio_de("/p.zip"));
    esperar_informe(lista);
    const qint64 pid = programa_en_marcha();
    act_.usar_instalacion(instalacion(pid));

    revisar(false, madrugada);  // music playing
    revisar(true, tarde);  // outside the window
    get_config().set(QStringLiteral("actualizar_solo"), false);
    revisar(true, madrugada);
    EXPECT_EQ(aplicandose.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(trabajo()));

    get_config().set(QStringLiteral("actualizar_solo"), true);
    get_config().set(QStringLiteral("actualizar_desde"), 22);
    get_config().set(QStringLiteral("actualizar_hasta"), 5);
    revisar(true, madrugada);
    EXPECT_EQ(aplicandose.count(), 1);
    EXPECT_EQ(avisos_.last(), "info: Instalando la actualizacion...");
    ASSERT_TRUE(QFileInfo::exists(trabajo() + "/actualizar.sh"));

    // The next heartbeat does not start it again.
    QFile::remove(trabajo() + "/actualizar.sh");
    revisar(true, madrugada);
    EXPECT_EQ(aplicandose.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(trabajo() + "/actualizar.sh"));
}

// --- the engine's hooks ----------------------------------------------------

class EngineActualizacionTest : public ActualizadorTest {
protected:
    void SetUp() override
    {
        ActualizadorTest::SetUp();
        get_config().set(QStringLiteral("fade_ms"), 50);
        engine_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        actualizador_ = std::make_unique<Actualizador>(*engine_);
        conectar_actualizador(*engine_, *actualizador_);
        QObject::connect(
            engine_.get(), &Engine::message, engine_.get(),
            [this](const QString& t, NivelAviso n) {
                avisos_engine_ << texto_nivel(n) + ": " + t;
                hilos_ << QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    void TearDown() override
    {
        actualizador_.reset();
        engine_.reset();
        ActualizadorTest::TearDown();
    }
    Song cancion(const QString& titulo)
    {
        const qint64 genero = test::sql_genero(db(), QStringLiteral("Rock"));
        const qint64 artista = test::sql_artista(db(), genero, titulo);
        const QString path =
            test::copiar(test::tono(QStringLiteral("base.mp3"), 0.5), file(QStringLiteral("musica")), titulo + ".mp3");
        return test::sql_cancion(db(), artista, test::CancionSql{.title = titulo, .path = path});
    }
    void descargar_por_el_engine()
    {
        QSignalSpy lista(actualizador_.get(), &Actualizador::actualizacion_lista);
        actualizador_->al_anunciar_actualizacion(anuncio_de("/p.zip"));
        ASSERT_TRUE(esperar_hasta([&] { return lista.count() == 1; }, 20000));
        ASSERT_TRUE(lista[0][0].toBool());
    }

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Actualizador> actualizador_;
    QStringList avisos_engine_;
};

TEST_F(EngineActualizacionTest, ElEngineAnunciaDescargaEInformaEnElHiloDeLaInterfaz)
{
    QSignalSpy encontrada(actualizador_.get(), &Actualizador::actualizacion_encontrada);
    EXPECT_FALSE(actualizador_->actualizacion());
    EXPECT_EQ(actualizador_->descarga(), nullptr);
    EXPECT_FALSE(actualizador_->actualizacion_descargada());
    descargar_por_el_engine();
    ASSERT_EQ(encontrada.count(), 1);
    EXPECT_EQ(actualizador_->actualizacion()->version, "1.2.4");
    ASSERT_NE(actualizador_->descarga(), nullptr);
    EXPECT_TRUE(actualizador_->descarga()->terminada());
    EXPECT_TRUE(actualizador_->actualizacion_descargada());
    EXPECT_EQ(avisos_engine_,
        (QStringList{"info: Hay una version nueva: 1.2.4", "ok: Actualizacion 1.2.4 lista para instalar"}));
    for (QThread* h : hilos_)
        EXPECT_EQ(h, QCoreApplication::instance()->thread());
}

TEST_F(EngineActualizacionTest, MomentoSeguroYForzarConMusica)
{
    EXPECT_TRUE(engine_->momento_seguro_para_actualizar());
    const Song s = cancion(QStringLiteral("Sonando"));
    engine_->acreditar(10);
    ASSERT_TRUE(engine_->pedir(s));
    ASSERT_TRUE(engine_->cancion_actual());
    EXPECT_FALSE(engine_->momento_seguro_para_actualizar());

    descargar_por_el_engine();
    actualizador_->usar_instalacion(instalacion(programa_en_marcha()));
    EXPECT_EQ(actualizador_->aplicar_actualizacion(),
        "Hay musica sonando o gente esperando en la cola. Espera a que termine o marca que quieres hacerlo de "
        "todas formas");
    QSignalSpy aplicandose(actualizador_.get(), &Actualizador::actualizacion_aplicandose);
    EXPECT_EQ(actualizador_->aplicar_actualizacion(true), "");
    EXPECT_EQ(aplicandose.count(), 1);
    EXPECT_TRUE(QFileInfo::exists(trabajo() + "/actualizar.sh"));

    // Silence with a song waiting is no safe moment either.
    engine_->detener();
    ASSERT_TRUE(esperar_hasta([&] { return engine_->player()->is_idle() && !engine_->cancion_actual(); }, 5000));
    playqueue::encolar(s, false, false);
    EXPECT_FALSE(engine_->momento_seguro_para_actualizar());
}

TEST_F(EngineActualizacionTest, ElLatidoInstalaEnLaFranjaUnaSolaVez)
{
    const int hora = QTime::currentTime().hour();
    get_config().set(QStringLiteral("actualizar_desde"), hora);
    get_config().set(QStringLiteral("actualizar_hasta"), (hora + 2) % 24);
    descargar_por_el_engine();
    actualizador_->usar_instalacion(instalacion(programa_en_marcha()));
    QSignalSpy aplicandose(actualizador_.get(), &Actualizador::actualizacion_aplicandose);
    engine_->start();  // no songs: silence, so the heartbeat checks the window
    ASSERT_TRUE(esperar_hasta([&] { return aplicandose.count() == 1; }, 5000));
    EXPECT_EQ(avisos_engine_.last(), "info: Instalando la actualizacion...");
    test::esperar(3200);  // two more heartbeats
    EXPECT_EQ(aplicandose.count(), 1);
    engine_->shutdown();
}

// --- the real package of this build ------------------------------------------

TEST_F(UpdaterTest, ElPaqueteDeEsteArbolPasaLaVerificacionYSeInstala)
{
    const test::Salida s = test::ejecutar(QStringLiteral(TOCALIA_CPACK),
        {QStringLiteral("-G"), QStringLiteral("ZIP"), QStringLiteral("--config"),
            QStringLiteral(TOCALIA_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), tmp_.path()});
    ASSERT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();
    const QString zip = tmp_.filePath(QStringLiteral("PlumaTono-1.2.3.zip"));
    ASSERT_TRUE(QFileInfo::exists(zip)) << s.out.toStdString();
    EXPECT_EQ(verificar(zip, sha256_de(zip), Plataforma::Linux).toStdString(), "");

    QTemporaryDir destino;
    Instalacion i;
    i.pid = 1;
    i.destino = destino.path();
    i.ejecutable = destino.filePath(QLatin1String(EJECUTABLE));
    const QString script = preparar_aplicacion(zip, QStringLiteral("1.2.3"), i);
    const QString origen = valor_de(script, "ORIGEN");
    EXPECT_EQ(QFileInfo(origen).fileName(), "PlumaTono-1.2.3");
    EXPECT_TRUE(QFileInfo::exists(origen + QStringLiteral("/favicon.ico"))) << "the source icon sits beside it";
    const test::Salida ayuda = test::ejecutar(origen + QStringLiteral("/PlumaTono"), {QStringLiteral("--help")});
    EXPECT_EQ(ayuda.code, 0);
    EXPECT_TRUE(ayuda.out.contains("uso: tocalia")) << ayuda.out.toStdString();
}

}  // namespace
}  // namespace tocalia
