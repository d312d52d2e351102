/*
 * Builds the settings tab for the coin acceptor and the remote control, together with the small
 * dialog that captures one button press. Controls are registered under a string key while the
 * groups are built, and the update methods later find them by that key to enable or disable them.
 * Changes go to the configuration, after which the shared hardware object is reloaded, and the tab
 * reads its state back from that object. Learning runs the capture dialog modally, on key presses
 * or on a serial reader, and stores the signature it returns. The groups must therefore exist
 * before any update method runs.
 */
#include "tocalia/ui/admin/hardware_tab.h"

#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/hardware/serie.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin_ajustes.h"
#include "tocalia/ui/admin/diagnostico_hardware.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/filtro_hardware.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace {

const QString AYUDA_MONEDERO = QStringLiteral(
    "Los monederos casi siempre van conectados a un mouse PS/2 o USB: cada moneda cierra el contacto de un boton, "
    "y el sistema lo recibe como un clic. Por eso el monedero se configura eligiendo que boton corresponde a cada "
    "valor de moneda.\n\n"
    "SEGUNDO MONEDERO\n"
    "Un mueble con dos ranuras (por ejemplo una para monedas de 500 y otra de 1000) activa el segundo monedero y le "
    "da otro boton, con su propio numero de creditos.\n\n"
    "ANTIRREBOTE\n"
    "El contacto mecanico de una moneda produce varios pulsos en pocos milisegundos; sin un filtro, una moneda "
    "daria creditos de mas. El valor de fabrica (120 ms) sirve para la mayoria de los monederos. Si el saldo sube "
    "de mas, subelo de 20 en 20 hasta que quede exacto.\n\n"
    "MONEDERO QUE EMULA TECLADO\n"
    "Algunos modelos mandan una tecla en vez de un clic: elige ese tipo y usa 'Aprender' con el monedero conectado, "
    "mete una moneda y queda anotada la tecla que manda.");

const QString AYUDA_CONTROL = QStringLiteral(
    "Hay dos familias de receptores que se ven parecidas.\n\n"
    "RECEPTOR QUE EMULA TECLADO\n"
    "El sistema lo ve como un teclado mas y cada boton manda una tecla (el tipo que en Windows XP se configuraba "
    "con utilidades como IRconf). No se elige ningun puerto: solo se aprenden los botones.\n\n"
    "RECEPTOR POR PUERTO SERIE\n"
    "Manda bytes por un puerto COM (Windows) o /dev/ttyUSB0 (Linux), casi siempre a traves de un adaptador "
    "USB-serie CH340, CP2102 o FTDI. No manda ninguna tecla, asi que en el modo 'teclado' NO hace NADA aunque el "
    "aparato este bien: elige el modo puerto serie, pulsa 'Buscar puertos' y prueba. Si no aparece ningun puerto, "
    "el receptor no esta llegando al sistema (cable, adaptador o driver, no la tocalia). En Linux, un puerto que "
    "aparece pero no abre casi siempre es el grupo dialout: 'Probar' lo dice y da el comando exacto.\n\n"
    "APRENDIZAJE\n"
    "Es igual para los dos: pulsa 'Aprender' y luego el boton del control, y queda guardado. 'Aprender todos en "
    "orden' recorre la lista entera y se detiene en cualquier momento con ESC. Un boton solo puede tener una "
    "accion: reasignarlo libera su accion anterior para otro boton.");

// An action without an entry in the table is shown by its internal name, so the caller always has
// some text to display.
QString etiqueta_accion(const QString& accion)
{
    for (const NombreEtiqueta& a : hardware::ACCIONES)
        if (accion == QLatin1String(a.nombre))
            return QString::fromUtf8(a.etiqueta);
    return accion;
}

