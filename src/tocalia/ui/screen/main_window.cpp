// The customer window: construction, views, panels, clock, video switching,
// the administration, theme refresh, resizing and closing.
#include "tocalia/ui/screen/main_window.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/hardware/serie.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/remote/api.h"
#include "tocalia/ui/recursos.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/filtro_hardware.h"
#include "tocalia/ui/screen/keymap.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLocale>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <algorithm>
#include <future>

namespace tocalia::ui {

using theme::fuente;
using theme::p;
using theme::px;

namespace {

const QString SEPARADOR_RUTA = QStringLiteral("  \u203A  ");

// The list adelantar_generos() reads ahead, taken by the first genre view.
std::future<std::optional<QList<Genre>>>& generos_adelantados()
{
    // A static local is built on first use, so the start-up code and the window can reach it in
    // either order. A future made by std::async waits for its task when destroyed, so a list
    // nobody took holds up the program's exit until the read ends.
    static std::future<std::optional<QList<Genre>>> lista;
    return lista;
}

QList<Genre> generos_visibles()
{
    // get() waits for the reading thread and leaves the future invalid, so the list read ahead
    // serves one call and later calls read the library again. An empty optional means the early
    // read failed; the direct read below then throws to the caller, which can report it.
    if (generos_adelantados().valid())
        if (const auto lista = generos_adelantados().get())
            return *lista;
    return library::list_genres(true, true);
}

QLabel* etiqueta(const QString& nombre, const QString& texto, QWidget* padre)
{
    // The object name is what a style sheet can select the label by.
    auto* l = new QLabel(texto, padre);
    l->setObjectName(nombre);
    return l;
}

// The mode in effect for `ventana`: a second screen needs a monitor other
// than the cabinet's own; with one monitor, or the video's set to the
// cabinet's, the video takes the main area as in "integrado" rather than a
// full-screen window over the menu.
QString modo_video(const QWidget& ventana)
{
    const QString modo = get_config().get(QStringLiteral("modo_video"), QLatin1String(video::MODO_INTEGRADO));
    if (modo != QLatin1String(video::MODO_SEGUNDA_PANTALLA))
        return modo;
    // The setting counts monitors from 1 and the list from 0: 2 gives index 1. An out-of-range
    // value is clamped, so 5 with two monitors also gives index 1, and 0 gives index 0. The size
    // test comes first, so with no monitors the list is never indexed.
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    const int indice = get_config().get_int(QStringLiteral("pantalla_video"), 1) - 1;
    if (pantallas.size() < 2 || pantallas[std::clamp(indice, 0, int(pantallas.size()) - 1)] == ventana.screen())
        return QLatin1String(video::MODO_INTEGRADO);
    return modo;
}

bool es_integrado(const QWidget& ventana)
{
    return modo_video(ventana) == QLatin1String(video::MODO_INTEGRADO);
}

// Song lists dim what a request would be refused for.
void marcar_canciones(ListaPaginada& lista, Vista vista)
{
    // The song and most-requested views are the ones whose rows are built with a song id; in the
    // others this does nothing, so callers need not check the view first.
    if (vista == Vista::canciones || vista == Vista::top)
        lista.marcar(api::marcas());
}

// The price in force; timed prices change it without a signal, so the clock
// refreshes it too.
void pintar_precio(QLabel& precio)
{
    precio.setText(api::linea_de_precio());
    // Small enough not to widen the column the maker's line sets.
    precio.setStyleSheet("font-size: " + fuente(11) + "; font-weight: 600; color: " + p().texto_tenue + ";");
}

}  // namespace

void adelantar_generos()
{
    // Worth calling before the window is built, since the constructor's mostrar_generos() is what
    // takes the list. The launch policy forces a thread of its own; the default policy could put
    // the read off until get() and gain nothing.
    generos_adelantados() = std::async(std::launch::async, []() -> std::optional<QList<Genre>> {
        std::optional<QList<Genre>> lista;
        try {
            lista = library::list_genres(true, true);
        } catch (const std::exception&) {
            // the window reads it again and reports what fails
        }
        // Runs on the reading thread, after the read has succeeded or failed and before the result
        // is handed over.
        get_db().close();
        return lista;
    });
}

VentanaTocalia::VentanaTocalia(Engine& engine, QWidget* parent)
    : QMainWindow(parent)
    , engine_(engine)
    , hw_(get_hardware())
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    filtro_hw_ = new FiltroHardware(this, hw_, engine_);
    filtro_hw_->setParent(this);
    filtro_hw_->instalar();

    puente_ = new PuenteSerie(this);
    // Queued, so al_boton_serie() runs from the event loop of this window's thread and not inside
    // the emitter's call, whichever thread the signal comes from.
    connect(puente_, &PuenteSerie::boton, this, &VentanaTocalia::al_boton_serie, Qt::QueuedConnection);
    protegido([this] { arrancar_control_serie(); });

