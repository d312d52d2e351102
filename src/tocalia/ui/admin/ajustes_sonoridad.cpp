/*
 * Shows how much of the library has been measured for loudness and runs the job that measures the
 * rest. The button starts a job on its own thread, and queued signals bring progress and the final
 * summary back to the GUI thread, where the status text is rebuilt. The job pointer tells whether
 * a run is in progress, and a shared flag is the way to ask it to stop. A job has to be waited for
 * before it is deleted, or else be detached and left to finish alone.
 */
#include "tocalia/ui/admin/ajustes_sonoridad.h"

#include "tocalia/playback/trabajo_sonoridad.h"
#include "tocalia/ui/admin/ajustes_ayudas.h"
#include "tocalia/ui/admin/uihelpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tocalia::ui {

namespace uh = uihelpers;

GrupoSonoridad::GrupoSonoridad(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Volumen parejo entre canciones"), parent)
{
    QVBoxLayout* v = columna(8);
    v->addWidget(uh::nota(QStringLiteral(
        "Cada archivo trae su propio nivel grabado dentro, y entre un MP3 viejo y un videoclip reciente puede haber "
        "una diferencia enorme. Esto mide cada pista una vez y la ajusta al reproducirla.")));
    auto* f = uh::formulario();
    f->addRow(QStringLiteral("Nivelacion:"),
        check(QStringLiteral("nivelar_volumen"), QStringLiteral("Igualar el volumen de todas las canciones")));
    // LUFS values are negative and louder towards zero, so -6 is the loud end of this range.
    f->addRow(QStringLiteral("Nivel de referencia (LUFS):"),
        registrar(QStringLiteral("nivel_objetivo"),
            ajustes::caja_numerica(QStringLiteral("nivel_objetivo"), -30, -6, 1, -16)));
    v->addLayout(f);

    estado_ = new QLabel;
    estado_->setWordWrap(true);
    estado_->setObjectName(QStringLiteral("ayuda"));
    v->addWidget(estado_);

    analizar_ = uh::boton(
        QStringLiteral("Analizar la biblioteca"), [this] { analizar(); }, true);
    borrar_mediciones_ = uh::boton(QStringLiteral("Borrar mediciones"), [this] { borrar_mediciones(); });
    v->addLayout(uh::fila_botones({analizar_, borrar_mediciones_,
        uh::boton_ayuda(this, QStringLiteral("Volumen parejo"), ayuda_ajustes::volumen_parejo())}));
    refrescar_estado();
}

GrupoSonoridad::~GrupoSonoridad()
{
    // Must happen in this body, while the button and the other members that detener_analisis()
    // touches still exist.
    detener_analisis(5000);
}

void GrupoSonoridad::recargar()
{
    refrescar_estado();
}

void GrupoSonoridad::refrescar_estado()
{
    QStringList piezas;
    // Read once, so the count and the time estimate in the same text agree.
    const int faltan = sonoridad::pendientes();
    piezas << uh::cantidad(
                  sonoridad::analizadas(), QStringLiteral("cancion medida, "), QStringLiteral("canciones medidas, ")) +
            QStringLiteral("%1 sin medir.").arg(faltan);
    if (!sonoridad::hay_ffmpeg())
        piezas << QStringLiteral(
            "ffmpeg NO esta instalado: solo se pueden leer las etiquetas que ya traiga el archivo. Para medir el "
            "resto, instalalo (en Debian: sudo apt install ffmpeg).");
    else if (faltan > 0)
        piezas << QStringLiteral("Analizar lo que falta puede tardar %1.").arg(tiempo_estimado(faltan));
    estado_->setText(piezas.join(QStringLiteral("  ")));
}

void GrupoSonoridad::analizar()
{
    // The second press only raises the flag. The job stays set, and the button keeps its text,
    // until the end signal reaches fin_analisis().
    if (trabajo_) {
        cancelar_->store(true);
        return;
    }
    if (sonoridad::pendientes() == 0) {
        QMessageBox::information(
            this, QStringLiteral("Volumen parejo"), QStringLiteral("Todas las canciones ya estan medidas."));
        return;
    }
    // An earlier stop leaves the flag raised; without lowering it the new job would find itself
    // cancelled from the start.
    cancelar_->store(false);
    analizar_->setText(QStringLiteral("Detener el analisis"));
    // The lambda holds its own shared_ptr to the flag, not the group, so the flag stays valid even
    // if the job outlives this widget.
    trabajo_ = new sonoridad::TrabajoSonoridad([flag = cancelar_] { return flag->load(); });
    connect(
        trabajo_, &sonoridad::TrabajoSonoridad::progreso, this,
        [this](int hechas, int total, const QString& titulo) {
            estado_->setText(QStringLiteral("Analizando %1 de %2:  %3").arg(hechas).arg(total).arg(titulo));
        },
        Qt::QueuedConnection);
    // Both signals are connected before the thread starts, so a very short run cannot end unheard.
    connect(
        trabajo_, &sonoridad::TrabajoSonoridad::terminado, this, &GrupoSonoridad::fin_analisis, Qt::QueuedConnection);
    trabajo_->arrancar(QStringLiteral("sonoridad"));
}

void GrupoSonoridad::fin_analisis(const sonoridad::Resumen& resumen)
{
    // The end signal is queued, so it may arrive after detener_analisis() has already deleted the
    // job and cleared the pointer.
    if (trabajo_) {
        trabajo_->esperar(-1);  // its thread ends right after this signal
        delete trabajo_;
        trabajo_ = nullptr;
    }
    analizar_->setText(QStringLiteral("Analizar la biblioteca"));
    refrescar_estado();
    // Added after the refresh, which replaces the whole text and would wipe the error.
    if (!resumen.error.isEmpty())
        estado_->setText(estado_->text() + QStringLiteral("  El analisis fallo: ") + resumen.error);
    // Comes last because the box is modal and runs its own event loop; by now the group is ready
    // for another run.
    if (resumen.sin_medir > 0)
        QMessageBox::information(this, QStringLiteral("Volumen parejo"),
            uh::cantidad(resumen.sin_medir, QStringLiteral("cancion no se pudo medir."),
                QStringLiteral("canciones no se pudieron medir.")) +
                QStringLiteral("\nSuele ser porque falta ffmpeg o el archivo esta danado."));
}

// Raises the flag and then blocks the GUI thread for up to `ms`. A job that ends in time is
// deleted here; a slower one is cut off from the group and released.
bool GrupoSonoridad::detener_analisis(int ms)
{
    if (!trabajo_)
        return true;
    cancelar_->store(true);
    if (trabajo_->esperar(ms)) {
        delete trabajo_;
    } else {
        // Still measuring one track: it stops before the next one and
        // cleans up after itself. Its end signal finds no group.
        disconnect(trabajo_, nullptr, this, nullptr);
        trabajo_->soltar();
    }
    trabajo_ = nullptr;
    analizar_->setText(QStringLiteral("Analizar la biblioteca"));
    return false;
}

void GrupoSonoridad::borrar_mediciones()
{
    // Closing the box counts as a refusal: only an explicit Yes goes on.
    if (QMessageBox::question(this, QStringLiteral("Borrar mediciones"),
            QStringLiteral("Se borraran todas las mediciones de volumen y habra que rehacerlas.\nLa musica no se "
                           "toca. Continuar?")) != QMessageBox::Yes)
        return;
    sonoridad::olvidar_todo();
    refrescar_estado();
}

// Divisions round down: 100 tracks are 200 s, shown as 3 minutes, and 1800 tracks are 3600 s, the
// first count given in hours. "un minuto" covers 90 to 119 s, that is 45 to 59 tracks.
QString tiempo_estimado(int pistas)
{
    const long long s = 2LL * pistas;
    if (s < 90)
        return QStringLiteral("menos de dos minutos");
    const long long m = s / 60;
    if (m < 60)
        return m == 1 ? QStringLiteral("un minuto") : QStringLiteral("unos %1 minutos").arg(m);
    return QStringLiteral("mas de ") + uh::cantidad(m / 60, QStringLiteral("hora"), QStringLiteral("horas"));
}

}  // namespace tocalia::ui
