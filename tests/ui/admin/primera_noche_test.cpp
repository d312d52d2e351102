// The first night, end to end, on the real program under its own Xvfb: from
// an empty data folder the operator opens the administration with "009" and
// the factory code, creates a genre, adds a folder of artist folders made by
// ffmpeg with "Agregar TODAS las subcarpetas", and after closing the window a
// code typed on the keypad plays a new song; a second, larger folder is
// scanned in the background while music keeps playing.
//
// Every key and click is a real X event sent with xdotool. Where to click is
// read from the same window built here offscreen at the same size and size
// factor; what happened is read from the database the program writes and
// from grabs of the X screen (ffmpeg's x11grab).
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/imprimir_qt.h"
#include "support/media.h"
#include "support/programa_x.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_biblioteca.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

constexpr int ANCHO = 1366;
constexpr int ALTO = 768;
const QString ADMIN = QStringLiteral("Administracion de la tocalia");

class PrimeraNoche : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // The program chooses 1.0 itself on a 768-pixel screen; the reference
        // window built here must use the same factor and palette.
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
    }

    void arrancar()
    {
        cliente_ = p_.arrancar();
        ASSERT_FALSE(cliente_.isEmpty()) << p_.salida();
    }
    std::string salida() { return p_.salida(); }
    void teclas(const QStringList& nombres) { ASSERT_TRUE(p_.teclas(nombres)); }
    bool cerrada(const QString& nombre, int ms = 20000)
    {
        return test::esperar_hasta([&] { return x_.esperar_ventana(nombre, 1).isEmpty(); }, ms);
    }

    // "009", then the factory code in the operator dialog.
    void abrir_admin()
    {
        p_.enfocar(cliente_);
        teclas({"0", "0", "9", "Return"});
        ASSERT_TRUE(p_.clave(QStringLiteral("7264"))) << salida();
        admin_ = x_.esperar_ventana(ADMIN);
        ASSERT_FALSE(admin_.isEmpty()) << salida();
        p_.enfocar(admin_);
    }

    // The same window built here, at the size the program gives it.
    std::unique_ptr<VentanaAdmin> referencia()
    {
        if (!motor_)
            motor_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        auto w = std::make_unique<VentanaAdmin>(*motor_);
        w->resize(VentanaAdmin::geometria_para(QRect(0, 0, ANCHO, ALTO)).size());
        w->show();
        QApplication::processEvents();
        return w;
    }
    static QPoint centro_de_boton(VentanaAdmin& w, const QString& texto)
    {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == texto && b->isVisible())
                return b->mapTo(&w, b->rect().center());
        ADD_FAILURE() << "no button " << texto.toStdString();
        return {};
    }
    // A real click at a point of the administration window.
    void clic(const QPoint& p)
    {
        ASSERT_EQ(
            x_.xdotool({"mousemove", "--window", admin_, QString::number(p.x()), QString::number(p.y())}).code, 0);
        ASSERT_EQ(x_.xdotool({"click", "1"}).code, 0);
    }
    void pulsar(const QString& texto)
    {
        auto ref = referencia();
        clic(centro_de_boton(*ref, texto));
    }
    // Clicks the first genre of the tree.
    void seleccionar_primer_genero()
    {
        auto ref = referencia();
        QTreeWidget* arbol = tocalia::test::AccesoBiblioteca::arbol(*ref->biblioteca());
        ASSERT_GT(arbol->topLevelItemCount(), 0);
        const QPoint en_arbol = arbol->visualItemRect(arbol->topLevelItem(0)).center();
        clic(arbol->viewport()->mapTo(ref.get(), en_arbol));
    }
    // The tree's visible rows on screen, as the reference places them.
    QRect area_del_arbol()
    {
        auto ref = referencia();
        QWidget* vp = tocalia::test::AccesoBiblioteca::arbol(*ref->biblioteca())->viewport();
        const QRect en_ventana(vp->mapTo(ref.get(), QPoint(0, 0)), vp->size());
        const QString geo = QString::fromLatin1(x_.xdotool({"getwindowgeometry", admin_}).out);
        const auto m = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geo);
        return en_ventana.translated(m.captured(1).toInt(), m.captured(2).toInt());
    }
    // Types the folder into Qt's file dialog and accepts it.
    void elegir_carpeta(const QString& titulo, const QString& carpeta)
    {
        const QString dialogo = x_.esperar_ventana(titulo);
        ASSERT_FALSE(dialogo.isEmpty()) << salida();
        p_.enfocar(dialogo);
        ASSERT_TRUE(p_.escribir(carpeta));
        for (int i = 0; i < 3 && !x_.esperar_ventana(titulo, 1).isEmpty(); ++i) {
            teclas({"Return"});  // the first one may only close the completer
            test::esperar(500);
        }
        ASSERT_TRUE(cerrada(titulo));
    }

    QImage captura()
    {
        const QString png = file(QStringLiteral("pantalla.png"));
        const test::Salida s = test::ejecutar(QStringLiteral("ffmpeg"),
            {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(ANCHO).arg(ALTO),
                "-i", x_.display(), "-frames:v", "1", png},
            x_.entorno());
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        return QImage(png);
    }
    // Pixel rows of the area that hold something besides the background
    // (text of tree rows).
    static int filas_con_texto(const QImage& img, const QRect& area)
    {
        const QRgb fondo = img.pixel(area.right() - 2, area.bottom() - 2);
        int filas = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int distintos = 0;
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb c = img.pixel(x, y);
                distintos += std::abs(qGray(c) - qGray(fondo)) > 60;
            }
            filas += distintos > 3;
        }
        return filas;
    }

    int canciones() { return db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(); }
    int reproducciones() { return db().scalar(QStringLiteral("SELECT COUNT(*) FROM plays")).toInt(); }
    int reproducciones(qint64 song_id)
    {
        return db().scalar(QStringLiteral("SELECT COUNT(*) FROM plays WHERE song_id = ?"), {song_id}).toInt();
    }

    test::ProgramaEnX p_{QStringLiteral("%1x%2x24").arg(ANCHO).arg(ALTO)};
    test::ServidorX& x_ = p_.x();
    QString cliente_;
    QString admin_;
    std::unique_ptr<Engine> motor_;
};

