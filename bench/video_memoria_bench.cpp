// Memory over a night of audio/video switches, through the real player and
// the customer window's video canvas on a private Xvfb:
//   1. switches: audio and video alternate, each played to its end; the
//      resident memory and the thread count after every switch give the
//      growth per switch after the warm-up (least-squares slope);
//   2. compressed night: song changes as a bar's night brings them (about
//      one in seven a video), each cut after a few seconds; the growth per
//      hour of that night after its own warm-up, counted in real hours. The
//      heap in use beside it tells a leak (both grow) from a heap that only
//      spreads; the resident memory after malloc_trim at the end tells how
//      much of it was free memory not yet given back.
//   TOCALIA_BENCH_CAMBIOS     switches of figure 1 (200)
//   TOCALIA_BENCH_CALENTAR    switches left out as warm-up (20)
//   TOCALIA_BENCH_NOCHE_MIN   minutes of figure 2 (8; 0 skips it)
//   TOCALIA_BENCH_NOCHE_VIDEO one song in so many is a video (7; 0: none)
//   TOCALIA_BENCH_NOCHE_CORTE_MS  where each song is cut (4000; 0: at its end)
// Exit status 1 when a goal is missed.
#include "biblioteca_sintetica.h"

#include "support/media.h"
#include "support/xvfb.h"
#include "tocalia/playback/player.h"
#include "tocalia/ui/screen/video.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <cstdio>
#include <malloc.h>
#include <vector>

using namespace tocalia;

namespace {

constexpr double META_POR_CAMBIO_MIB = 0.2;
constexpr double META_POR_HORA_MIB = 4.0;

int hilos()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linea : f.readAll().split('\n'))
        if (linea.startsWith("Threads:"))
            return linea.mid(8).trimmed().toInt();
    return -1;
}

// What malloc has handed out and not had back, all arenas.
double heap_en_uso_mib()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Slope of y over x by least squares.
double pendiente(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = x.size();
    if (n < 2)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0.0 : (n * sxy - sx * sy) / d;
}

void esperar(int ms)
{
    QEventLoop bucle;
    QTimer::singleShot(ms, &bucle, &QEventLoop::quit);
    bucle.exec();
}

// Plays `ruta` until it ends (or `corte_ms` passes, when above 0); false
// when it neither ended nor was cut in time.
// The most threads seen while the last song played.
int hilos_tocando = 0;

bool tocar(Player& player, ui::LienzoVideo& lienzo, const QString& ruta, bool video, int corte_ms = 0)
{
    if (video)
        lienzo.mostrar_video();
    else
        lienzo.mostrar_reposo(QStringLiteral("Cancion\nArtista"));
    QEventLoop bucle;
    bool termino = false;
    const auto c = QObject::connect(&player, &Player::finished, &bucle, [&] {
        termino = true;
        bucle.quit();
    });
    QTimer tope;
    tope.setSingleShot(true);
    QObject::connect(&tope, &QTimer::timeout, &bucle, &QEventLoop::quit);
    tope.start(corte_ms > 0 ? corte_ms : 20000);
    hilos_tocando = 0;
    QTimer muestra;
    QObject::connect(&muestra, &QTimer::timeout, &bucle, [] { hilos_tocando = std::max(hilos_tocando, hilos()); });
    muestra.start(300);
    player.play_file(ruta);
    bucle.exec();
    QObject::disconnect(c);
    return termino || corte_ms > 0;
}

struct Figuras {
    double por_cambio = 0.0;
    double rss_inicio = 0.0, rss_calentado = 0.0, rss_fin = 0.0;
    int hilos_audio = 0, hilos_video = 0;  // the most while each played
    int atascos = 0;
};

Figuras cambios(Player& player, ui::LienzoVideo& lienzo, const QString& audio, const QString& video)
{
    const int n = bench::entero_del_entorno("TOCALIA_BENCH_CAMBIOS", 200);
    const int calentar = bench::entero_del_entorno("TOCALIA_BENCH_CALENTAR", 20, 0);
    Figuras f;
    f.rss_inicio = bench::rss_mib();
    std::vector<double> x, y;
    for (int i = 0; i < n; ++i) {
        const bool es_video = i % 2 == 0;
        if (!tocar(player, lienzo, es_video ? video : audio, es_video))
            ++f.atascos;
        const double rss = bench::rss_mib();
        const int h = std::max(hilos(), hilos_tocando);
        if (i == calentar)
            f.rss_calentado = rss;
        if (i >= calentar) {
            x.push_back(i);
            y.push_back(rss);
        }
        (es_video ? f.hilos_video : f.hilos_audio) = std::max(es_video ? f.hilos_video : f.hilos_audio, h);
        if ((i + 1) % 20 == 0)
            std::printf("  cambio %3d: %.1f MiB, %d hilos\n", i + 1, rss, h);
        std::fflush(stdout);
    }
    f.rss_fin = bench::rss_mib();
    f.por_cambio = pendiente(x, y);
    return f;
}

