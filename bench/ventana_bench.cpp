// Figures of the customer window and the kiosk program, on a private Xvfb:
//   1. key to repaint: a key that changes the view (genre list -> an artist
//      list of 999 artists, a page turn, a song list of 500 songs), handled,
//      its posted repaint run and the X server synced, median and worst; beside
//      the page turn, in alternate rounds, a plain QListWidget holding the same
//      999 rows as text items of the same height taking page-down;
//   2. resident memory of window and engine over 500 song changes (fake
//      media backend) with a 100,000-song catalogue;
//   3. start to first sound: `tocalia --ventana` from process start to the
//      row the engine writes when the player starts the saved queue's head,
//      and in alternate rounds a bare Qt player (reproductor_pelado) from
//      process start to its play() of the same file;
//   4. idle: that process while an audio song plays and the clock runs, its
//      CPU share of one core over 20 s and its resident memory.
//   TOCALIA_BENCH_CANCIONES  catalogue size (100000)
//   TOCALIA_BENCH_TECLAS     timed repetitions of each key (40)
//   TOCALIA_BENCH_ARRANQUES  start rounds of each program (8)
//   TOCALIA_BENCH_SOLO_ARRANQUE=1  only figure 3, without the idle figure
// Prints the figures; nothing is asserted.
#include "biblioteca_sintetica.h"

#include "support/catalogo_sql.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/piezas_ventana.h"
#include "support/xvfb.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace tocalia;

namespace {

struct Cifras {
    double mediana = 0;
    double peor = 0;
};

Cifras cifras(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v.back()};
}

// A genre of 999 artists; the first has 500 songs, the others one each.
QString genero_grande(Database& db)
{
    const qint64 g = test::sql_genero(db, QStringLiteral("Grande"));
    db.transaction([&] {
        for (int i = 1; i <= 999; ++i) {
            const qint64 a = test::sql_artista(db, g, QStringLiteral("Artista %1").arg(i, 3, 10, QLatin1Char('0')));
            for (int s = 0; s < (i == 1 ? 500 : 1); ++s)
                test::sql_cancion(db, a, QStringLiteral("Tema %1-%2").arg(i).arg(s));
        }
    });
    return db.scalar("SELECT code FROM genres WHERE id = ?", {g}).toString();
}

// Sends the key, lets the window handle it and paints it to the X server.
double tecla_ms(QWidget& w, int key)
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    // The posted layout and update requests paint what changed and flush it.
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void teclear(QWidget& w, const QString& digitos)
{
    for (const QChar c : digitos) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + c.digitValue(), Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
    }
}

// The anchor of the page turn: a plain list of the same rows and pitch,
// where one page-down scrolls a page.
std::unique_ptr<QListWidget> lista_plana(const ui::ListaPaginada& original, const QList<ui::Elemento>& filas)
{
    auto plana = std::make_unique<QListWidget>();
    plana->setFocusPolicy(Qt::StrongFocus);
    plana->setSelectionMode(QAbstractItemView::NoSelection);
    plana->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plana->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    const int alto = original.lista()->item(0)->sizeHint().height();
    for (const ui::Elemento& e : filas) {
        auto* item = new QListWidgetItem(e.codigo + QStringLiteral("   ") + e.titulo + QLatin1Char('\n') + e.subtitulo);
        item->setSizeHint(QSize(1, alto));
        plana->addItem(item);
    }
    plana->resize(original.lista()->size());
    plana->show();
    plana->setCurrentRow(0);
    return plana;
}