TEST_F(PrimeraNoche, FromAnEmptyFolderToASongPlayedByItsCode)
{
    // Tonight's music: two artist folders, then a large shelf of 40 more,
    // hard links to one short tone made by ffmpeg (the scan reads each as a
    // file of its own). The shelf is large so that its scan lasts several
    // songs even on a fast machine.
    const QString primera = file(QStringLiteral("musica/primera"));
    for (const char* artista : {"Ana", "Beto"}) {
        const QString t =
            QString::fromLatin1(artista) == QStringLiteral("Ana") ? QStringLiteral("Alba") : QStringLiteral("Brisa");
        test::copiar(test::tono(t + QStringLiteral(".mp3"), 1.0, {t, QString::fromLatin1(artista), {}, {}}),
            primera + QLatin1Char('/') + QString::fromLatin1(artista), t + QStringLiteral(".mp3"));
    }
    const QString estante = file(QStringLiteral("musica/estante"));
    const QString fuente = test::tono(QStringLiteral("primera_noche.mp3"), 0.4);
    constexpr int ARTISTAS = 40;
    constexpr int POR_ARTISTA = 250;
    for (int a = 0; a < ARTISTAS; ++a) {
        const QString carpeta = estante + QStringLiteral("/Artista %1").arg(a, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(carpeta));
        for (int i = 0; i < POR_ARTISTA; ++i) {
            const QString destino = carpeta + QStringLiteral("/%1 - Tema %1.mp3").arg(i, 3, 10, QLatin1Char('0'));
            ASSERT_EQ(::link(QFile::encodeName(fuente).constData(), QFile::encodeName(destino).constData()), 0);
        }
    }
    ASSERT_EQ(canciones(), 0);
    ASSERT_TRUE(library::list_genres(false).isEmpty());

    arrancar();
    abrir_admin();

    pulsar(QStringLiteral("Crear genero"));
    ASSERT_FALSE(x_.esperar_ventana(QStringLiteral("Nuevo genero")).isEmpty()) << salida();
    ASSERT_TRUE(p_.escribir(QStringLiteral("Rock")));
    teclas({"Return"});
    ASSERT_TRUE(test::esperar_hasta([&] { return library::list_genres(false).size() == 1; }, 20000)) << salida();

    seleccionar_primer_genero();
    pulsar(QStringLiteral("Agregar TODAS las subcarpetas"));
    elegir_carpeta(QStringLiteral("Carpeta que contiene una subcarpeta por artista"), primera);
    ASSERT_TRUE(test::esperar_hasta([&] { return canciones() == 2; }, 30000)) << salida();
    test::esperar(1000);  // the tree reloads at the scan's end
    const QImage antes = captura();

    // Closed, the keypad asks for Alba by her code.
    pulsar(QStringLiteral("Cerrar y volver a la tocalia"));
    ASSERT_TRUE(cerrada(ADMIN)) << salida();
    const Song alba = *library::get_song_by_code(QStringLiteral("1000"));
    ASSERT_EQ(alba.title, QStringLiteral("Alba"));
    p_.enfocar(cliente_);
    teclas(p_.digitos(alba.code) + QStringList{"Return"});
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(alba.id) == 1; }, 20000)) << salida();
    // Background music follows her: songs end and others start.
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones() >= 2; }, 20000)) << salida();

    // The shelf goes in while the music keeps playing.
    abrir_admin();
    const QRect arbol = area_del_arbol();
    seleccionar_primer_genero();
    pulsar(QStringLiteral("Agregar TODAS las subcarpetas"));
    elegir_carpeta(QStringLiteral("Carpeta que contiene una subcarpeta por artista"), estante);
    const int total = 2 + ARTISTAS * POR_ARTISTA;
    int inicio = -1;  // plays when the first new song was seen
    int durante = 0;  // plays that started while songs were still coming in
    QElapsedTimer reloj;
    ASSERT_TRUE(test::esperar_hasta(
        [&] {
            const int n = canciones();
            const int p = reproducciones();
            if (n > 2 && inicio < 0) {
                inicio = p;
                reloj.start();
            }
            if (inicio >= 0 && n < total)
                durante = p - inicio;
            return n == total;
        },
        240000))
        << salida();
    // Each new play began after the song before it reached its end: the
    // player's position kept moving through the scan. A scan shorter than
    // two song changes cannot show it; the music must then still move on
    // right after it.
    if (reloj.elapsed() > 2500) {
        EXPECT_GE(durante, 1) << "no song changed during a scan of " << reloj.elapsed() << " ms";
    } else {
        const int tras = reproducciones();
        EXPECT_TRUE(test::esperar_hasta([&] { return reproducciones() > tras; }, 10000))
            << "the music stopped after a scan of " << reloj.elapsed() << " ms";
    }
    test::esperar(1500);
    const QImage despues = captura();
    EXPECT_GT(filas_con_texto(despues, arbol), filas_con_texto(antes, arbol) + 20)
        << "the tree did not fill with the new artists";
    // Kept in the build tree for a person to look at.
    despues.save(QStringLiteral(TOCALIA_TEST_MEDIA_DIR "/../primera_noche.png"));

    pulsar(QStringLiteral("Cerrar y volver a la tocalia"));
    ASSERT_TRUE(cerrada(ADMIN)) << salida();
    const QString ultimo = library::format_code(1000 + total - 1, 4);
    const std::optional<Song> nueva = library::get_song_by_code(ultimo);
    ASSERT_TRUE(nueva);
    EXPECT_EQ(nueva->title, QStringLiteral("Tema 249"));
    p_.enfocar(cliente_);
    teclas(p_.digitos(nueva->code) + QStringList{"Return"});
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(nueva->id) == 1; }, 20000)) << salida();
    EXPECT_EQ(p_.proceso().state(), QProcess::Running);

    // The night ends with the operator's exit code: a clean stop.
    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(p_.clave(QStringLiteral("7264"))) << salida();
    ASSERT_TRUE(p_.proceso().waitForFinished(30000)) << salida();
    EXPECT_EQ(p_.proceso().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p_.proceso().exitCode(), 0);
}

}  // namespace
