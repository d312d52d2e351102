// What the kiosk's start is measured against (ventana_bench): a bare Qt
// player that makes the application, shows a window of the kiosk's size,
// gives one file to a QMediaPlayer and prints "play" the moment it calls
// play(), then runs until it is ended.
//   reproductor_pelado ARCHIVO
#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: reproductor_pelado ARCHIVO\n");
        return 2;
    }
    QWidget ventana;
    ventana.resize(1366, 768);
    ventana.show();
    QMediaPlayer reproductor;
    QAudioOutput salida;
    reproductor.setAudioOutput(&salida);
    reproductor.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    reproductor.play();
    std::printf("play\n");
    std::fflush(stdout);
    return app.exec();
}