    setWindowTitle(get_config().get(QStringLiteral("titulo")));
    setMinimumSize(px(theme::MINIMO_CLIENTE.width()), px(theme::MINIMO_CLIENTE.height()));

    // The widgets have to exist before the next two calls: conectar_engine() passes sonando_ to
    // connect(), and crear_temporizadores() paints the clock and the price at once.
    construir();
    conectar_engine();
    crear_temporizadores();
    // One guard around the four steps: if one throws, those after it are skipped, the failure
    // shows as a notice and the window still opens.
    protegido([this] {
        configurar_video();
        mostrar_generos();
        refrescar_cola();
        refrescar_creditos();
    });
    refrescar_estado_volumen();

    // Only the first line of the text is shown, and later, through a timer tied to this window: if
    // the window is destroyed before it fires, the call is dropped.
    if (!aviso_serie_.isEmpty()) {
        const QString primera = aviso_serie_.section(QLatin1Char('\n'), 0, 0);
        QTimer::singleShot(AVISO_SERIE_MS, this,
            [this, primera] { avisar(QStringLiteral("Control remoto: ") + primera, NivelAviso::error); });
    }
}

VentanaTocalia::~VentanaTocalia()
{
    // A reader still running must not reach the bridge once it is gone.
    soltar_serie();
    // The video window has no parent to delete it. After cerrar_todo() the pointer is already null
    // and this does nothing; otherwise it still uses the engine's player, so the engine has to
    // outlive this window.
    cerrar_ventana_video();
}

void VentanaTocalia::construir()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* raiz = new QVBoxLayout(central);
    raiz->setContentsMargins(px(14), px(12), px(14), px(12));
    raiz->setSpacing(px(12));

    raiz->addWidget(construir_cabecera(central));
    raiz->addLayout(construir_centro(central), 1);
    raiz->addWidget(construir_pie(central));

    // The notice belongs to no layout: it floats over the other widgets, so ajustar_aviso() has to
    // place it again whenever its text or the window's size changes.
    aviso_ = new Aviso(central);
    aviso_->raise();

    refrescar_logo();

    // A keyboard left in the cabinet must not end the kiosk for anyone who
    // finds it: the shortcut asks for the operator code, as "099" does.
    auto* salir = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q), this);
    // close() called from here is not a spontaneous close, so closeEvent() lets it through.
    connect(salir, &QShortcut::activated, this, [this] {
        protegido([this] {
            if (DialogoClave::pedir(this))
                close();
        });
    });
}

// The header: logo, title, where the patron is, volume notice and clock.
QFrame* VentanaTocalia::construir_cabecera(QWidget* central)
{
    cabecera_ = new QFrame(central);
    cabecera_->setObjectName(QStringLiteral("header"));
    auto* cab = new QHBoxLayout(cabecera_);
    cab->setContentsMargins(px(20), px(10), px(20), px(10));
    cab->setSpacing(px(18));
    logo_ = new QLabel(cabecera_);
    logo_->setObjectName(QStringLiteral("logo"));
    logo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cab->addWidget(logo_);
    titulo_ = etiqueta(QStringLiteral("tituloApp"), get_config().get(QStringLiteral("titulo")), cabecera_);
    cab->addWidget(titulo_);
    ruta_ = etiqueta(QStringLiteral("ruta"), QStringLiteral("Generos"), cabecera_);
    // With the Ignored policy the text's length does not count as a wanted width. A long genre and
    // artist path is cut off inside the space left over, where otherwise it would widen the header
    // and with it the window.
    ruta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cab->addWidget(ruta_, 1);
    volumen_ = etiqueta(QStringLiteral("avisoVolumen"), {}, cabecera_);
    volumen_->hide();
    cab->addWidget(volumen_);
    reloj_ = etiqueta(QStringLiteral("reloj"), {}, cabecera_);
    cab->addWidget(reloj_);
    return cabecera_;
}

// The centre: the menu or the video, and the right column.
QHBoxLayout* VentanaTocalia::construir_centro(QWidget* central)
{
    auto* centro = new QHBoxLayout;
    centro->setSpacing(px(12));
    area_ = new QStackedWidget(central);
    area_->setObjectName(QStringLiteral("areaCentral"));
    auto* menu = new QFrame(area_);
    menu->setObjectName(QStringLiteral("panel"));
    // In the stack before it has content: the stack shows its first page at
    // once, and an empty page lays nothing out before the window is shown.
    area_->addWidget(menu);
    auto* col_menu = new QVBoxLayout(menu);
    col_menu->setContentsMargins(px(14), px(12), px(14), px(12));
    col_menu->setSpacing(px(8));
    seccion_ = etiqueta(QStringLiteral("seccion"), QStringLiteral("GENEROS"), menu);
    seccion_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col_menu->addWidget(seccion_);
    lista_ = new ListaPaginada(get_config().get_int(QStringLiteral("canciones_por_pagina")), menu);
    col_menu->addWidget(lista_, 1);
    lienzo_ = new LienzoVideo(area_, true);
    // The menu is page 0 and the canvas page 1. The setCurrentIndex() calls in the video code use
    // these numbers, so the order of the two addWidget() calls matters.
    area_->addWidget(lienzo_);
    centro->addWidget(area_, 3);

    auto* derecha = new QWidget(central);
    // The right column keeps this width whatever the titles in it, so the menu or the video takes
    // up all the change when the window is resized.
    derecha->setFixedWidth(px(390));
    auto* col_der = new QVBoxLayout(derecha);
    col_der->setContentsMargins(0, 0, 0, 0);
    col_der->setSpacing(px(12));
    sonando_ = new PanelSonando(derecha);
    col_der->addWidget(sonando_);
    panel_cola_ = new PanelCola(7, derecha);
    col_der->addWidget(panel_cola_, 1);
    centro->addWidget(derecha);
    return centro;
}