void figuras_de_la_ventana(const QString& codigo_grande, int repeticiones)
{
    auto* backend = new test::FakeMediaBackend;
    Engine engine{std::unique_ptr<MediaBackend>(backend)};
    ui::VentanaTocalia v(engine);
    v.resize(1366, 768);
    v.show();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }

    std::vector<double> artistas, pagina, plana, canciones;
    std::unique_ptr<QListWidget> anclaje;
    for (int i = 0; i < repeticiones + 3; ++i) {
        tecla_ms(v, Qt::Key_Home);
        teclear(v, codigo_grande);
        const double a = tecla_ms(v, Qt::Key_Return);
        if (!anclaje)
            anclaje = lista_plana(*test::pieza::lista(v), test::pieza::lista(v)->elementos());
        if (anclaje->currentRow() >= anclaje->count() - 30)
            anclaje->setCurrentRow(0);
        const double q = tecla_ms(*anclaje, Qt::Key_PageDown);
        const double p = tecla_ms(v, Qt::Key_Asterisk);
        teclear(v, QStringLiteral("01"));
        const double c = tecla_ms(v, Qt::Key_Return);
        if (i < 3)
            continue;  // warm-up
        artistas.push_back(a);
        pagina.push_back(p);
        plana.push_back(q);
        canciones.push_back(c);
    }
    anclaje.reset();
    const auto linea = [](const char* texto, const Cifras& c) {
        std::printf("  %-40s mediana %6.2f ms   peor %6.2f ms\n", texto, c.mediana, c.peor);
    };
    std::printf("Tecla hasta repintar (Xvfb, 1366x768, %d repeticiones):\n", repeticiones);
    linea("generos -> 999 artistas (ENTER)", cifras(artistas));
    linea("pasar pagina (*)", cifras(pagina));
    linea("QListWidget plano, AvPag (mismas filas)", cifras(plana));
    std::printf("  pasar pagina / QListWidget plano: %.2fx\n", cifras(pagina).mediana / cifras(plana).mediana);
    linea("artista -> 500 canciones (ENTER)", cifras(canciones));

    // 500 song changes through the window's handlers.
    Config& cfg = get_config();
    cfg.set(QStringLiteral("musica_ambiental"), true);
    engine.start();
    const auto cambios = [&](int n) {
        for (int i = 0; i < n; ++i) {
            backend->end_of_media();
            QCoreApplication::processEvents();
        }
    };
    cambios(100);  // warm-up
    const double antes = bench::rss_mib();
    cambios(500);
    const double despues = bench::rss_mib();
    std::printf(
        "Memoria residente (ventana y motor): %.1f MiB antes, %.1f MiB tras 500 cambios de cancion\n", antes, despues);
    engine.shutdown();
    v.hide();
}

// utime + stime of a process, in seconds.
double cpu_s(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray texto = f.readAll();
    // Fields after the command name in parentheses; utime and stime are 14 and 15.
    const QList<QByteArray> campos = texto.mid(texto.lastIndexOf(')') + 2).split(' ');
    if (campos.size() < 13)
        return 0;
    return static_cast<double>(campos[11].toLongLong() + campos[12].toLongLong()) /
        static_cast<double>(sysconf(_SC_CLK_TCK));
}

