// The settings tab's groups that work by the clock: background-music timing
// and hours, price slots, and limits by hour (long songs, a closed genre).
// Each control writes its setting the moment it changes. GUI thread only.
#pragma once

#include "tocalia/ui/admin/ajustes_controles.h"

class QFormLayout;

namespace tocalia::ui {

// "Musica ambiental: tiempos y horario".
class GrupoAmbientalTiempos : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoAmbientalTiempos(QWidget* parent = nullptr);
};

// "Precios por horario": the weekly price slots, each with its name, days,
// hours and prices.
class GrupoPreciosPorHorario : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoPreciosPorHorario(QWidget* parent = nullptr);

private:
    // The rows of slot `n` (from 1).
    QFormLayout* franja(int n);
    void agregar_dias(QFormLayout* f, int n);
};

// "Limites por hora".
class GrupoLimitesPorHora : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoLimitesPorHora(QWidget* parent = nullptr);
};

}  // namespace tocalia::ui