// The footer: the code being typed, the legend, the credits and prices.
QFrame* VentanaTocalia::construir_pie(QWidget* central)
{
    auto* pie = new QFrame(central);
    pie_ = pie;
    pie->setObjectName(QStringLiteral("footer"));
    auto* fila = new QHBoxLayout(pie);
    fila->setContentsMargins(px(20), px(10), px(20), px(10));
    fila->setSpacing(px(24));
    auto* col_visor = new QVBoxLayout;
    col_visor->setSpacing(0);
    visor_ = etiqueta(QStringLiteral("visor"), QStringLiteral("_ _ _ _"), pie);
    visor_->setTextFormat(Qt::RichText);
    col_visor->addWidget(visor_);
    pista_ = etiqueta(QStringLiteral("visorPista"), QStringLiteral("Digita el codigo y pulsa ENTER"), pie);
    // Long hints wrap on narrow screens instead of running under the legend.
    pista_->setWordWrap(true);
    pista_->setMinimumWidth(px(300));
    col_visor->addWidget(pista_);
    // The hint takes most of the spare width so it wraps only on small screens.
    fila->addLayout(col_visor, 6);
    fila->addStretch(1);
    ayuda_ = etiqueta(QStringLiteral("ayuda"), texto_ayuda(), pie);
    ayuda_->setAlignment(Qt::AlignCenter);
    ayuda_->setWordWrap(true);
    // Measures the label's text, so it has to come after the text is set.
    ajustar_leyenda();
    fila->addWidget(ayuda_);
    fila->addStretch(1);
    auto* col_cred = new QVBoxLayout;
    col_cred->setSpacing(0);
    col_cred->setAlignment(Qt::AlignRight);
    auto* rotulo = etiqueta(QStringLiteral("creditosRotulo"), QStringLiteral("CREDITOS"), pie);
    rotulo->setAlignment(Qt::AlignRight);
    col_cred->addWidget(rotulo);
    creditos_ = etiqueta(QStringLiteral("creditos"), QStringLiteral("0"), pie);
    creditos_->setAlignment(Qt::AlignRight);
    col_cred->addWidget(creditos_);
    precio_ = etiqueta(QStringLiteral("precio"), {}, pie);
    precio_->setAlignment(Qt::AlignRight);
    col_cred->addWidget(precio_);
    auto* maker = etiqueta(QStringLiteral("pieDesarrollador"), pie_desarrollador(), pie);
    maker->setAlignment(Qt::AlignRight);
    col_cred->addWidget(maker);
    fila->addLayout(col_cred);
    return pie;
}

void VentanaTocalia::conectar_engine()
{
    // The slots that can throw go through protegido(), since an exception must not travel out of a
    // slot into Qt's event loop.
    connect(&engine_, &Engine::now_playing_changed, this,
        [this](const std::optional<Song>& s) { protegido([&] { refrescar_sonando(s); }); });
    connect(&engine_, &Engine::queue_changed, this, [this] { protegido([this] { refrescar_cola(); }); });
    connect(&engine_, &Engine::credits_changed, this, [this](int) { protegido([this] { refrescar_creditos(); }); });
    connect(&engine_, &Engine::position_changed, sonando_, &PanelSonando::set_progreso);
    // Pausing and resuming change no song, so the panel is painted again from the engine's current
    // one to put up or take down the pause label.
    connect(&engine_, &Engine::state_changed, this, [this] { poner_sonando(engine_.cancion_actual()); });
    connect(&engine_, &Engine::message, this, &VentanaTocalia::avisar);
    // A monitor plugged in or out changes where the video can go.
    for (const auto senal : {&QGuiApplication::screenAdded, &QGuiApplication::screenRemoved})
        connect(qApp, senal, this, [this] { protegido([this] { configurar_video(); }); });
}