void figuras_del_programa(const test::ServidorX& x, const QString& home, int canciones, bool solo_arranque)
{
    Database& db = get_db();
    const qint64 g = test::sql_genero(db, QStringLiteral("Sonido"));
    const qint64 a = test::sql_artista(db, g, QStringLiteral("Tono"));
    const Song largo = test::sql_cancion(db, a,
        test::CancionSql{.title = QStringLiteral("Largo"),
            .path = test::tono(QStringLiteral("largo.mp3"), 120.0),
            .duration = 120.0});
    Config& cfg = get_config();
    cfg.set(QStringLiteral("musica_ambiental"), false);
    cfg.set(QStringLiteral("no_repetir_minutos"), 0);

    QProcessEnvironment entorno = x.entorno();
    entorno.insert(QStringLiteral("TOCALIA_HOME"), home);
    const auto terminar = [](QProcess& p) {
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    };
    // The bare player: process start to the line it prints at play().
    const auto pelado = [&] {
        QProcess p;
        p.setProcessEnvironment(entorno);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(REPRODUCTOR_PELADO_BIN), {largo.path});
        double ms = -1;
        while (t.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(2);
            if (p.canReadLine() && p.readLine().startsWith("play")) {
                ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
                break;
            }
        }
        terminar(p);
        return ms;
    };
    std::vector<double> tiempos, anclas;
    const int corridas = bench::entero_del_entorno("TOCALIA_BENCH_ARRANQUES", 8);
    for (int corrida = 0; corrida < corridas; ++corrida) {
        anclas.push_back(pelado());
        playqueue::limpiar();
        playqueue::encolar(largo, false, false);
        const int antes = db.scalar("SELECT COUNT(*) FROM plays").toInt();
        QProcess p;
        p.setProcessEnvironment(entorno);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(TOCALIA_BIN), {QStringLiteral("--ventana")});
        double ms = -1;
        while (t.elapsed() < 30000) {
            if (db.scalar("SELECT COUNT(*) FROM plays").toInt() > antes) {
                ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
                break;
            }
            QThread::msleep(2);
        }
        tiempos.push_back(ms);
        if (corrida == corridas - 1 && ms >= 0 && !solo_arranque) {
            QThread::msleep(3000);  // past the start-up work
            const double c0 = cpu_s(p.processId());
            QElapsedTimer reloj;
            reloj.start();
            QThread::msleep(20000);
            const double uso = (cpu_s(p.processId()) - c0) / (static_cast<double>(reloj.elapsed()) / 1000.0) * 100.0;
            std::printf("En reposo con una cancion de audio sonando (%d canciones): CPU %.2f %% de un nucleo en 20 s, "
                        "memoria residente %.1f MiB\n",
                canciones, uso, bench::rss_mib(p.processId()));
        }
        terminar(p);
    }
    const auto corridas_de = [](const char* texto, const std::vector<double>& v) {
        std::printf("  %-28s", texto);
        for (const double ms : v)
            std::printf(" %.0f", ms);
        std::vector<double> calientes(v.begin() + 1, v.end());
        const double m = cifras(calientes).mediana;
        std::printf(" ms   (mediana en caliente %.0f ms)\n", m);
        return m;
    };
    std::printf("Arranque hasta el primer sonido (%d canciones), corridas alternadas:\n", canciones);
    const double kiosco = corridas_de("tocalia --ventana (plays):", tiempos);
    const double base = corridas_de("Qt pelado (play()):", anclas);
    std::printf("  tocalia / Qt pelado: %.2fx\n", kiosco / base);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        test::ServidorX x;
        qputenv("DISPLAY", x.display().toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        QTemporaryDir home;
        qputenv("TOCALIA_HOME", home.path().toUtf8());
        QApplication app(argc, argv);
        Config& cfg = get_config();
        cfg.set(QStringLiteral("musica_ambiental"), false);
        cfg.set(QStringLiteral("mostrar_logo"), false);
        cfg.set(QStringLiteral("escala_ui"), QStringLiteral("1.0"));
        cfg.set(QStringLiteral("max_por_artista_en_cola"), 0);
        cfg.set(QStringLiteral("fade_ms"), 0);
        ui::theme::aplicar(app, QStringLiteral("oscuro"), QStringLiteral("1.0"));

        const int canciones = bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 100000);
        Database& db = get_db();
        const bench::Catalogo catalogo = bench::poblar_catalogo(db, canciones);
        bench::dar_archivos(db, home.filePath(QStringLiteral("musica")), catalogo.genero_mayor);
        cfg.set(QStringLiteral("ambiental_generos"), QString::number(catalogo.genero_mayor));
        const QString codigo = genero_grande(db);
        std::printf(
            "Catalogo: %d canciones, mas un genero de 999 artistas (Xvfb %s)\n\n", canciones, qPrintable(x.display()));

        const bool solo_arranque = bench::entero_del_entorno("TOCALIA_BENCH_SOLO_ARRANQUE", 0, 0) != 0;
        if (!solo_arranque)
            figuras_de_la_ventana(codigo, bench::entero_del_entorno("TOCALIA_BENCH_TECLAS", 40));
        reset_hardware();
        figuras_del_programa(x, home.path(), canciones, solo_arranque);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ventana_bench: %s\n", e.what());
        return 2;
    }
}
