// The customer window for tests: its pieces, found as children by object
// name (by type for the one widget of its kind), so the window keeps no
// accessors for tests (a piece that is missing or not alone ends the test at
// once); and test::AccesoVentana, the window's friend, for the state and the
// handlers it keeps private.
#pragma once

#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/screen/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QtGlobal>
#include <utility>

namespace tocalia::test::pieza {

template <typename T> T* unica(const QObject& donde, const char* nombre = "")
{
    // A null name matches any name; an empty one only unnamed objects.
    const QList<T*> halladas = donde.findChildren<T*>(*nombre ? QString::fromLatin1(nombre) : QString());
    if (halladas.size() != 1)
        qFatal("pieza '%s' de %s: %d halladas", nombre, donde.metaObject()->className(), int(halladas.size()));
    return halladas.first();
}

inline QFrame* cabecera(const ui::VentanaTocalia& v)
{
    return unica<QFrame>(v, "header");
}
inline QFrame* pie(const ui::VentanaTocalia& v)
{
    return unica<QFrame>(v, "footer");
}
inline QStackedWidget* area(const ui::VentanaTocalia& v)
{
    return unica<QStackedWidget>(v, "areaCentral");
}

inline QLabel* etiqueta_logo(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*cabecera(v), "logo");
}
inline QLabel* etiqueta_titulo(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*cabecera(v), "tituloApp");
}
inline QLabel* ruta(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*cabecera(v), "ruta");
}
inline QLabel* etiqueta_volumen(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*cabecera(v), "avisoVolumen");
}
inline QLabel* etiqueta_reloj(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*cabecera(v), "reloj");
}

inline QLabel* seccion(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*area(v), "seccion");
}
inline ui::ListaPaginada* lista(const ui::VentanaTocalia& v)
{
    return unica<ui::ListaPaginada>(*area(v));
}
inline ui::LienzoVideo* lienzo(const ui::VentanaTocalia& v)
{
    return unica<ui::LienzoVideo>(*area(v));
}

inline ui::PanelSonando* panel_sonando(const ui::VentanaTocalia& v)
{
    return unica<ui::PanelSonando>(v);
}
inline ui::PanelCola* panel_cola(const ui::VentanaTocalia& v)
{
    return unica<ui::PanelCola>(v);
}
inline ui::Aviso* aviso(const ui::VentanaTocalia& v)
{
    return unica<ui::Aviso>(v, "aviso");
}
inline ui::PuenteSerie* puente(const ui::VentanaTocalia& v)
{
    return unica<ui::PuenteSerie>(v);
}

inline QLabel* visor(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*pie(v), "visor");
}
inline QLabel* pista(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*pie(v), "visorPista");
}
inline QLabel* leyenda(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*pie(v), "ayuda");
}
inline QLabel* etiqueta_creditos(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*pie(v), "creditos");
}
inline QLabel* etiqueta_precio(const ui::VentanaTocalia& v)
{
    return unica<QLabel>(*pie(v), "precio");
}

}  // namespace tocalia::test::pieza

// Forwards to the window's private members of the same name.
struct tocalia::test::AccesoVentana {
    using V = ui::VentanaTocalia;
    static void mostrar_generos(V& v) { v.mostrar_generos(); }
    template <typename... A> static void mostrar_artistas(V& v, A&&... a) { v.mostrar_artistas(std::forward<A>(a)...); }
    static void refrescar_creditos(V& v) { v.refrescar_creditos(); }
    static void set_vip(V& v, bool activo) { v.set_vip(activo); }
    static void desbloquear_volumen(V& v) { v.desbloquear_volumen(); }
    static void bloquear_volumen(V& v) { v.bloquear_volumen(); }
    static decltype(auto) vista(const V& v) { return v.vista(); }
    static decltype(auto) buffer(const V& v) { return v.buffer(); }
    static bool vip_siguiente(const V& v) { return v.vip_siguiente(); }
    static bool volumen_desbloqueado(const V& v) { return v.volumen_desbloqueado(); }
    static decltype(auto) artista_actual(const V& v) { return v.artista_actual(); }
    static decltype(auto) aviso_serie(const V& v) { return v.aviso_serie(); }
    static ui::VentanaVideo* ventana_video(const V& v) { return v.ventana_video(); }
    static const QTimer& temporizador_vip(const V& v) { return v.temporizador_vip(); }
    static int duracion_vip_ms(const V& v) { return v.duracion_vip_ms(); }
    static void fijar_duracion_vip_ms(V& v, int ms) { v.fijar_duracion_vip_ms(ms); }
    static const QTimer& temporizador_inactividad(const V& v) { return v.temporizador_inactividad(); }
    // The event filter the hardware tab finds; tests put their own in.
    static ui::FiltroHardware*& filtro_hw(V& v) { return v.filtro_hw_; }
};