void VentanaTocalia::crear_temporizadores()
{
    temporizador_reloj_.setInterval(RELOJ_MS);
    connect(&temporizador_reloj_, &QTimer::timeout, this, &VentanaTocalia::refrescar_reloj);
    temporizador_reloj_.start();
    // Painted once now, or the clock and the price would stay blank until the first tick.
    refrescar_reloj();

    temporizador_vip_.setSingleShot(true);
    connect(&temporizador_vip_, &QTimer::timeout, this, [this] { protegido([this] { set_vip(false); }); });

    temporizador_volumen_.setSingleShot(true);
    connect(&temporizador_volumen_, &QTimer::timeout, this, [this] { protegido([this] { bloquear_volumen(); }); });

    temporizador_cuenta_volumen_.setInterval(CUENTA_VOLUMEN_MS);
    connect(&temporizador_cuenta_volumen_, &QTimer::timeout, this,
        [this] { protegido([this] { refrescar_estado_volumen(); }); });
    temporizador_cuenta_volumen_.start();

    // Not started here: marcar_actividad() does that. While it runs the menu keeps the main area;
    // when it runs out volver_al_video() may hand the area to the video.
    temporizador_inactividad_.setSingleShot(true);
    connect(&temporizador_inactividad_, &QTimer::timeout, this, [this] { protegido([this] { volver_al_video(); }); });
}

void VentanaTocalia::set_fabrica_admin(FabricaAdmin fabrica)
{
    // The factory is called anew each time the administration is opened. An empty one is allowed:
    // abrir_admin() then shows no dialog but still reloads the settings.
    fabrica_admin_ = std::move(fabrica);
}

// --- helpers ---------------------------------------------------------------

void VentanaTocalia::protegido(const std::function<void()>& f)
{
    // Handlers are tried in order, so the specific types stand ahead of std::exception and keep
    // their own wording. What f did before it threw stays done; nothing is rolled back. The
    // handlers write to aviso_, which construir() creates.
    try {
        f();
    } catch (const Rechazo& e) {
        avisar(e.mensaje(), NivelAviso::error);
    } catch (const DatabaseError& e) {
        avisar(QStringLiteral("No se pudo guardar en la base de datos: ") + e.message(), NivelAviso::error);
    } catch (const std::exception& e) {
        avisar(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), NivelAviso::error);
    } catch (...) {
        avisar(QStringLiteral("Error inesperado"), NivelAviso::error);
    }
}

void VentanaTocalia::avisar(const QString& texto, NivelAviso nivel)
{
    aviso_->mostrar(texto, nivel);
    // After the text is set, because the notice's height depends on it.
    ajustar_aviso();
}

void VentanaTocalia::avisar_lugar()
{
    // Adds a line to the notice now on screen, so it belongs right after the avisar() that
    // confirmed the request; after any other notice it would extend the wrong text. The combined
    // notice is always shown at the ok level.
    const Reproduccion r = engine_.reproduccion();
    // A request cuts background music.
    const double restante =
        r.cancion && !r.es_ambiental() ? engine_.duracion_actual() - engine_.player()->position() : 0.0;
    // The time left is part of the wait: a requested song of 200 at position 50 passes 150. With
    // nothing playing, or background music, it passes 0 and the next request counts as starting at
    // once.
    avisar(aviso_->text() + QLatin1Char('\n') + api::lugar_del_ultimo_pedido(restante), NivelAviso::ok);
}

void VentanaTocalia::ajustar_aviso()
{
    const int ancho = width();
    // The window's width less 120, held between 360 and 760: a window 1280 wide gives 760, one of
    // 800 gives 680, one of 400 gives 360.
    const int w = std::min(760, std::max(360, ancho - 120));
    aviso_->setFixedWidth(w);
    // The width has to be fixed first, since wrapped text grows taller as it narrows.
    // heightForWidth() gives -1 for a widget whose height does not depend on its width, and then
    // the size hint decides.
    aviso_->setFixedHeight(std::max(aviso_->sizeHint().height(), aviso_->heightForWidth(w)));
    // 150 above the bottom at the design height; never over the footer, which
    // grows with the scale and holds the code being typed.
    int y = height() - px(150);
    // The footer and the notice are both children of the central widget, so their y values compare
    // directly. The lower limit of 0 below keeps the top of a tall notice visible in a low window,
    // even if it then reaches the footer.
    if (pie_)
        y = std::min(y, pie_->y() - aviso_->height() - px(8));
    aviso_->move((ancho - w) / 2, std::max(0, y));
    aviso_->raise();
}

void VentanaTocalia::poner_vista(Vista vista, const QString& seccion, const QString& ruta)
{
    // Sets the state and the headings only; each view fills the list itself. The views that mark
    // songs pass vista_ on afterwards, so this call has to come before the marking.
    vista_ = vista;
    seccion_->setText(seccion);
    ruta_->setText(ruta);
}

// --- views -------------------------------------------------------------------

void VentanaTocalia::mostrar_generos()
{
    genero_actual_.reset();
    artista_actual_.reset();
    // At most one of the two indexes is filled: genres in the genre view, artists in the artist
    // view. The other views clear both, so that no number can be matched against a list no longer
    // on screen.
    indice_visible_.clear();
    indice_visible_generos_ = generos_visibles();
    poner_vista(Vista::generos, QStringLiteral("GENEROS"), QStringLiteral("Generos"));
    QList<Elemento> elementos;
    elementos.reserve(indice_visible_generos_.size());
    for (const Genre& g : indice_visible_generos_)
        elementos.append({g.code, g.name, QString::number(g.song_count) + QStringLiteral(" canciones"), {}, {}});
    lista_->set_elementos(
        elementos, QStringLiteral("Aun no hay generos con musica.\nDigita 009 para entrar a administracion."));
    refrescar_visor();
}