struct Noche {
    double por_hora = 0.0;  // resident memory
    double heap_por_hora = 0.0;  // heap in use
};

// A night's mix: each song cut after 4 s; about one change in seven starts a
// video (the share a bar's night showed).
Noche noche(Player& player, ui::LienzoVideo& lienzo, const QString& audio, const QString& video, int minutos)
{
    QElapsedTimer reloj;
    reloj.start();
    std::vector<double> x, y, heap;
    int i = 0;
    const double inicio = bench::rss_mib();
    const int cada = bench::entero_del_entorno("TOCALIA_BENCH_NOCHE_VIDEO", 7, 0);
    const int corte = bench::entero_del_entorno("TOCALIA_BENCH_NOCHE_CORTE_MS", 4000, 0);
    // Its own warm-up too: these files are new to the framework.
    const int calentar = bench::entero_del_entorno("TOCALIA_BENCH_CALENTAR", 20, 0);
    double calentado = inicio;
    while (reloj.elapsed() < qint64(minutos) * 60000) {
        const bool es_video = cada > 0 && i % cada == cada / 2;
        tocar(player, lienzo, es_video ? video : audio, es_video, corte);
        const double rss = bench::rss_mib();
        if (i == calentar)
            calentado = rss;
        if (i >= calentar) {
            x.push_back(reloj.elapsed() / 3600000.0);
            y.push_back(rss);
            heap.push_back(heap_en_uso_mib());
        }
        if ((i + 1) % 30 == 0)
            std::printf("  cancion %3d, %.1f min: %.1f MiB, heap en uso %.1f MiB, %d hilos\n", i + 1,
                reloj.elapsed() / 60000.0, rss, heap_en_uso_mib(), hilos());
        std::fflush(stdout);
        ++i;
    }
    player.stop();
    std::printf("  noche: %d canciones en %.1f min, %.1f -> %.1f tras calentar -> %.1f MiB\n", i,
        reloj.elapsed() / 60000.0, inicio, calentado, y.empty() ? inicio : y.back());
    const double antes = bench::rss_mib();
    malloc_trim(0);
    std::printf(
        "  tras malloc_trim: %.1f -> %.1f MiB (heap en uso %.1f MiB)\n", antes, bench::rss_mib(), heap_en_uso_mib());
    return {pendiente(x, y), pendiente(x, heap)};
}

void meta(const char* texto, double valor, const char* unidad, double objetivo, bool& fallida)
{
    const bool ok = valor <= objetivo;
    fallida = fallida || !ok;
    std::printf("  %s: %.3f %s (objetivo <= %.1f) %s\n", texto, valor, unidad, objetivo, ok ? "ok" : "NO");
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
        QtMediaBackend::preparar_gstreamer();
        QApplication app(argc, argv);

        const QString audio = test::tono(QStringLiteral("memoria-audio.mp3"), 1.0);
        // The size of a real music video: the frames, and whatever the video
        // path keeps of them, are as large as a night's.
        const QStringList hd = {QStringLiteral("-vf"), QStringLiteral("scale=1280:720")};
        const QString video = test::video(QStringLiteral("memoria-video-hd.mp4"), 1.0, hd);
        const QString audio_largo = test::tono(QStringLiteral("memoria-audio-largo.mp3"), 6.0);
        const QString video_largo = test::video(QStringLiteral("memoria-video-largo-hd.mp4"), 6.0, hd);

        QWidget ventana;
        auto* capa = new QVBoxLayout(&ventana);
        auto* lienzo = new ui::LienzoVideo(&ventana, true);
        capa->addWidget(lienzo);
        ventana.resize(1366, 768);
        ventana.show();
        Player player;
        player.set_volume(0);
        player.set_video_output(lienzo->video());
        esperar(500);

        std::printf("Cambios audio/video con el reproductor real (Xvfb %s)\n", qPrintable(x.display()));
        const Figuras f = cambios(player, *lienzo, audio, video);
        std::printf("  memoria: %.1f al empezar, %.1f tras calentar, %.1f al final (MiB)\n", f.rss_inicio,
            f.rss_calentado, f.rss_fin);
        std::printf("  hilos: hasta %d con audio, hasta %d con video; %d canciones sin terminar a tiempo\n",
            f.hilos_audio, f.hilos_video, f.atascos);
        bool fallida = false;
        meta("crecimiento por cambio tras calentar", f.por_cambio, "MiB", META_POR_CAMBIO_MIB, fallida);
        std::fflush(stdout);

        const int minutos = bench::entero_del_entorno("TOCALIA_BENCH_NOCHE_MIN", 8, 0);
        if (minutos > 0) {
            std::printf("\nNoche comprimida (%d min)\n", minutos);
            const Noche n = noche(player, *lienzo, audio_largo, video_largo, minutos);
            std::printf("  heap en uso: %.3f MiB por hora\n", n.heap_por_hora);
            meta("crecimiento por hora", n.por_hora, "MiB", META_POR_HORA_MIB, fallida);
        }
        return fallida ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "video_memoria_bench: %s\n", e.what());
        return 2;
    }
}