// Each pair holds the visible label first and the stored value second, the reverse of what the
// name NombreEtiqueta suggests. The baud rate list in grupo_control() follows the same order.
QList<std::pair<QString, QString>> entradas(const auto& tabla)
{
    QList<std::pair<QString, QString>> e;
    for (const NombreEtiqueta& n : tabla)
        e.append({QString::fromUtf8(n.etiqueta), QString::fromLatin1(n.nombre)});
    return e;
}

}  // namespace

// --- DialogoAprender ------------------------------------------------------------

DialogoAprender::DialogoAprender(QWidget* parent, const QString& accion, LectorSerie* lector)
    : QDialog(parent)
    , accion_(accion)
    , lector_(lector)
{
    setWindowTitle(QStringLiteral("Aprender boton"));
    setModal(true);
    setFixedSize(px(470), px(220));
    setStyleSheet(theme::qss());
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(28, 24, 28, 24);
    v->setSpacing(12);
    auto* titulo = new QLabel(QStringLiteral("PULSA EN EL CONTROL EL BOTON PARA"));
    titulo->setObjectName(QStringLiteral("seccion"));
    titulo->setAlignment(Qt::AlignCenter);
    v->addWidget(titulo);
    auto* nombre = new QLabel(etiqueta_accion(accion).toUpper());
    nombre->setAlignment(Qt::AlignCenter);
    nombre->setStyleSheet(
        QStringLiteral("font-size: %1; font-weight: 800; color: %2;").arg(theme::fuente(26), theme::p().acento));
    v->addWidget(nombre);
    // Without a reader the dialog waits for a key press; with one it names the port it listens on.
    pista_ = new QLabel((lector ? QStringLiteral("Escuchando ") + lector->puerto() : QStringLiteral("Esperando...")) +
        QStringLiteral("   \u00B7   ESC para cancelar"));
    pista_->setObjectName(QStringLiteral("ayuda"));
    pista_->setAlignment(Qt::AlignCenter);
    v->addWidget(pista_);

    if (lector_) {
        // The reader calls the listener on its own thread; the bridge's signal
        // crosses to this one. The listener keeps the bridge alive by itself.
        puente_ = std::make_shared<PuenteSerie>();
        // Connected before the listener is registered, so a press arriving straight after
        // registration already has a receiver. The bridge also marks serial mode: while `puente_`
        // is set, keyPressEvent() learns no keys.
        connect(puente_.get(), &PuenteSerie::boton, this, &DialogoAprender::recibir, Qt::QueuedConnection);
        lector_->escuchar(
            this, [puente = puente_](const QString& firma, const QByteArray&) { emit puente->boton(firma); });
    }
}

// Covers a dialog destroyed without passing through done(). After done() the reader pointer is
// already null, so the reader is not asked a second time.
DialogoAprender::~DialogoAprender()
{
    soltar_lector();
}

// `this` is the same key that was given to escuchar(), so only this dialog's listener is removed.
// The bridge may outlive the dialog inside the listener, hence the explicit disconnect. `puente_`
// stays set, so a late key press is still not taken as an answer.
void DialogoAprender::soltar_lector()
{
    if (lector_)
        lector_->dejar_de_escuchar(this);
    lector_ = nullptr;
    if (puente_)
        puente_->disconnect(this);
}

// accept(), reject() and closing the window all end here, so the reader is released before exec()
// returns to the caller. `firma_` is left alone, because callers read it afterwards.
void DialogoAprender::done(int resultado)
{
    soltar_lector();
    QDialog::done(resultado);
}

void DialogoAprender::recibir(const QString& firma)
{
    // The first signature wins. A held button can queue several: if three arrive, the first is
    // stored and closes the dialog, and the other two return here.
    if (!firma_.isEmpty())
        return;
    firma_ = firma;
    accept();
}

