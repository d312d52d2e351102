// The customer window's input: keys, typed entries, system commands, VIP,
// the volume unlock, the serial remote and learned remote actions.
#include "tocalia/ui/screen/main_window.h"

#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/hardware/serie.h"
#include "tocalia/hardware/sistema.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/filtro_hardware.h"
#include "tocalia/ui/screen/keymap.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tocalia::ui {

using theme::p;

namespace {

// Digits a song code needs before it can be requested, 4 when the setting is absent. The setting
// is clamped, so a configured 2 counts as 3 and a 9 as 6.
int largo_codigo()
{
    return std::clamp(get_config().get_int(QStringLiteral("largo_codigo"), 4), 3, 6);
}

}  // namespace

// --- keys ------------------------------------------------------------------------

void VentanaTocalia::keyPressEvent(QKeyEvent* evento)
{
    // Runs before the repeat check, so a key held down still counts as activity even though its
    // repeats type nothing.
    marcar_actividad();
    const int k = evento->key();
    // A sticky cabinet key, or a finger resting on one, types once: its
    // repeats would fill the display or confirm and erase again. Page keys
    // may repeat.
    const bool tecla_de_entrada = (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Return || k == Qt::Key_Enter ||
        k == Qt::Key_Delete || k == Qt::Key_Period || k == Qt::Key_Backspace;
    // The hardware filter decides what a repeat is when there is one; without it, Qt's own
    // auto-repeat flag does. A dropped repeat is not handed to the base class either.
    if (tecla_de_entrada && (filtro_hw_ ? filtro_hw_->es_repeticion(*evento) : evento->isAutoRepeat()))
        return;
    bool atendida = true;
    protegido([&] {
        if (k >= Qt::Key_0 && k <= Qt::Key_9)
            digitar(QString::number(k - Qt::Key_0));
        else if (k == Qt::Key_Return || k == Qt::Key_Enter)
            confirmar();
        else if (k == Qt::Key_Delete || k == Qt::Key_Period || k == Qt::Key_Backspace)
            borrar();
        else if (k == Qt::Key_Slash || k == Qt::Key_PageUp)
            lista_->pagina_anterior();
        else if (k == Qt::Key_Asterisk || k == Qt::Key_PageDown)
            lista_->pagina_siguiente();
        else if (k == Qt::Key_Plus || k == Qt::Key_Equal) {
            // Plus and minus have two meanings: they move the volume while it is unlocked and turn
            // pages otherwise. volumen_tecla tells which one applied.
            if (!volumen_tecla(true))
                lista_->pagina_siguiente();
        } else if (k == Qt::Key_Minus) {
            if (!volumen_tecla(false))
                lista_->pagina_anterior();
        } else if (k == Qt::Key_Home)
            mostrar_generos();
        else
            atendida = false;
    });
    // Keys without a meaning here go on to the base class, outside the protected block.
    if (!atendida)
        QMainWindow::keyPressEvent(evento);
}

// Returns false while the volume is locked, so that the caller can use the key for paging, and
// true once the key has been spent on the volume.
bool VentanaTocalia::volumen_tecla(bool subir)
{
    if (!temporizador_volumen_.isActive())
        return false;
    if (subir)
        engine_.subir_volumen();
    else
        engine_.bajar_volumen();
    // Each press restarts the unlock period, so the time left counts from the last volume key and
    // not from the unlock command.
    prorrogar_volumen();
    return true;
}

// --- typing and confirming ---------------------------------------------------------

void VentanaTocalia::digitar(const QString& digito)
{
    // A digit past the limit is dropped without a notice, and what was typed before it stays.
    if (buffer_.size() >= MAX_DIGITOS)
        return;
    buffer_ += digito;
    refrescar_visor();
}

void VentanaTocalia::borrar()
{
    // With nothing typed, the erase key becomes the way back to the previous view; otherwise it
    // takes off one digit.
    if (buffer_.isEmpty()) {
        volver();
        return;
    }
    buffer_.chop(1);
    refrescar_visor();
}

// Decides what the typed digits mean from their count, their first digit and the current view. The
// tests run from the most specific to the most general, so their order is part of the rule.
void VentanaTocalia::confirmar()
{
    // The entry is copied and the buffer emptied before anything acts on it, so the next entry
    // starts clean whichever branch returns or throws.
    const QString entrada = buffer_;
    buffer_.clear();
    refrescar_visor();
    if (entrada.isEmpty())
        return;
    const qsizetype n = entrada.size();
    const bool listas = vista_ == Vista::generos || vista_ == Vista::artistas;
    // Three digits starting with zero are a command in every view, so this test must come before
    // the list one. In the artists view 005 is command 005, while artist 5 is typed 05.
    if (n == 3 && entrada.startsWith(QLatin1Char('0'))) {
        ejecutar_comando(entrada);
        return;
    }
    // In the two index views, two or three digits pick a row. Longer entries fall through to the
    // song codes, so a song can be requested without leaving the lists.
    if (listas && (n == 2 || n == 3)) {
        seleccionar_indice(entrada);
        return;
    }
    // Four digits are enough whatever the setting says: with largo_codigo at 6, an entry of 4 is
    // still looked up. A setting of 3 lowers the threshold to three digits, outside the index
    // views.
    if (n >= largo_codigo() || n >= 4) {
        // VIP ends with this request, whatever its outcome.
        const bool vip = vip_siguiente_;
        try {
            if (engine_.pedir_por_codigo(entrada, vip))
                avisar_lugar();
        } catch (...) {
            // The mode is reset before the exception goes on to the caller; otherwise a failed
            // request would leave the next song marked as VIP.
            set_vip(false);
            throw;
        }
        set_vip(false);
        return;
    }
    // Too short for a code from here on. The song views explain what to type; the remaining views
    // get the general error.
    if (vista_ == Vista::canciones || vista_ == Vista::top) {
        avisar(QStringLiteral("Aqui debes digitar el codigo de la cancion"), NivelAviso::info);
        return;
    }
    avisar(QStringLiteral("'%1' no es una opcion valida. Digita 003 para la ayuda").arg(entrada), NivelAviso::error);
}

void VentanaTocalia::seleccionar_indice(const QString& entrada)
{
    if (vista_ == Vista::generos) {
        // Genres are looked up by their own code, not by their place on screen. Padding gives at
        // least two digits, 5 becoming 05, and leaves a three-digit entry whole.
        const std::optional<Genre> g = library::get_genre_by_code(entrada.rightJustified(2, QLatin1Char('0')));
        if (!g) {
            avisar(QStringLiteral("No existe el genero %1").arg(entrada), NivelAviso::error);
            return;
        }
        mostrar_artistas(*g);
        return;
    }
    // Artists are numbered from 1 in the order of indice_visible_: 07 gives position 6. An entry
    // of 00 gives -1 and is refused by the range check below.
    const int posicion = entrada.toInt() - 1;
    if (posicion < 0 || posicion >= indice_visible_.size()) {
        avisar(QStringLiteral("No existe el artista %1").arg(entrada), NivelAviso::error);
        return;
    }
    mostrar_canciones(indice_visible_[posicion]);
}

// --- commands -------------------------------------------------------------------

void VentanaTocalia::ejecutar_comando(const QString& codigo)
{
    using namespace keymap;
    // The key is asked for once, ahead of the whole chain, so a protected command has had no
    // effect yet when the dialog is cancelled.
    if (COMANDOS_PROTEGIDOS.contains(codigo) && !DialogoClave::pedir(this))
        return;  // cancelled: silent
    if (codigo == CMD_INICIO)
        mostrar_generos();
    else if (codigo == CMD_COLA)
        mostrar_cola();
    else if (codigo == CMD_PAUSA)
        engine_.pausar_o_seguir();
    else if (codigo == CMD_AYUDA)
        mostrar_ayuda();
    else if (codigo == CMD_BUSCAR_TOP)
        mostrar_top();
    else if (codigo == CMD_VIP)
        alternar_vip();
    else if (codigo == CMD_SALTAR)
        engine_.saltar();
    else if (codigo == CMD_QUITAR_ULTIMA) {
        // Works on a snapshot of the queue. The entry is removed by its id, not its position, and
        // the copy keeps the title at hand for the notice after the removal.
        const std::vector<QueueItem> cola = playqueue::listar();
        if (cola.empty()) {
            avisar(QStringLiteral("La cola esta vacia"), NivelAviso::info);
        } else {
            const QueueItem ultima = cola.back();
            engine_.quitar_de_cola(ultima.id);
            avisar(QStringLiteral("Quitada: ") + ultima.song.title, NivelAviso::info);
        }
    } else if (codigo == CMD_LIMPIAR_COLA) {
        // If the queue is the view on screen, it is opened again so that the list reflects the
        // emptied queue.
        engine_.limpiar_cola();
        if (vista_ == Vista::cola)
            mostrar_cola();
    } else if (codigo == CMD_VOLUMEN)
        desbloquear_volumen();
    else if (codigo == CMD_CREDITO)
        engine_.acreditar(1, QStringLiteral("operador"));
    else if (codigo == CMD_ADMIN)
        abrir_admin();
    else if (codigo == CMD_APAGAR)
        apagar_equipo();
    else if (codigo == CMD_SALIR)
        close();
    else
        avisar(QStringLiteral("El comando %1 no existe").arg(codigo), NivelAviso::error);
}

void VentanaTocalia::apagar_equipo()
{
    avisar(QStringLiteral("Apagando la tocalia..."), NivelAviso::info);
    // The shutdown call below runs on this thread before control gets back to the event loop, so
    // the notice is painted now, or it might not appear until the call had finished.
    repaint();
    QCoreApplication::processEvents();
    const Resultado r = sistema::apagar_equipo();
    if (r.ok) {
        close();
        return;
    }
    // When the system offers no permissions help, a general instruction fills its place, so the
    // dialog does not end in a blank paragraph.
    QString ayuda = sistema::ayuda_permisos();
    if (ayuda.isEmpty())
        ayuda = QStringLiteral("Apagalo desde el escritorio.");
    const QString cuerpo = QStringLiteral("El sistema no dejo apagar el equipo.\n\nDetalle: ") + r.mensaje +
        QStringLiteral("\n\n") + ayuda;
    // The dialog renders any "<" as rich text: a command's output and the
    // shell lines of the help are text, so they go in escaped, lines kept.
    DialogoTexto::mostrar(this, QStringLiteral("NO SE PUDO APAGAR"),
        QStringLiteral("<div style=\"white-space: pre-wrap;\">") + cuerpo.toHtmlEscaped() + QStringLiteral("</div>"));
}

// --- VIP --------------------------------------------------------------------------

void VentanaTocalia::alternar_vip()
{
    if (vip_siguiente_) {
        set_vip(false);
        avisar(QStringLiteral("Modo VIP cancelado"), NivelAviso::info);
        return;
    }
    const int costo = credits::costo(true);
    // Here the credits are just checked, not taken. The flag set below travels to the engine with
    // the next code that confirmar sends.
    if (!credits::alcanza(true)) {
        avisar(QStringLiteral("El modo VIP cuesta %1 creditos").arg(costo), NivelAviso::error);
        return;
    }
    set_vip(true);
    avisar(QStringLiteral("MODO VIP: la proxima cancion se adelanta (%1 creditos)").arg(costo), NivelAviso::ok);
}

// Keeps the flag and its timer in step: switching on starts the full period, and switching off
// stops it so that no old timeout is left running. The display is redrawn because both the digit
// colour and the hint depend on the flag.
void VentanaTocalia::set_vip(bool activo)
{
    vip_siguiente_ = activo;
    if (activo)
        temporizador_vip_.start(duracion_vip_ms_);
    else
        temporizador_vip_.stop();
    refrescar_visor();
}

// --- code display and hint ----------------------------------------------------------

int VentanaTocalia::cifras_esperadas() const
{
    // Sets how many blanks the display draws, not what confirmar accepts. With 99 rows two digits
    // are expected, with 100 three; the other views show at least four.
    if (vista_ == Vista::generos)
        return indice_visible_generos_.size() > 99 ? 3 : 2;
    if (vista_ == Vista::artistas)
        return indice_visible_.size() > 99 ? 3 : 2;
    return std::max(4, largo_codigo());
}

void VentanaTocalia::refrescar_visor()
{
    const Paleta& c = p();
    // Typing 12 where four digits are expected leaves two blanks, shown as "1 2 _ _". An entry
    // longer than expected gives zero blanks instead of a negative count.
    const int faltan = std::max(0, cifras_esperadas() - static_cast<int>(buffer_.size()));
    QStringList digitos;
    for (const QChar d : buffer_)
        digitos.append(d);
    QStringList huecos;
    for (int i = 0; i < faltan; ++i)
        huecos.append(QStringLiteral("_"));
    QString texto;
    if (!digitos.isEmpty())
        texto += "<span style=\"color:" + (vip_siguiente_ ? c.vip : c.acento) + ";\">" + digitos.join(' ') + "</span>";
    if (!digitos.isEmpty() && !huecos.isEmpty())
        texto += ' ';
    if (!huecos.isEmpty())
        texto += "<span style=\"color:" + c.texto_tenue + ";\">" + huecos.join(' ') + "</span>";
    visor_->setText(texto);
    // The hint is refreshed along with the display, so callers that change the buffer or the VIP
    // flag need a single call.
    actualizar_pista();
}

void VentanaTocalia::actualizar_pista()
{
    QString texto;
    // An active VIP turn takes precedence over the view, because it changes what the next
    // confirmed code does wherever it is typed.
    if (vip_siguiente_)
        texto = QStringLiteral("MODO VIP ACTIVO   \u00B7   digita el codigo y pulsa ENTER");
    else if (vista_ == Vista::artistas)
        texto = QStringLiteral("Digita el numero del artista (%1, hay %2) y pulsa ENTER")
                    .arg(indice_visible_.size() > 99 ? QStringLiteral("2 o 3 cifras") : QStringLiteral("2 cifras"))
                    .arg(indice_visible_.size());
    else if (vista_ == Vista::generos)
        texto = QStringLiteral("Digita el numero del genero (2 cifras) y pulsa ENTER");
    else if (vista_ == Vista::cola)
        texto = QStringLiteral("SUPR para volver");
    else
        texto = QStringLiteral("Digita el codigo de la cancion y pulsa ENTER");
    pista_->setText(texto);
}

// --- volume unlock -------------------------------------------------------------------

void VentanaTocalia::desbloquear_volumen()
{
    // A setting of zero or less still unlocks for one minute. The interval given to the timer here
    // is the one prorrogar_volumen reuses.
    const int minutos = std::max(1, get_config().get_int(QStringLiteral("volumen_desbloqueo_min"), 10));
    temporizador_volumen_.start(minutos * 60000);
    refrescar_estado_volumen();
    avisar(QStringLiteral("Volumen desbloqueado %1 min:  +  sube   -  baja").arg(minutos), NivelAviso::ok);
}

void VentanaTocalia::prorrogar_volumen()
{
    // Started without an argument, the timer begins again with the interval it already has, so the
    // full unlock period is granted anew.
    temporizador_volumen_.start();
    refrescar_estado_volumen();
}

void VentanaTocalia::bloquear_volumen()
{
    // The timer must stop first: the refresh below hides the label when it finds the timer
    // inactive.
    temporizador_volumen_.stop();
    refrescar_estado_volumen();
    avisar(QStringLiteral("Volumen bloqueado de nuevo"), NivelAviso::info);
}

void VentanaTocalia::refrescar_estado_volumen()
{
    if (!temporizador_volumen_.isActive()) {
        volumen_->hide();
        return;
    }
    // nearbyint rounds halves to even in the default rounding mode.
    const int minutos = std::max(1, static_cast<int>(std::nearbyint(temporizador_volumen_.remainingTime() / 60000.0)));
    volumen_->setText(
        QStringLiteral("VOLUMEN %1%   +/-   %2 min").arg(get_config().get(QStringLiteral("volumen"))).arg(minutos));
    volumen_->show();
}

// --- remote control ------------------------------------------------------------------

struct VentanaTocalia::EnlaceSerie {
    // The reader's callback shares ownership of this link, so the mutex still exists if that
    // callback runs after the window is gone.
    std::mutex mutex;
    PuenteSerie* puente = nullptr;  // guarded by mutex
};

void VentanaTocalia::arrancar_control_serie()
{
    const Resultado r = hw_.arrancar_control();
    // Later calls keep the same link, so listeners registered earlier and soltar_serie go on
    // sharing one mutex and one pointer.
    if (!enlace_serie_) {
        enlace_serie_ = std::make_shared<EnlaceSerie>();
        enlace_serie_->puente = puente_;
    }
    if (LectorSerie* lector = hw_.lector()) {
        // Runs on the reader's thread, and may still run once after the
        // listener is removed: the link, not the window, is what it holds.
        lector->escuchar(this, [enlace = enlace_serie_](const QString& firma, const QByteArray&) {
            // The lock is held during the emission, so soltar_serie cannot clear the pointer
            // between the test and its use.
            std::lock_guard lock(enlace->mutex);
            if (enlace->puente)
                emit enlace->puente->boton(firma);
        });
    }
    // A failed start is reported just when the serial mode is the chosen one. In the other cases
    // the text is emptied, which also clears an older message.
    aviso_serie_ = hw_.modo_control() == QLatin1String("serie") && !r.ok ? r.mensaje : QString();
}

void VentanaTocalia::soltar_serie()
{
    // Removing the listener is not enough, since a callback may still be on its way. Clearing the
    // pointer under the mutex waits for an emission in progress and turns later ones into nothing.
    if (LectorSerie* l = hw_.lector())
        l->dejar_de_escuchar(this);
    if (enlace_serie_) {
        std::lock_guard lock(enlace_serie_->mutex);
        enlace_serie_->puente = nullptr;
    }
}

void VentanaTocalia::al_boton_serie(const QString& firma)
{
    // A press may arrive when the window has already closed, and then it is ignored.
    if (cerrada_)
        return;
    const std::optional<QString> accion = hw_.accion_de_firma(firma);
    // Signatures without a learned action are dropped, and so is everything while a modal dialog
    // is open: the remote must not act on the window behind it.
    if (!accion || QApplication::activeModalWidget())
        return;
    ejecutar_accion_control(*accion);
}

// Follows the keypad's paths for typing and paging, but the volume goes straight to the engine,
// neither needing the unlock nor extending it. An action with an unknown name does nothing and
// gives no notice.
void VentanaTocalia::ejecutar_accion_control(const QString& accion)
{
    marcar_actividad();
    protegido([&] {
        // The prefix has 7 characters, so a length of 8 leaves room for exactly one digit:
        // digito_7 types 7, while digito_12 matches nothing.
        if (accion.startsWith(QLatin1String("digito_")) && accion.size() == 8 && accion.back().isDigit())
            digitar(accion.right(1));
        else if (accion == QLatin1String("confirmar"))
            confirmar();
        else if (accion == QLatin1String("borrar"))
            borrar();
        else if (accion == QLatin1String("pagina_siguiente"))
            lista_->pagina_siguiente();
        else if (accion == QLatin1String("pagina_anterior"))
            lista_->pagina_anterior();
        else if (accion == QLatin1String("volumen_mas"))
            engine_.subir_volumen();
        else if (accion == QLatin1String("volumen_menos"))
            engine_.bajar_volumen();
        else if (accion == QLatin1String("silencio"))
            engine_.silenciar();
        else if (accion == QLatin1String("pausa"))
            engine_.pausar_o_seguir();
        else if (accion == QLatin1String("inicio"))
            mostrar_generos();
        else if (accion == QLatin1String("cola"))
            mostrar_cola();
        else if (accion == QLatin1String("saltar"))
            engine_.saltar();
        else if (accion == QLatin1String("credito"))
            engine_.acreditar(1, QStringLiteral("control remoto"));
        else if (accion == QLatin1String("apagar")) {
            // apagar_equipo does not ask for the key itself, so this branch has to.
            if (DialogoClave::pedir(this, QStringLiteral("CLAVE PARA APAGAR")))
                apagar_equipo();
        }
    });
}

}  // namespace tocalia::ui
