/*
 * Lists, as they happen, the coin and remote-control events that the hardware filter reports, so
 * the operator can see whether a signal arrives. Opening the dialog switches the filter's active
 * state off, registers a callback with it and installs the dialog as an event filter on the whole
 * application. The event filter notes the timestamp of each press, and the callback uses it to
 * avoid listing one press twice. Closing or destroying the dialog undoes those three steps once,
 * so the filter returns to the state it had before.
 */
#include "tocalia/ui/admin/diagnostico_hardware.h"

#include "tocalia/hardware/serie.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/filtro_hardware.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace {

// Shown below the current list of ports by the "Puertos serie..." button.
const QString AYUDA_SERIE = QStringLiteral(
    "COMO SABER SI TU RECEPTOR ES DE ESTE TIPO\n"
    "Un puerto que aparece en la lista solo mientras el receptor esta enchufado es el receptor. Los adaptadores "
    "comunes se anuncian como CH340, CP2102, FTDI o 'USB-Serial'. Un receptor asi no manda teclas: en la tabla de "
    "esta ventana no aparecera nada por mas que pulses. Se configura en Administracion -> Monedero y control -> "
    "Tipo de receptor -> puerto serie, donde esta el boton 'Probar el puerto'.\n\n"
    "SI EL PUERTO CAMBIA DE NUMERO\n"
    "Al desenchufar y volver a enchufar, el sistema puede darle otro numero al receptor (COM4 en vez de COM3, "
    "ttyUSB1 en vez de ttyUSB0). Si el control dejo de responder de un dia para otro, vuelve a 'Buscar puertos' y "
    "elige el puerto actual.");

// Shown by a button that exists only in Linux builds.
const QString AYUDA_LINUX = QStringLiteral(
    "EN LINUX HAY UN MOTIVO MAS PARA QUE NO LLEGUE NADA\n\n"
    "El escritorio puede quedarse con teclas antes que la tocalia, sobre todo las de volumen y multimedia que mandan "
    "los controles remotos: XFCE las trata como atajos propios y no las pasa.\n\n"
    "Para comprobarlo, en una terminal:\n"
    "    xfconf-query -c xfce4-keyboard-shortcuts -l -v | grep -i XF86\n"
    "Un boton que aparezca ahi se quita en Configuracion -> Teclado -> Atajos de aplicacion.\n\n"
    "Un monedero PS/2 ademas necesita que su adaptador entregue los clics como un mouse comun. Se verifica con:\n"
    "    sudo libinput list-devices\n"
    "Si el monedero no esta en esa lista, el sistema no lo ve y la tocalia no puede hacer nada.");

}  // namespace

DialogoDiagnostico::DialogoDiagnostico(QWidget* parent, FiltroHardware& filtro)
    : QDialog(parent)
    , filtro_(&filtro)
{
    // Must be read before the filter is switched off; otherwise restaurar() would bring back the
    // off state.
    activo_antes_ = filtro.activo();
    filtro.set_activo(false);
    // The callback captures this dialog, so it has to be withdrawn before the dialog dies.
    // restaurar() does that with the same pointer used here as the key.
    filtro.espiar(this, [this](const QString& c, const QString& d, const QString& r) { anotar(c, d, r); });
    // Qt runs the filter installed last first, so eventFilter() stores the timestamp before
    // application filters installed earlier see the event.
    qApp->installEventFilter(this);

    setWindowTitle(QStringLiteral("Diagnostico de hardware"));
    setMinimumSize(px(720), px(480));
    setStyleSheet(theme::qss());
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(18), px(18), px(18), px(18));
    v->setSpacing(px(12));
    auto* titulo = new QLabel(QStringLiteral("PRUEBA DEL MONEDERO Y DEL CONTROL"));
    titulo->setStyleSheet(
        QStringLiteral("font-size: %1; font-weight: 800; color: %2;").arg(theme::fuente(16), theme::p().acento));
    v->addWidget(titulo);
    v->addWidget(uh::nota(QStringLiteral("Mete una moneda o pulsa un boton del control. Aqui abajo debe aparecer una "
                                         "linea por cada uno.\nSi no aparece nada, el equipo no esta recibiendo la "
                                         "senal: revisa el cable o el adaptador.")));
    tabla_ = new QTreeWidget;
    tabla_->setColumnCount(4);
    tabla_->setHeaderLabels({QStringLiteral("Hora"), QStringLiteral("Tipo"), QStringLiteral("Que llego"),
        QStringLiteral("Que hizo la tocalia")});
    tabla_->setRootIsDecorated(false);
    tabla_->setAlternatingRowColors(true);
    // Like the buttons below, the table takes no keyboard focus, so keys sent by the control do
    // not scroll it or move a selection.
    tabla_->setFocusPolicy(Qt::NoFocus);
    tabla_->header()->setStretchLastSection(true);
    tabla_->setColumnWidth(0, px(90));
    tabla_->setColumnWidth(1, px(70));
    tabla_->setColumnWidth(2, px(240));
    v->addWidget(tabla_, 1);
    resumen_ = new QLabel(QStringLiteral("Esperando eventos..."));
    resumen_->setStyleSheet(QStringLiteral("font-size: %1; color: %2;").arg(theme::fuente(12), theme::p().texto_tenue));
    v->addWidget(resumen_);

    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(8));
    // Without focus, a button is not pressed by a Space that comes from the device under test.
    const auto agregar = [&](QPushButton* b) {
        b->setMinimumHeight(px(40));
        b->setFocusPolicy(Qt::NoFocus);
        fila->addWidget(b);
        return b;
    };