void DialogoAprender::keyPressEvent(QKeyEvent* evento)
{
    // Tested before everything else, so ESC cancels in serial mode as well and can never be
    // learned as a button.
    if (evento->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Auto-repeat is dropped because a button still held from the previous capture would otherwise
    // be learned for the next action in aprender_todos(). The event never goes to QDialog, so
    // Enter can be learned like another key instead of pressing a default button.
    if (evento->isAutoRepeat() || puente_ || !firma_.isEmpty())
        return;
    firma_ = hardware::firma_tecla(*evento);
    accept();
}

// --- PestanaHardware ------------------------------------------------------------

template <typename T> T* PestanaHardware::ligar(const QString& clave, T* control)
{
    // Returns the control it was given, so creation and registration fit in one expression.
    // Registering a key again replaces the earlier control.
    controles_.insert(clave, control);
    return control;
}

// A key signature is two decimal numbers joined by a colon, the Qt key and the native virtual key.
// For "65:38" both parts parse, and the result is the key's name followed by "  [65:38]". A serial
// signature, or text that does not split into two numbers, comes back unchanged; value() yields an
// empty string for a missing part, which fails to parse.
QString texto_de_firma(const QString& firma)
{
    const QStringList partes = firma.split(QLatin1Char(':'));
    bool tecla_ok = false;
    bool nativa_ok = false;
    const int tecla = partes.value(0).toInt(&tecla_ok);
    const quint32 nativa = partes.value(1).toUInt(&nativa_ok);
    if (serie::es_firma_serie(firma) || partes.size() != 2 || !tecla_ok || !nativa_ok)
        return firma;
    // The name the live monitor gives the same key.
    const QKeyEvent evento(QEvent::KeyPress, tecla, Qt::NoModifier, 0, nativa, 0);
    return filtro_hardware::nombre_tecla(evento) + QStringLiteral("  [") + firma + QLatin1Char(']');
}

PestanaHardware::PestanaHardware(Engine& engine, QWidget* ventana)
    : PestanaAdmin(ventana)
    , engine_(engine)
    , hw_(get_hardware())
    , ventana_(ventana)
{
    // Both groups come first, because the calls at the end look up registered controls and write
    // to labels created there. The port list is filled silently, so opening the tab shows no
    // search message.
    QVBoxLayout* columna = uh::pestana_con_scroll(this);
    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(14));
    fila->addWidget(grupo_monedero(), 1);
    fila->addWidget(grupo_control(), 1);
    columna->addLayout(fila, 1);
    // Long mode labels must not push the second group off a 1024-pixel screen.
    for (QComboBox* c : findChildren<QComboBox*>()) {
        // The width hint now comes from 12 characters instead of the longest entry. Only combo
        // boxes that already exist are reached, so this has to follow both groups.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
    }

    connect(&engine_, &Engine::credits_changed, this, [this] { refrescar_saldo(); });
    actualizar_monedero();
    buscar_puertos(false);
    actualizar_serie();
    recargar_tabla();
}

// Gives null for a key that was never registered. The update methods use the result unchecked, so
// their key strings must match those passed to ligar().
QWidget* PestanaHardware::control(const QString& clave) const
{
    return controles_.value(clave);
}

// Finds a button by its exact visible caption and returns the first match, or null. Changing a
// caption changes what this finds.
QPushButton* PestanaHardware::boton(const QString& texto) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == texto)
            return b;
    return nullptr;
}

void PestanaHardware::recargar()
{
    // The hardware object is reloaded before the update methods, since they read the mode, the
    // coin key and the button map from it and not from the controls.
    PestanaAdmin::recargar();
    hw_.recargar();
    actualizar_monedero();
    recargar_tabla();
    refrescar_saldo();
}

// The value must be stored before the reload. aprender_tecla_moneda(), for one, reads the new key
// back from `hw_` right after this call.
void PestanaHardware::guardar(const QString& clave, const QVariant& valor)
{
    get_config().set(clave, valor);
    hw_.recargar();
}

