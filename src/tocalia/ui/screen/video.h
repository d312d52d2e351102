// Where music videos are drawn: the three video modes, the canvas that shows
// either the picture or an idle text, the full-screen window for a second
// monitor with its announcement strip, and the monitor list the settings
// offer. The customer window decides which surface the player draws on and
// when; nothing here touches the player. GUI thread only.
#pragma once

#include "tocalia/hardware/hardware.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>

class QLabel;
class QVideoWidget;

namespace tocalia::ui {

namespace video {

// Values of the setting `modo_video`.
inline constexpr char MODO_INTEGRADO[] = "integrado";
inline constexpr char MODO_SEGUNDA_PANTALLA[] = "segunda_pantalla";
inline constexpr char MODO_DESACTIVADO[] = "desactivado";

// The modes in the order the settings tab offers them, with its labels.
inline constexpr std::array<NombreEtiqueta, 3> MODOS = {{
    {MODO_INTEGRADO, "En la misma pantalla"},
    {MODO_SEGUNDA_PANTALLA, "En un segundo monitor / televisor"},
    {MODO_DESACTIVADO, "Sin video (solo audio)"},
}};

// How long the second screen announces a song.
inline constexpr int ANUNCIO_MS = 8000;

// One line per monitor in Qt's order, "2. HDMI-1  (1920x1080)";
// "1. Pantalla principal" when none is reported.
QStringList pantallas_disponibles();

}  // namespace video

// The video surface with an idle text that replaces it when there is no
// picture: exactly one of the two is visible. Starts idle, with no text.
// Its colours and sizes follow the application's theme and scale: it takes
// them again whenever the application's style sheet changes.
class LienzoVideo : public QFrame {
    Q_OBJECT
public:
    explicit LienzoVideo(QWidget* parent = nullptr, bool borde = false);

    // Idle state with `texto` (plain text; may hold several lines).
    void mostrar_reposo(const QString& texto);
    // Video state.
    void mostrar_video();

    // The surface handed to the player; owned by the canvas.
    QVideoWidget* video() const { return video_; }
    QLabel* reposo() const { return reposo_; }
    bool en_video() const;

protected:
    void changeEvent(QEvent* evento) override;

private:
    void aplicar_estilo();

    bool borde_;
    QVideoWidget* video_ = nullptr;
    QLabel* reposo_ = nullptr;
};

// The full-screen window for a second monitor or a television: the canvas
// filling it and, under it, a strip that announces the song for a while.
// Top level, frameless, with the pointer hidden; its strip follows the
// application's scale like the canvas. Whoever creates it owns it.
class VentanaVideo : public QWidget {
    Q_OBJECT
public:
    explicit VentanaVideo(const QString& titulo = QStringLiteral("TOCALIA"));

    QVideoWidget* video() const;
    LienzoVideo* lienzo() const { return lienzo_; }
    QLabel* franja() const { return franja_; }
    const QTimer& temporizador() const { return temporizador_; }

    // Full screen on the monitor at `indice` (from 0), clamped to the
    // monitors present; wherever the platform puts it when there are none.
    void mostrar_en_pantalla(int indice);
    // Shows `texto` on the strip for `duracion_ms`; a new announcement
    // replaces the one shown and gets its full time.
    void anunciar(const QString& texto, int duracion_ms = video::ANUNCIO_MS);

protected:
    void changeEvent(QEvent* evento) override;

private:
    void aplicar_estilo();

    LienzoVideo* lienzo_ = nullptr;
    QLabel* franja_ = nullptr;
    QTimer temporizador_;
};

}  // namespace tocalia::ui