void VentanaTocalia::mostrar_artistas(const Genre& genero)
{
    // volver() passes *genero_actual_ itself, so the parameter can be the very object held by the
    // member. Resetting the member in here, as the other view does, would destroy the genre still
    // being read below.
    genero_actual_ = genero;
    artista_actual_.reset();
    indice_visible_generos_.clear();
    indice_visible_ = library::list_artists(genero.id);
    poner_vista(Vista::artistas, QStringLiteral("ARTISTAS DE ") + genero.name.toUpper(),
        QStringLiteral("Generos") + SEPARADOR_RUTA + genero.name);
    QList<Elemento> elementos;
    elementos.reserve(indice_visible_.size());
    const QString color = p().marca;
    for (qsizetype i = 0; i < indice_visible_.size(); ++i) {
        const Artist& a = indice_visible_[i];
        // The number shown is the position in indice_visible_ plus one, so the rows and the index
        // must keep the same order.
        elementos.append({numero_de_lista(static_cast<int>(i) + 1), a.name,
            QString::number(a.song_count) + QStringLiteral(" canciones"), {}, color});
    }
    lista_->set_elementos(elementos, QStringLiteral("Este genero no tiene artistas con canciones."));
    refrescar_visor();
    // Only a warning, given after the list is already up: the artists beyond the limit are still
    // shown, and the notice names the limit plus one as the first that a list number cannot reach.
    if (indice_visible_.size() > MAX_INDICE_LISTA)
        avisar(QStringLiteral("'%1' tiene %2 artistas: del %3 en adelante hay que pedirlos por el codigo de la "
                              "cancion. Conviene partir el genero.")
                   .arg(genero.name)
                   .arg(indice_visible_.size())
                   .arg(MAX_INDICE_LISTA + 1),
            NivelAviso::error);
}

void VentanaTocalia::mostrar_canciones(const Artist& artista)
{
    artista_actual_ = artista;
    indice_visible_.clear();
    indice_visible_generos_.clear();
    // A song view can be reached with no genre set. The path then has a blank in the genre's
    // place, and volver() goes to the genres instead of the artists.
    const QString genero = genero_actual_ ? genero_actual_->name : QString();
    poner_vista(Vista::canciones, QStringLiteral("CANCIONES DE ") + artista.name.toUpper(),
        QStringLiteral("Generos") + SEPARADOR_RUTA + genero + SEPARADOR_RUTA + artista.name);
    QList<Elemento> elementos;
    for (const Song& s : library::list_songs_by_artist(artista.id))
        elementos.append({s.code, s.title, s.album, s.duration_str(), {}, {}, s.id});
    lista_->set_elementos(
        elementos, QStringLiteral("Este artista no tiene canciones. Escanea la carpeta desde administracion."));
    marcar_canciones(*lista_, vista_);
    refrescar_visor();
}

void VentanaTocalia::mostrar_cola()
{
    // The genre and artist last chosen are left as they were; leaving this view goes through
    // mostrar_generos(), which resets them.
    indice_visible_.clear();
    indice_visible_generos_.clear();
    poner_vista(Vista::cola, QStringLiteral("COLA DE REPRODUCCION"), QStringLiteral("Cola"));
    QList<Elemento> elementos;
    const std::vector<QueueItem> cola = playqueue::listar();
    int n = 0;
    for (const QueueItem& q : cola) {
        const bool vip = q.is_vip();
        // The number is the place in the queue, from 1. refrescar_cola() builds the whole view
        // again on each change, so the numbers follow the queue.
        elementos.append({numero_de_lista(++n), q.song.title,
            q.song.artist_name + (vip ? QStringLiteral("   \u00B7   VIP") : QString()), q.song.duration_str(),
            vip ? p().vip : p().acento});
    }
    lista_->set_elementos(elementos, QStringLiteral("No hay canciones en espera."));
    refrescar_visor();
    // Written after refrescar_visor(), so that this is the text left in the hint line.
    pista_->setText(QStringLiteral("Espera total: %1   \u00B7   SUPR para volver")
                        .arg(format_duration(playqueue::duracion_total())));
}

void VentanaTocalia::mostrar_top()
{
    indice_visible_.clear();
    indice_visible_generos_.clear();
    poner_vista(Vista::top, QStringLiteral("LAS MAS PEDIDAS"), QStringLiteral("Las mas pedidas"));
    QList<Elemento> elementos;
    for (const Song& s : library::top_songs(50))
        elementos.append(
            {s.code, s.title, s.artist_name, QString::number(s.play_count) + QStringLiteral("x"), {}, {}, s.id});
    lista_->set_elementos(elementos, QStringLiteral("Todavia no hay reproducciones registradas."));
    marcar_canciones(*lista_, vista_);
    refrescar_visor();
}