QWidget* PestanaHardware::grupo_monedero()
{
    auto [g, v] = uh::grupo(QStringLiteral("Monedero"), 10);
    v->addLayout(
        uh::titulo_con_ayuda(this, QStringLiteral("CONFIGURACION"), QStringLiteral("Monedero"), AYUDA_MONEDERO));
    v->addWidget(uh::nota(QStringLiteral(
        "Cada moneda llega como un clic de mouse. Elige que boton corresponde a cada valor de moneda.")));
    auto* f = uh::formulario();
    // The slots in this group write no setting themselves. They only reload the hardware, so the
    // control's own saving has to run before them.
    const auto recargar = [this] { hw_.recargar(); };

    auto* modo = ligar(QStringLiteral("monedero_modo"),
        ajustes::desplegable(QStringLiteral("monedero_modo"), entradas(hardware::MODOS_MONEDERO)));
    // `activated` fires only when the user picks an entry, not when code changes the selection.
    // The mode also decides which rows are usable, so this slot does more than reload.
    connect(modo, &QComboBox::activated, this, [this] {
        hw_.recargar();
        actualizar_monedero();
    });
    f->addRow(QStringLiteral("Tipo:"), modo);
    // The letter completes the configuration keys: "b" gives "monedero_boton_b" and
    // "monedero_creditos_b". actualizar_monedero() spells the same keys out in full.
    for (const char* slot : {"a", "b"}) {
        const QString s = QString::fromLatin1(slot);
        auto* b = ligar(QStringLiteral("monedero_boton_") + s,
            ajustes::desplegable(QStringLiteral("monedero_boton_") + s, entradas(hardware::BOTONES_MOUSE)));
        connect(b, &QComboBox::activated, this, recargar);
        auto* c = ligar(QStringLiteral("monedero_creditos_") + s,
            ajustes::caja_numerica(QStringLiteral("monedero_creditos_") + s, 1, 99));
        connect(c, &QSpinBox::valueChanged, this, recargar);
        // Added before the rows of slot b, so the check box appears above the settings it switches
        // on.
        if (s == "b") {
            auto* usar = ligar(QStringLiteral("monedero_usar_b"),
                ajustes::casilla(
                    QStringLiteral("monedero_usar_b"), QStringLiteral("Segundo monedero (moneda de otro valor)")));
            connect(usar, &QCheckBox::toggled, this, [this] {
                hw_.recargar();
                actualizar_monedero();
            });
            f->addRow(usar);
        }
        f->addRow(QStringLiteral("Boton de la moneda %1:").arg(s.toUpper()), b);
        f->addRow(QStringLiteral("Creditos que da:"), c);
    }
    auto* rebote = ligar(QStringLiteral("monedero_antirrebote"),
        ajustes::caja_numerica(QStringLiteral("monedero_antirrebote"), 0, 2000, 10));
    connect(rebote, &QSpinBox::valueChanged, this, recargar);
    f->addRow(QStringLiteral("Antirrebote (ms):"), rebote);

    auto* linea = new QWidget;
    auto* h = new QHBoxLayout(linea);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(8));
    tecla_moneda_ = new QLabel;
    h->addWidget(tecla_moneda_, 1);
    h->addWidget(uh::boton(QStringLiteral("Aprender"), [this] { aprender_tecla_moneda(); }));
    // The whole row is registered, not the label or the button, because disabling a parent widget
    // disables its children with it.
    ligar(QStringLiteral("monedero_tecla"), linea);
    f->addRow(QStringLiteral("Tecla del monedero:"), linea);
    v->addLayout(f);

    auto [prueba, pv] = uh::grupo(QStringLiteral("Prueba"));
    pv->addWidget(uh::nota(QStringLiteral("Con el monedero conectado, inserta una moneda y comprueba que el saldo suba "
                                          "exactamente lo configurado. Si sube de mas, aumenta el antirrebote.")));
    saldo_ = new QLabel;
    saldo_->setStyleSheet(
        QStringLiteral("font-size: %1; font-weight: 800; color: %2;").arg(theme::fuente(22), theme::p().ok));
    pv->addWidget(saldo_);
    auto* monitor =
        uh::boton(QStringLiteral("Ver que llega del monedero y del control..."), [this] { abrir_monitor(); });
    monitor->setMinimumHeight(px(42));
    pv->addWidget(monitor);
    v->addWidget(prueba);
    v->addStretch(1);
    // Gives the label its first text; otherwise it would stay blank until the balance changed.
    refrescar_saldo();
    return g;
}