#ifdef Q_OS_LINUX
    agregar(uh::boton(QStringLiteral("Si no llega nada..."),
        [this] { DialogoTexto::mostrar(this, QStringLiteral("SI NO LLEGA NADA"), AYUDA_LINUX); }));
#endif
    // The ports are queried at each press, so opening this with the receiver plugged in and again
    // without it shows which port is its own.
    agregar(uh::boton(QStringLiteral("Puertos serie..."), [this] {
        DialogoTexto::mostrar(this, QStringLiteral("PUERTOS SERIE DEL EQUIPO"),
            serie::diagnostico().join(QLatin1Char('\n')) + QStringLiteral("\n\n") + AYUDA_SERIE);
    }));
    agregar(uh::boton(QStringLiteral("Limpiar"), [this] { limpiar(); }));
    fila->addStretch(1);
    auto* cerrar = agregar(uh::boton(QStringLiteral("Cerrar"), [this] { reject(); }));
    cerrar->setDefault(true);
    v->addLayout(fila);
}

DialogoDiagnostico::~DialogoDiagnostico()
{
    // Covers a dialog destroyed without passing through done().
    restaurar();
}

void DialogoDiagnostico::restaurar()
{
    // Both done() and the destructor come here. A second pass could overwrite a state that the
    // filter was given after the dialog closed.
    if (restaurado_)
        return;
    restaurado_ = true;
    qApp->removeEventFilter(this);
    filtro_->dejar_de_espiar(this);
    filtro_->set_activo(activo_antes_);
}

// accept(), reject() and the window's close button all end here. Restoring first means that code
// reacting to the finished signal already finds the filter as it was.
void DialogoDiagnostico::done(int resultado)
{
    restaurar();
    QDialog::done(resultado);
}

bool DialogoDiagnostico::eventFilter(QObject* objeto, QEvent* evento)
{
    const QEvent::Type t = evento->type();
    // Only these three types are read, and all are mouse or key events, so the cast to QInputEvent
    // holds. The event is noted, not consumed: it goes on to its target.
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::KeyPress)
        en_curso_ = static_cast<QInputEvent*>(evento)->timestamp();
    return QDialog::eventFilter(objeto, evento);
}

// Adds one row per press. Qt may offer the same press to several objects in turn, such as the
// window and then a widget, and each pass can produce a report.
void DialogoDiagnostico::anotar(const QString& clase, const QString& detalle, const QString& resultado)
{
    // A repeat has the same timestamp and the same class as the last row: two reports of one class
    // at 5000 ms give one row, while a different class at 5000 ms gets its own. A timestamp of 0
    // identifies nothing, so those reports are all listed.
    if (en_curso_ != 0 && en_curso_ == anotado_ && clase == clase_anotada_)
        return;
    anotado_ = en_curso_;
    clase_anotada_ = clase;
    ++recibidos_;
    auto* it = new QTreeWidgetItem(
        QStringList{QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), clase, detalle, resultado});
    // The newest row goes on top, which leaves the oldest at the bottom for the loop below to
    // drop.
    tabla_->insertTopLevelItem(0, it);
    // takeTopLevelItem() hands the item over to the caller, so it has to be deleted here.
    while (tabla_->topLevelItemCount() > MAX_FILAS)
        delete tabla_->takeTopLevelItem(tabla_->topLevelItemCount() - 1);
    // Counts events, not rows, so the number keeps growing after old rows are dropped.
    resumen_->setText(
        uihelpers::cantidad(recibidos_, QStringLiteral("evento recibido"), QStringLiteral("eventos recibidos")));
}

void DialogoDiagnostico::limpiar()
{
    // The count restarts together with the table so the summary matches the rows again; the dialog
    // goes on listening.
    tabla_->clear();
    recibidos_ = 0;
    resumen_->setText(QStringLiteral("Esperando eventos..."));
}

// QDialog's own handler is deliberately not called: it would let an Enter from the control press
// the default button and close the dialog in the middle of a test.
void DialogoDiagnostico::keyPressEvent(QKeyEvent* evento)
{
    // The filter has reported the key already; only Escape closes.
    if (evento->key() == Qt::Key_Escape)
        reject();
    else
        evento->accept();
}

}  // namespace tocalia::ui
