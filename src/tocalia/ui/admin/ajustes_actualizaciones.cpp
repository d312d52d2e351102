/*
 * Reports on the engine's update and lets the operator install it by hand. The constructor lays
 * out the label, the button and the settings, then calls refrescar_version once and leaves a timer
 * calling it again. Each pass looks up the Actualizador afresh and derives both the text and the
 * button's visibility from it, so nothing is remembered between passes. instalar_ahora repeats
 * that lookup, asks for confirmation, and closes the two windows when aplicar_actualizacion
 * answers with an empty text.
 */
#include "tocalia/ui/admin/ajustes_actualizaciones.h"

#include "tocalia/core/tocalia.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/ajustes_ayudas.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"
#include "tocalia/updates/updater.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace {

// The text is escaped, so a "<" or "&" in a version, a note or an error shows as typed in the
// rich-text label. The colour goes in as it stands and must be valid CSS. Both markers are filled
// by a single arg call, so a "%1" inside the text is left alone.
QString color_de(const QString& texto, const QString& color)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color, texto.toHtmlEscaped());
}

}  // namespace

GrupoActualizaciones::GrupoActualizaciones(VentanaAdmin& admin, QWidget* parent)
    : GrupoAjustes(QStringLiteral("Actualizaciones"), parent)
    , admin_(admin)
{
    QVBoxLayout* v = columna();
    v->addLayout(uh::titulo_con_ayuda(
        this, QStringLiteral("VERSION"), QStringLiteral("Actualizaciones"), ayuda_ajustes::actualizaciones()));
    version_ = new QLabel;
    version_->setWordWrap(true);
    version_->setTextFormat(Qt::RichText);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(version_);
    instalar_ = uh::boton(
        QStringLiteral("Instalar ahora"), [this] { instalar_ahora(); }, true);
    instalar_->setVisible(false);
    v->addLayout(uh::fila_botones({instalar_}));
    agregar_ajustes(v);
    v->addWidget(uh::nota(QStringLiteral(
        "Nunca se instala con musica sonando o gente en la cola: la tocalia espera a quedar en reposo.")));
    if (!updater::es_ejecutable_congelado())
        v->addWidget(uh::nota(QStringLiteral("Esta tocalia corre desde el codigo fuente, asi que no se "
                                             "auto-actualiza. En los locales, con el ejecutable, si lo hace.")));

    reloj_version_ = new QTimer(this);
    reloj_version_->setInterval(1500);
    connect(reloj_version_, &QTimer::timeout, this, &GrupoActualizaciones::refrescar_version);
    reloj_version_->start();
    // Must come after version_ and instalar_ exist. The first tick is 1.5 s away, and the label
    // would stay blank until then.
    refrescar_version();
}

void GrupoActualizaciones::agregar_ajustes(QVBoxLayout* v)
{
    auto* f = uh::formulario();
    f->addRow(QString(),
        check(
            QStringLiteral("actualizar_solo"), QStringLiteral("Instalar sola de madrugada, con la tocalia en reposo")));
    f->addRow(QStringLiteral("Desde las:"),
        ajustes::fila_de_horas(
            spin(QStringLiteral("actualizar_desde"), 0, 23), spin(QStringLiteral("actualizar_hasta"), 0, 23)));
    // Moves in steps of 16 from 16 to 8192. A stored 10000 shows as 8192, and the setting keeps
    // its 10000 until the operator changes the box.
    auto* tope = spin(QStringLiteral("actualizacion_max_mb"), 16, 8192, 16);
    tope->setSuffix(QStringLiteral(" MB"));
    tope->setMaximumWidth(px(140));
    f->addRow(QStringLiteral("Paquete de hasta:"), tope);
    v->addLayout(f);
    v->addWidget(uh::nota(QStringLiteral("Un paquete de mas tamano, o que no quepa en el disco dejando %1 MB libres, "
                                         "se rechaza sin llegar a guardarlo, y ese mismo paquete ya no se vuelve a "
                                         "bajar.")
                              .arg(updater::MARGEN_LIBRE_MB)));
}

// The order of the cases matters: without an announced update the download is not looked at, a
// missing or failed one is reported next, and progress is read once d is known to exist. What
// remains for the last case is a download finished without error, the one state that shows the
// button.
void GrupoActualizaciones::refrescar_version()
{
    const Paleta& pal = theme::p();
    QString estado;
    bool instalable = false;
    const Actualizador* act = Actualizador::de(admin_.engine());
    const Descarga* d = act ? act->descarga() : nullptr;
    if (!act || !act->actualizacion()) {
        estado = color_de(
            QStringLiteral("Al dia. Si publicas una version nueva en el servidor, aparecera aqui."), pal.texto_tenue);
    } else if (!d || (d->terminada() && !d->error().isEmpty())) {
        // No download at all means it could not even start (no folder for it).
        const QString error = d ? d->error() : QStringLiteral("no se pudo empezar la descarga");
        estado = color_de(QStringLiteral("Fallo: ") + error, pal.error);
    } else if (!d->terminada()) {
        estado = color_de(
            QStringLiteral("Descargando %1... %2%").arg(d->actualizacion().version).arg(d->porcentaje()), pal.marca);
    } else {
        const Actualizacion& a = d->actualizacion();
        estado = color_de(a.obligatoria ? QStringLiteral("Version %1 obligatoria").arg(a.version)
                                        : QStringLiteral("Version %1 lista para instalar").arg(a.version),
            pal.ok);
        if (!a.notas.isEmpty())
            estado += QStringLiteral("<br>") + color_de(a.notas, pal.texto_tenue);
        instalable = true;
    }
    version_->setText(QStringLiteral("Version instalada: <b>%1</b><br>%2").arg(QLatin1String(VERSION), estado));
    instalar_->setVisible(instalable);
}

void GrupoActualizaciones::instalar_ahora()
{
    Engine& engine = admin_.engine();
    Actualizador* act = Actualizador::de(engine);
    // The button reflects the last refresh, so the update it was shown for is looked up again
    // before anything is asked.
    if (!act || !act->actualizacion())
        return;
    // Read once, before the question: the same value adds the warning and, negated, becomes the
    // argument of aplicar_actualizacion. True is therefore passed only after the operator has
    // accepted the interruption.
    const bool seguro = engine.momento_seguro_para_actualizar();
    QString texto = QStringLiteral("Se instalara la version %1.\n\nLa tocalia se cerrara y volvera a abrirse sola en "
                                   "unos segundos.")
                        .arg(act->actualizacion()->version);
    if (!seguro)
        texto += QStringLiteral("\n\nATENCION: hay musica sonando o gente esperando en la cola. La tocalia se cerrara "
                                "y se cortara el servicio unos segundos.");
    texto += QStringLiteral("\n\nContinuar?");
    if (QMessageBox::question(this, QStringLiteral("Instalar la actualizacion"), texto) != QMessageBox::Yes)
        return;
    const QString rechazo = act->aplicar_actualizacion(!seguro);
    // A non-empty answer is the reason for the refusal; both windows then stay open.
    if (!rechazo.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("No se pudo instalar"), rechazo);
        return;
    }
    // The install script waits for this process to end.
    QWidget* cliente = admin_.ventana_cliente() ? admin_.ventana_cliente() : admin_.parentWidget();
    // cliente was fetched beforehand, so nothing more is asked of admin_ once it has been
    // accepted.
    admin_.accept();
    if (cliente)
        cliente->close();
}

}  // namespace tocalia::ui
