// Test platforms the test process cannot switch to by itself (its platform is
// fixed when its QApplication starts): a private X server, and running one
// test case of this same binary again on another platform.
#pragma once

#include "support/media.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace tocalia::test {

// An Xvfb of its own on a free display (-displayfd), ended with the object.
// A missing Xvfb throws, so the test fails.
class ServidorX {
public:
    explicit ServidorX(const QString& pantalla = QStringLiteral("1366x768x24"));
    ~ServidorX();
    ServidorX(const ServidorX&) = delete;
    ServidorX& operator=(const ServidorX&) = delete;

    // ":N".
    const QString& display() const { return display_; }
    // The system environment with DISPLAY pointing here.
    QProcessEnvironment entorno() const;

private:
    std::unique_ptr<QProcess> proceso_;
    QString display_;
};

// The environment variable that tells a relaunched test case it runs on its
// own platform.
inline constexpr char EN_OTRA_PLATAFORMA[] = "TOCALIA_PRUEBA_RELANZADA";
bool en_otra_plataforma();

// Runs the current test case again in a child process with the Qt platform
// `plataforma` ("xcb", "offscreen:configfile=...") and `env`; adds a test
// failure, with the child's output, unless the child passed.
Salida relanzar_prueba(const QString& plataforma, QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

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