void PestanaHardware::refrescar_saldo()
{
    // The balance is read afresh rather than taken from the signal, so the same method serves the
    // signal, a reload and the first display.
    saldo_->setText(QStringLiteral("Saldo actual: %1").arg(credits::balance()));
}

// Enables only what the current mode uses. In "mouse" without a second acceptor, slot a and the
// check box are active and slot b is not; the check box must stay active or slot b could never be
// turned on. In "teclado" only the key row and the debounce time remain, and in "desactivado"
// neither of those.
void PestanaHardware::actualizar_monedero()
{
    const QString modo = hw_.monedero().modo;
    const bool mouse = modo == QLatin1String("mouse");
    const bool b = mouse && hw_.monedero().usar_b;
    for (const char* clave : {"monedero_boton_a", "monedero_creditos_a", "monedero_usar_b"})
        control(QString::fromLatin1(clave))->setEnabled(mouse);
    control(QStringLiteral("monedero_boton_b"))->setEnabled(b);
    control(QStringLiteral("monedero_creditos_b"))->setEnabled(b);
    control(QStringLiteral("monedero_tecla"))->setEnabled(modo == QLatin1String("teclado"));
    control(QStringLiteral("monedero_antirrebote"))->setEnabled(modo != QLatin1String("desactivado"));
    const QString tecla = hw_.monedero().tecla;
    tecla_moneda_->setText(tecla.isEmpty() ? QStringLiteral("sin asignar") : texto_de_firma(tecla));
}

void PestanaHardware::aprender_tecla_moneda()
{
    // No reader is passed, so this listens for key presses whatever mode the remote control uses.
    // The action name only supplies the dialog's heading: the signature goes to the coin setting,
    // not to the button map. Cancelling keeps the earlier key.
    DialogoAprender d(this, QStringLiteral("credito"));
    d.setWindowTitle(QStringLiteral("Tecla del monedero"));
    if (d.exec() != QDialog::Accepted || d.firma().isEmpty())
        return;
    guardar(QStringLiteral("monedero_tecla"), d.firma());
    actualizar_monedero();
}

