// Test platforms the test process cannot switch to by itself (its platform is
// fixed when its QApplication starts): one test case of this same binary run
// again on another platform (two offscreen screens, or the private X server
// of support/xvfb.h), and what a widget looks like on an X server.
#pragma once

#include "support/media.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace tocalia::test {

// The environment variable that tells a relaunched test case it runs on its
// own platform.
inline constexpr char EN_OTRA_PLATAFORMA[] = "TOCALIA_PRUEBA_RELANZADA";
bool en_otra_plataforma();

// Runs the current test case again in a child process with the Qt platform
// `plataforma` ("xcb", "offscreen:configfile=...") and `env`; adds a test
// failure, with the child's output, unless the child passed.
Salida relanzar_prueba(const QString& plataforma, QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

// relanzar_prueba on the offscreen platform with two screens side by side:
// "CABINA" 1366x768 at 0,0 and "HDMI-1" 1920x1080 at 1366,0.
Salida relanzar_en_dos_pantallas();

// Keeps this thread, and every thread it starts from now on, on the core it
// runs on: a one-core cabinet, where the media threads and the GUI take turns.
// Throws std::runtime_error when the system refuses.
void un_solo_nucleo();

// What the X server shows of `w` (native child windows, such as a video
// surface, included; QWidget::grab leaves them out).
QImage captura_x(const QWidget& w);

// How much of `zona` of the image is picture: the share of pixels that are
// not black, and how many coarse colours (4 levels per channel) cover at
// least 1 % of it.
struct Tinta {
    double no_negro = 0;
    int colores = 0;
};
Tinta tinta(const QImage& imagen, QRect zona = {});

}  // namespace tocalia::test