void VentanaTocalia::mostrar_ayuda()
{
    DialogoAyuda ayuda(this);
    ayuda.exec();
    // exec() runs its own event loop, so the inactivity timer can run out while the help is open.
    // Starting it again here gives the patron the full menu time after closing the help.
    marcar_actividad();
}

void VentanaTocalia::volver()
{
    // One level up: songs go back to their genre's artists, and everything else to the genres.
    // Songs without a genre fall to the second branch, which is why that view is named twice. In
    // the genre view nothing happens.
    if (vista_ == Vista::canciones && genero_actual_)
        mostrar_artistas(*genero_actual_);
    else if (vista_ == Vista::artistas || vista_ == Vista::cola || vista_ == Vista::top || vista_ == Vista::canciones)
        mostrar_generos();
}

// --- panels -------------------------------------------------------------------

void VentanaTocalia::refrescar_sonando(const std::optional<Song>& cancion)
{
    poner_sonando(cancion);
    marcar_canciones(*lista_, vista_);
    aplicar_vista_video();
    // The announcement goes to the second screen only, and only when a song starts; the end of a
    // song, which arrives as an empty value, announces nothing.
    if (ventana_video_ && cancion) {
        QString texto = QStringLiteral("\u266A  %1   \u00B7   %2").arg(cancion->title, cancion->artist_name);
        if (const std::optional<QueueItem> siguiente = playqueue::siguiente())
            texto += QStringLiteral("        SIGUE:  ") + siguiente->song.title;
        ventana_video_->anunciar(texto);
    }
}

void VentanaTocalia::poner_sonando(const std::optional<Song>& cancion)
{
    // The panel is filled first and the pause label laid over its origin line afterwards; the
    // other way round the label could be overwritten.
    sonando_->set_cancion(cancion, engine_.es_ambiental());
    // 002 stops the bar: the panel says so where it tells the song's origin.
    if (cancion && engine_.player()->is_paused()) {
        sonando_->origen()->setText(QStringLiteral("EN PAUSA"));
        sonando_->origen()->setStyleSheet("color: " + p().vip + "; font-weight: 800;");
    }
}

void VentanaTocalia::refrescar_cola()
{
    const std::vector<QueueItem> cola = playqueue::listar();
    panel_cola_->set_cola(QList<QueueItem>(cola.begin(), cola.end()));
    // An open queue view is rebuilt as well as the side panel. The marks are then renewed because
    // a change in the queue can change which songs would be refused.
    if (vista_ == Vista::cola)
        mostrar_cola();
    marcar_canciones(*lista_, vista_);
}

void VentanaTocalia::refrescar_creditos()
{
    // Ahead of the early return, so that the price line is also brought up to date in free mode.
    pintar_precio(*precio_);
    const Paleta& c = p();
    if (credits::modo_libre()) {
        creditos_->setText(QStringLiteral("LIBRE"));
        creditos_->setStyleSheet("color: " + c.marca + "; font-size: " + fuente(22) + ";");
        return;
    }
    const int saldo = credits::balance();
    creditos_->setText(QString::number(saldo));
    // This sheet replaces the one for free mode and names no font size, so the number goes back to
    // the size the theme gives it.
    creditos_->setStyleSheet("color: " + (saldo > 0 ? c.ok : c.error) + ";");
}

QString VentanaTocalia::texto_reloj(const QTime& hora)
{
    // Hours 0 and 12 both show as 12: 00:05 gives 12:05 with the morning mark, 12:05 the same with
    // the afternoon mark, and 13:05 gives 1:05. The marks come from the default locale.
    const int h12 = hora.hour() % 12 == 0 ? 12 : hora.hour() % 12;
    const QString marca = hora.hour() < 12 ? QLocale().amText() : QLocale().pmText();
    return QStringLiteral("%1:%2 %3").arg(h12).arg(hora.minute(), 2, 10, QLatin1Char('0')).arg(marca);
}

void VentanaTocalia::refrescar_reloj()
{
    reloj_->setText(texto_reloj(QTime::currentTime()));
    if (precio_)
        pintar_precio(*precio_);
}

QString VentanaTocalia::texto_ayuda()
{
    const auto& pares = keymap::AYUDA_RAPIDA;
    // Rounded up, so an odd entry goes to the first line: 6 pairs split 3 and 3, 5 would split 3
    // and 2. ajustar_leyenda() measures the two lines by splitting at the line break put in here.
    const qsizetype mitad = (pares.size() + 1) / 2;
    QStringList lineas[2];
    for (qsizetype i = 0; i < pares.size(); ++i)
        lineas[i < mitad ? 0 : 1].append("[" + pares[i].first + "] " + pares[i].second);
    const QString sep = QStringLiteral("   \u00B7   ");
    return lineas[0].join(sep) + QLatin1Char('\n') + lineas[1].join(sep);
}