QWidget* PestanaHardware::grupo_control()
{
    auto [g, v] = uh::grupo(QStringLiteral("Control remoto RF / infrarrojo"), 10);
    v->addLayout(
        uh::titulo_con_ayuda(this, QStringLiteral("BOTONES"), QStringLiteral("Control remoto"), AYUDA_CONTROL));
    v->addWidget(uh::nota(QStringLiteral(
        "Pulsa 'Aprender' y luego el boton del control que quieras para esa accion. Sirve cualquier control de "
        "televisor.")));
    auto* activo = ligar(QStringLiteral("control_activo"),
        ajustes::casilla(QStringLiteral("control_activo"), QStringLiteral("Control remoto activo")));
    connect(activo, &QCheckBox::toggled, this, [this] { hw_.recargar(); });
    v->addWidget(activo);

    auto [tipo, tv] = uh::grupo(QStringLiteral("Tipo de receptor"), 8);
    auto* f = uh::formulario();
    auto* modo = ligar(QStringLiteral("control_modo"),
        ajustes::desplegable(QStringLiteral("control_modo"), entradas(hardware::MODOS_CONTROL)));
    connect(modo, &QComboBox::activated, this, [this] {
        hw_.recargar();
        actualizar_serie();
    });
    f->addRow(QStringLiteral("Como se conecta:"), modo);

    // The button goes under the list, so the group fits beside the coin group
    // on a 1024-pixel screen.
    auto* puertos = new QVBoxLayout;
    puertos->setSpacing(px(6));
    // A plain combo box, unlike the others, because its entries are the ports found at run time by
    // buscar_puertos().
    auto* puerto = ligar(QStringLiteral("control_puerto"), new QComboBox);
    puerto->setMinimumWidth(px(240));
    // Filling the list from code does not emit `activated`, so a search never overwrites the saved
    // port.
    connect(puerto, &QComboBox::activated, this,
        [this, puerto](int i) { guardar(QStringLiteral("control_puerto"), puerto->itemData(i).toString()); });
    puertos->addWidget(puerto);
    puertos->addLayout(
        uh::fila_botones({uh::boton(QStringLiteral("Buscar puertos"), [this] { buscar_puertos(true); })}));
    f->addRow(QStringLiteral("Puerto:"), puertos);

    QList<std::pair<QString, QString>> velocidades;
    // The speed is stored as text: 9600 is shown as "9600 baudios" and kept as "9600".
    for (int b : serie::VELOCIDADES)
        velocidades.append({QStringLiteral("%1 baudios").arg(b), QString::number(b)});
    auto* velocidad = ligar(
        QStringLiteral("control_velocidad"), ajustes::desplegable(QStringLiteral("control_velocidad"), velocidades));
    connect(velocidad, &QComboBox::activated, this, [this] { hw_.recargar(); });
    f->addRow(QStringLiteral("Velocidad:"), velocidad);
    tv->addLayout(f);
    auto* probar = uh::boton(
        QStringLiteral("Probar el puerto"), [this] { probar_puerto(); }, true);
    // Registered under a key that is not a setting, only so that actualizar_serie() can disable it
    // in keyboard mode.
    ligar(QStringLiteral("probar_puerto"), probar);
    tv->addLayout(uh::fila_botones({probar, uh::boton(QStringLiteral("Que ve el sistema..."), [this] {
                                        DialogoTexto::mostrar(this, QStringLiteral("PUERTOS SERIE DEL EQUIPO"),
                                            serie::diagnostico().join(QLatin1Char('\n')));
                                    })}));
    estado_serie_ = new QLabel;
    estado_serie_->setWordWrap(true);
    estado_serie_->setObjectName(QStringLiteral("ayuda"));
    tv->addWidget(estado_serie_);
    v->addWidget(tipo);

    tabla_ = new QTreeWidget;
    tabla_->setColumnCount(2);
    tabla_->setHeaderLabels({QStringLiteral("Accion"), QStringLiteral("Boton aprendido")});
    tabla_->setRootIsDecorated(false);
    tabla_->setAlternatingRowColors(true);
    tabla_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tabla_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    tabla_->setMinimumHeight(px(220));
    // The slot ignores the clicked item and works on the current one, which a double click has
    // already set.
    connect(tabla_, &QTreeWidget::itemDoubleClicked, this, [this] { aprender_seleccionado(); });
    v->addWidget(tabla_, 1);

    v->addLayout(
        uh::fila_botones({uh::boton(
                              QStringLiteral("Aprender el seleccionado"), [this] { aprender_seleccionado(); }, true),
            uh::boton(QStringLiteral("Aprender todos en orden"), [this] { aprender_todos(); })}));
    v->addLayout(
        uh::fila_botones({uh::boton(
                              QStringLiteral("Quitar el seleccionado"), [this] { quitar_seleccionado(); }, false, true),
            uh::boton(
                QStringLiteral("Borrar todo el mapa"), [this] { borrar_mapa(); }, false, true)}));
    return g;
}

// Leaving serial mode closes the port. Entering it only enables the controls here; probar_puerto()
// and aprender() open the port when they need it.
void PestanaHardware::actualizar_serie()
{
    const bool serie = hw_.modo_control() == QLatin1String("serie");
    for (const char* clave : {"control_puerto", "control_velocidad", "probar_puerto"})
        control(QString::fromLatin1(clave))->setEnabled(serie);
    if (!serie) {
        estado_serie_->setText(QStringLiteral(
            "El receptor manda teclas: no hay ningun puerto que abrir. Pasa directo a aprender los botones."));
        hw_.cerrar_serie();
    }
}

