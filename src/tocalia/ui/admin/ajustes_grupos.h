// The settings tab's form groups: playback and background music, video,
// queue rules, identity and the operator code, song codes. Each control
// writes its setting the moment it changes. GUI thread only.
#pragma once

#include "tocalia/ui/admin/ajustes_controles.h"

class QLabel;
class QPushButton;

namespace tocalia {
class Engine;
}

namespace tocalia::test {
struct AccesoAjustes;
}

namespace tocalia::ui {

// "Reproduccion": background music and its genre, volume (also set on the
// player at once), fade, the minutes of command 040.
class GrupoReproduccion : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoReproduccion(Engine& engine, QWidget* parent = nullptr);
    // The genre list read again (unless the operator is in it).
    void recargar() override;
};

// "Videotocalia": where the video goes, which monitor, menu seconds, video
// files in scans.
class GrupoVideo : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoVideo(QWidget* parent = nullptr);
    // The stored monitor shown again (unless the operator is in the list).
    void recargar() override;

signals:
    // `modo_video` changed: the customer window reconfigures its video output.
    void video_cambiado();
};

// "Reglas de la cola".
class GrupoCola : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoCola(QWidget* parent = nullptr);
};

// "Identidad y seguridad": the title on screen, the operator code's status
// (never the code) and its change, kiosk mode.
class GrupoIdentidad : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoIdentidad(QWidget* parent = nullptr);
    void recargar() override { refrescar_clave(); }

    // "sigue siendo la de fabrica" in the error colour, else its digit count.
    void refrescar_clave();

private:
    friend struct test::AccesoAjustes;

    void cambiar_clave();

    QLabel* estado_clave_ = nullptr;
    QPushButton* cambiar_clave_ = nullptr;
};

// "Codigos de cancion": digits and first code of new songs.
class GrupoCodigos : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoCodigos(QWidget* parent = nullptr);
};

}  // namespace tocalia::ui