void VentanaTocalia::ajustar_leyenda()
{
    // 400 wide and two lines: where a line does not fit at the theme's size
    // (wide fonts, some scales) the legend takes a slightly smaller one.
    ayuda_->setFixedWidth(px(400));
    // Removes the smaller size a former call may have set, and ensurePolished() applies the
    // theme's style at once. Without both, font() could return something other than the theme's
    // font and the measurement would be wrong.
    ayuda_->setStyleSheet(QString());
    ayuda_->ensurePolished();
    const QStringList lineas = ayuda_->text().split(QLatin1Char('\n'));
    const auto cabe = [&](const QFont& f) {
        const QFontMetrics fm(f);
        return std::all_of(lineas.begin(), lineas.end(),
            [&](const QString& l) { return fm.horizontalAdvance(l) <= ayuda_->width() - px(4); });
    };
    if (cabe(ayuda_->font()))
        return;
    for (const double tam : {12.0, 11.0, 10.0}) {
        QFont f = ayuda_->font();
        f.setPixelSize(px(tam));
        // The sizes are tried from large to small and the last is taken even when it does not fit;
        // the label's word wrap then deals with the long line.
        if (cabe(f) || tam == 10.0) {
            ayuda_->setStyleSheet("font-size: " + fuente(tam) + ";");
            return;
        }
    }
}

void VentanaTocalia::refrescar_logo()
{
    std::optional<QPixmap> imagen;
    if (get_config().get_bool(QStringLiteral("mostrar_logo")))
        imagen = recursos::logo(px(42));
    // The logo and the title take turns: the title returns when the setting is off and also when
    // no logo image could be had.
    if (imagen) {
        logo_->setPixmap(*imagen);
        logo_->show();
        titulo_->hide();
    } else {
        logo_->clear();
        logo_->hide();
        titulo_->setText(get_config().get(QStringLiteral("titulo")));
        titulo_->show();
    }
}

// --- video ---------------------------------------------------------------------

void VentanaTocalia::cerrar_ventana_video()
{
    if (!ventana_video_)
        return;
    // The player has to let go of the window's video widget before the delete below, or it would
    // go on drawing into a destroyed one.
    engine_.player()->set_video_output(nullptr);
    ventana_video_->close();
    delete ventana_video_;
    ventana_video_ = nullptr;
}

void VentanaTocalia::configurar_video()
{
    const QString modo = modo_video(*this);
    const QString titulo = get_config().get(QStringLiteral("titulo"));
    // The output is rebuilt from nothing on each call, even if the mode is the same, because the
    // monitors or the title may have changed. It runs at start, when a monitor comes or goes, and
    // after the administration.
    cerrar_ventana_video();
    if (modo == QLatin1String(video::MODO_SEGUNDA_PANTALLA)) {
        // Built without a parent, so it is a window of its own that Qt will not delete with this
        // one; cerrar_ventana_video() does that.
        ventana_video_ = new VentanaVideo(titulo);
        engine_.player()->set_video_output(ventana_video_->video());
        ventana_video_->mostrar_en_pantalla(get_config().get_int(QStringLiteral("pantalla_video"), 1) - 1);
        ventana_video_->lienzo()->mostrar_reposo(titulo);
        area_->setCurrentIndex(0);
        traer_al_frente();
    } else if (modo == QLatin1String(video::MODO_INTEGRADO)) {
        engine_.player()->set_video_output(lienzo_->video());
        lienzo_->mostrar_reposo(titulo);
    } else {
        // In any other mode the picture goes nowhere and the menu keeps the main area.
        engine_.player()->set_video_output(nullptr);
        area_->setCurrentIndex(0);
    }
    aplicar_vista_video();
}

void VentanaTocalia::aplicar_vista_video()
{
    const std::optional<Song> actual = engine_.cancion_actual();
    const bool integrado = es_integrado(*this);
    // The canvas in use: the second screen's if that window exists, this window's own in
    // integrated mode, otherwise none.
    LienzoVideo* activo = ventana_video_ ? ventana_video_->lienzo() : integrado ? lienzo_ : nullptr;
    if (activo) {
        if (actual && actual->is_video())
            activo->mostrar_video();
        else if (actual)
            activo->mostrar_reposo(actual->title + QLatin1Char('\n') + actual->artist_name);
        else
            activo->mostrar_reposo(get_config().get(QStringLiteral("titulo")));
    }
    if (!integrado) {
        area_->setCurrentIndex(0);
        return;
    }
    const bool video = actual && actual->is_video();
    // The video takes the main area only when the song has a picture and the patron has left the
    // keypad alone long enough for the timer to stop. With an audio song the menu stays, though
    // the hidden canvas has been given its title.
    area_->setCurrentIndex(video && !temporizador_inactividad_.isActive() ? 1 : 0);
}