void PestanaHardware::buscar_puertos(bool con_mensaje)
{
    auto* combo = control_de<QComboBox>(QStringLiteral("control_puerto"));
    combo->clear();
    const QList<Puerto> lista = serie::listar_puertos();
    for (const Puerto& p : lista)
        combo->addItem(p.etiqueta(), p.dispositivo);
    // The placeholder carries an empty device name, which probar_puerto() recognises as no port
    // chosen.
    if (lista.isEmpty())
        combo->addItem(QStringLiteral("(el sistema no reporta ningun puerto)"), QString());
    // findData() gives -1 when the saved port is not in the list, and the first entry is shown
    // instead. With COM5 saved and only COM3 and COM4 present, the box shows COM3 while the
    // setting remains COM5 until the user picks or tests a port.
    combo->setCurrentIndex(std::max(0, combo->findData(hw_.puerto_control())));
    if (!con_mensaje)
        return;
    estado_serie_->setText(lista.isEmpty()
            ? QStringLiteral(
                  "Ningun puerto. El receptor no esta llegando al sistema: revisa el cable o el adaptador, y "
                  "mira 'Que ve el sistema...'.")
            : QStringLiteral("%1 puerto(s) encontrado(s).").arg(lista.size()));
}

void PestanaHardware::probar_puerto()
{
    auto* combo = control_de<QComboBox>(QStringLiteral("control_puerto"));
    const QString puerto = combo->currentData().toString();
    if (puerto.isEmpty()) {
        estado_serie_->setText(QStringLiteral("Elige primero un puerto de la lista."));
        return;
    }
    // Both values are saved again because the entry on display may never have been picked by hand.
    // The single reload inside guardar() covers the two of them, so the port has to be set first.
    get_config().set(QStringLiteral("control_puerto"), puerto);
    guardar(
        QStringLiteral("control_velocidad"), control_de<QComboBox>(QStringLiteral("control_velocidad"))->currentData());
    const Resultado r = hw_.abrir_serie();
    estado_serie_->setText(r.mensaje);
    if (!r.ok)
        return;
    // The capture dialog is reused as a test: the signature is only displayed and no action is
    // assigned. Cancelling it counts as nothing having arrived.
    DialogoAprender d(this, QStringLiteral("confirmar"), hw_.lector());
    d.setWindowTitle(QStringLiteral("Prueba del receptor"));
    if (d.exec() == QDialog::Accepted && !d.firma().isEmpty())
        estado_serie_->setText(QStringLiteral("Funciona. El receptor mando: ") + d.firma() +
            QStringLiteral("\nYa puedes aprender los botones."));
    else
        estado_serie_->setText(r.mensaje +
            QStringLiteral(", pero no llego nada al pulsar.\nPrueba con otra velocidad "
                           "(muchos receptores van a 9600) o con otro puerto de la lista."));
}

// Returns true only when a button was assigned. aprender_todos() takes false, whether from a
// cancelled dialog or a port that did not open, as the signal to stop.
bool PestanaHardware::aprender(const QString& accion)
{
    LectorSerie* lector = nullptr;
    if (hw_.modo_control() == QLatin1String("serie")) {
        const Resultado r = hw_.abrir_serie();
        if (!r.ok) {
            QMessageBox::warning(this, QStringLiteral("Control remoto"),
                QStringLiteral("No se puede aprender sin el puerto abierto.\n\n") + r.mensaje);
            return false;
        }
        // Fetched only after the port has opened; a null reader would put the dialog in keyboard
        // mode.
        lector = hw_.lector();
    }
    DialogoAprender d(this, accion, lector);
    if (d.exec() != QDialog::Accepted || d.firma().isEmpty())
        return false;
    hw_.asignar(d.firma(), accion);
    // The whole table is rebuilt, because giving a button to this action can take it away from
    // another row.
    recargar_tabla();
    return true;
}

void PestanaHardware::recargar_tabla()
{
    // clear() deletes the items, so the selection is remembered by action name and restored on the
    // new row.
    QString seleccionada;
    if (QTreeWidgetItem* it = tabla_->currentItem())
        seleccionada = it->data(0, Qt::UserRole).toString();
    tabla_->clear();
    const QMap<QString, QString> asignadas = hw_.asignaciones();
    for (const char* a : hardware::ORDEN_APRENDIZAJE) {
        const QString accion = QString::fromLatin1(a);
        auto* it = new QTreeWidgetItem(tabla_);
        it->setText(0, etiqueta_accion(accion));
        // The internal name travels with the row, since column 0 holds only the display label. The
        // learn and remove methods read it from here.
        it->setData(0, Qt::UserRole, accion);
        const QString firma = asignadas.value(accion);
        if (firma.isEmpty()) {
            it->setText(1, QStringLiteral("\u2014"));
            it->setForeground(1, QColor(theme::p().texto_tenue));
        } else {
            it->setText(1, texto_de_firma(firma));
        }
        if (accion == seleccionada)
            tabla_->setCurrentItem(it);
    }
}

void PestanaHardware::aprender_seleccionado()
{
    QTreeWidgetItem* it = tabla_->currentItem();
    if (!it) {
        QMessageBox::information(
            this, QStringLiteral("Control remoto"), QStringLiteral("Selecciona primero una accion de la lista."));
        return;
    }
    // The name is copied out of the item first; learning rebuilds the table, and `it` no longer
    // exists afterwards.
    aprender(it->data(0, Qt::UserRole).toString());
}

void PestanaHardware::aprender_todos()
{
    if (QMessageBox::question(this, QStringLiteral("Aprender todos"),
            QStringLiteral(
                "Se te iran pidiendo los botones uno por uno.\nPulsa ESC en cualquier momento para detenerte.")) !=
        QMessageBox::Yes)
        return;
    // Each button is stored as soon as it is learned, so pressing ESC at the third one keeps the
    // first two.
    for (const char* a : hardware::ORDEN_APRENDIZAJE)
        if (!aprender(QString::fromLatin1(a)))
            return;
}

void PestanaHardware::quitar_seleccionado()
{
    if (QTreeWidgetItem* it = tabla_->currentItem()) {
        // `it` must not be used after the reload, which deletes it. With no row selected, nothing
        // happens.
        hw_.quitar_accion(it->data(0, Qt::UserRole).toString());
        recargar_tabla();
    }
}

void PestanaHardware::borrar_mapa()
{
    // Any reply other than Yes, closing the box included, leaves the map as it was.
    if (QMessageBox::question(this, QStringLiteral("Borrar el mapa"),
            QStringLiteral("Se borran todos los botones aprendidos. Continuar?")) != QMessageBox::Yes)
        return;
    hw_.limpiar_mapa();
    recargar_tabla();
}

// Climbs the parent chain, which also passes from a dialog to the window it was opened over. Gives
// null when no ancestor is the main window, so callers must check.
FiltroHardware* PestanaHardware::filtro() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* v = qobject_cast<VentanaTocalia*>(w))
            return v->filtro_hw();
    return nullptr;
}

void PestanaHardware::abrir_monitor()
{
    FiltroHardware* f = filtro();
    if (!f) {
        QMessageBox::information(this, QStringLiteral("Diagnostico"),
            QStringLiteral("El monitor solo esta disponible con la tocalia en marcha."));
        return;
    }
    // The dialog lives on the stack and exec() blocks, so it is destroyed, and the filter's state
    // given back, before this method returns.
    DialogoDiagnostico d(this, *f);
    d.exec();
}

}  // namespace tocalia::ui