void VentanaTocalia::marcar_actividad()
{
    // At least 3 seconds, so a setting of 0 or 1 still leaves the menu up long enough to type; 10
    // gives 10000 ms. start() on a running timer begins the count again.
    const int segundos = std::max(3, get_config().get_int(QStringLiteral("segundos_menu")));
    temporizador_inactividad_.start(segundos * 1000);
    if (es_integrado(*this))
        area_->setCurrentIndex(0);
}

void VentanaTocalia::volver_al_video()
{
    // The mode is checked again because it may have changed while the timer ran. A half-typed code
    // keeps the menu up, and since the timer has already run out, it takes new activity or the
    // next song change to bring the video back.
    if (!es_integrado(*this) || !buffer_.isEmpty())
        return;
    const std::optional<Song> actual = engine_.cancion_actual();
    if (actual && actual->is_video())
        area_->setCurrentIndex(1);
}

// --- theme, administration ------------------------------------------------------

void VentanaTocalia::aplicar_tema()
{
    Config& cfg = get_config();
    // The theme goes first: px(), fuente() and p() give the new scale and colours only after it,
    // and everything below uses them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::aplicar(*app, cfg.get(QStringLiteral("tema"), QStringLiteral("oscuro")),
            cfg.get(QStringLiteral("escala_ui"), QStringLiteral("auto")));
    setStyleSheet(QString());
    setMinimumSize(px(theme::MINIMO_CLIENTE.width()), px(theme::MINIMO_CLIENTE.height()));
    theme::encajar_en_pantalla(*this);
    refrescar_logo();
    ajustar_leyenda();
    // Zero rows is a special value, passed on as a flag of its own, so the list is told apart from
    // a fixed number before it is fitted to its height.
    const int filas = cfg.get_int(QStringLiteral("canciones_por_pagina"));
    lista_->set_por_pagina(filas, filas == 0);
    lista_->ajustar_a_altura();
    refrescar_visor();
    // The queue, the song panel and the credits carry colours copied from the palette into their
    // rows and style sheets, so they have to be painted again to take the new ones.
    refrescar_cola();
    poner_sonando(engine_.cancion_actual());
    refrescar_creditos();
}

void VentanaTocalia::abrir_admin()
{
    std::unique_ptr<QDialog> dialogo = fabrica_admin_ ? fabrica_admin_(engine_, this) : nullptr;
    if (dialogo)
        dialogo->exec();
    // The dialog is destroyed before the settings are read back and the window is refreshed, so
    // nothing of it is alive during those steps.
    dialogo.reset();
    if (cerrada_)
        return;  // it closed the window to install an update: the program ends
    protegido([this] {
        // The settings are read again first, because the steps after it take their values from
        // them. The view returns to the genres, since the library may have changed under the list
        // that was open.
        get_config().reload();
        hw_.recargar();
        arrancar_control_serie();
        aplicar_tema();
        refrescar_creditos();
        setWindowTitle(get_config().get(QStringLiteral("titulo")));
        configurar_video();
        mostrar_generos();
        if (get_config().get_bool(QStringLiteral("pantalla_completa")) && !ventana_forzada_)
            showFullScreen();
        traer_al_frente();
    });
}

void VentanaTocalia::traer_al_frente()
{
    // The keypad types into this window, never into the video's.
    raise();
    activateWindow();
}

// --- resize, close ------------------------------------------------------------------

void VentanaTocalia::resizeEvent(QResizeEvent* evento)
{
    QMainWindow::resizeEvent(evento);
    // No layout moves the notice, so it has to follow the window's size by hand.
    ajustar_aviso();
}

void VentanaTocalia::closeEvent(QCloseEvent* evento)
{
    // Only the program closes the kiosk (099, Ctrl+Shift+Q and power-off
    // after the code, an update): those call close(). A close from outside,
    // the window manager's (Alt+F4, its menu, a taskbar), arrives
    // spontaneous and is refused, leaving everything as it was.
    if (evento->spontaneous() && !cerrada_) {
        evento->ignore();
        return;
    }
    cerrar_todo();
    evento->accept();
    // Ends the event loop explicitly, so the program does not depend on this having been the last
    // window open.
    QCoreApplication::quit();
}

void VentanaTocalia::cerrar_todo()
{
    if (cerrada_)
        return;
    // Set before the work starts, so a second call made during it, from a slot of cerrando() for
    // one, returns at once. abrir_admin() reads the same flag to know that the window was closed
    // under its dialog.
    cerrada_ = true;
    // Input stops first: with the filter out of the application, no coin or remote key can credit
    // or act on an engine that is shutting down.
    if (filtro_hw_)
        filtro_hw_->quitar();
    temporizador_vip_.stop();
    temporizador_volumen_.stop();
    temporizador_inactividad_.stop();
    soltar_serie();
    hw_.cerrar_serie();
    // Sent before the engine's shutdown, so those listening can still use the engine.
    emit cerrando();
    // Guarded, so a failure here becomes a notice and the video window below is still closed. That
    // call uses the player, which therefore has to exist after shutdown().
    protegido([this] { engine_.shutdown(); });
    cerrar_ventana_video();
}

}  // namespace tocalia::ui
