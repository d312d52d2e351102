/*
 * Builds five settings groups, each a form filled in its constructor with controls that store
 * their own changes. Where a change must also take effect at once, as with the volume or the video
 * mode, a second slot is connected after the storing one. GrupoReproduccion and GrupoVideo
 * override recargar because their lists need more than the stored text put back. GrupoIdentidad
 * handles its title and operator code itself, since neither is a plain bound control.
 */
#include "tocalia/ui/admin/ajustes_grupos.h"

#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/player.h"
#include "tocalia/ui/admin/ajustes_ayudas.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace {

// Used both to register a control and to find it again in recargar. If the two keys differed, the
// lookup would give null and recargar would quietly do nothing.
const QString AMBIENTAL_GENEROS = QStringLiteral("ambiental_generos");
const QString PANTALLA_VIDEO = QStringLiteral("pantalla_video");

}  // namespace

GrupoReproduccion::GrupoReproduccion(Engine& engine, QWidget* parent)
    : GrupoAjustes(QStringLiteral("Reproduccion"), parent)
{
    QFormLayout* f = formulario_simple();
    f->addRow(QStringLiteral("Musica ambiental:"),
        check(
            QStringLiteral("musica_ambiental"), QStringLiteral("Reproducir musica al azar cuando la cola este vacia")));
    f->addRow(QStringLiteral("Genero de ambiental:"),
        combo(AMBIENTAL_GENEROS, ajustes::entradas_de_generos(QStringLiteral("Todos los generos"))));
    auto* volumen = spin(QStringLiteral("volumen"), 0, 100);
    // Runs after the slot that stores the number, so the player follows the box while it moves.
    // The starting value was set before this connection, and opening the tab therefore does not
    // touch the player. The engine is held by reference and must outlive the group.
    connect(volumen, &QSpinBox::valueChanged, this, [&engine](int v) { engine.player()->set_volume(v); });
    f->addRow(QStringLiteral("Volumen (%):"), volumen);
    f->addRow(QStringLiteral("Atenuacion al cortar (ms):"), spin(QStringLiteral("fade_ms"), 0, 5000, 100));
    // Takes the overload with an explicit fallback, so it has to be registered by hand. Unreadable
    // text shows 10, a stored 0 shows 1 and a stored 500 shows 120.
    f->addRow(QStringLiteral("Minutos que dura el comando 040:"),
        registrar(QStringLiteral("volumen_desbloqueo_min"),
            ajustes::caja_numerica(QStringLiteral("volumen_desbloqueo_min"), 1, 120, 1, 10)));
    f->addRow(QString(),
        uh::fila_botones({uh::boton_ayuda(
            this, QStringLiteral("Volumen sin control remoto"), ayuda_ajustes::volumen_sin_control())}));
}

void GrupoReproduccion::recargar()
{
    auto* generos = qobject_cast<QComboBox*>(controles().value(AMBIENTAL_GENEROS));
    // A list with the focus may be in use, so it is not emptied under the operator.
    if (!generos || generos->hasFocus())
        return;
    const QSignalBlocker quieto(generos);
    // Refilling an empty combo box selects its first entry, here all genres. That is not stored,
    // as the storing slot listens to activated, which program changes do not emit; the stored
    // genre has to be selected again afterwards.
    generos->clear();
    for (const auto& [etiqueta, dato] : ajustes::entradas_de_generos(QStringLiteral("Todos los generos")))
        generos->addItem(etiqueta, dato);
}

GrupoVideo::GrupoVideo(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Videotocalia"), parent)
{
    QFormLayout* f = formulario_simple();
    QList<std::pair<QString, QString>> modos;
    for (const NombreEtiqueta& m : video::MODOS)
        modos.append({QString::fromUtf8(m.etiqueta), QString::fromLatin1(m.nombre)});
    auto* modo = combo(QStringLiteral("modo_video"), modos);
    // combo connected its storing slot first, so whoever receives video_cambiado can already read
    // the new mode from the configuration.
    connect(modo, &QComboBox::activated, this, &GrupoVideo::video_cambiado);
    f->addRow(QStringLiteral("Donde se ve el video:"), modo);

    // Monitors count from 1; a number past the last shows the last one.
    auto* pantalla = registrar(PANTALLA_VIDEO, new QComboBox);
    pantalla->addItems(video::pantallas_disponibles());
    connect(pantalla, &QComboBox::activated, this, [](int i) { get_config().set(PANTALLA_VIDEO, i + 1); });
    f->addRow(QStringLiteral("Monitor del video:"), pantalla);
    // Needs the control registered and its monitors listed. Called from the constructor, it
    // resolves to this class's own version.
    recargar();
    if (QGuiApplication::screens().size() < 2)
        f->addRow(QString(), new QLabel(QStringLiteral("Hay un solo monitor: el video se ve en la misma pantalla")));

    f->addRow(
        QStringLiteral("Segundos de menu antes de volver al video:"), spin(QStringLiteral("segundos_menu"), 3, 300));
    f->addRow(QString(),
        check(QStringLiteral("incluir_video_al_escanear"), QStringLiteral("Incluir archivos de video al escanear")));
    f->addRow(
        QString(), uh::fila_botones({uh::boton_ayuda(this, QStringLiteral("Videotocalia"), ayuda_ajustes::video())}));
}

void GrupoVideo::recargar()
{
    auto* pantalla = qobject_cast<QComboBox*>(controles().value(PANTALLA_VIDEO));
    if (!pantalla || pantalla->hasFocus())
        return;
    const QSignalBlocker quieto(pantalla);
    // Turns the stored number, counted from 1, into an index. With two monitors a stored 2 gives
    // index 1, a stored 5 gives 4 and is cut to 1, and a stored 0 gives -1 and is raised to 0.
    pantalla->setCurrentIndex(std::clamp(get_config().get_int(PANTALLA_VIDEO, 1) - 1, 0, pantalla->count() - 1));
}

GrupoCola::GrupoCola(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Reglas de la cola"), parent)
{
    QFormLayout* f = formulario_simple();
    f->addRow(QStringLiteral("Maximo en espera:"), spin(QStringLiteral("max_cola"), 1, 200));
    f->addRow(
        QStringLiteral("No repetir la misma cancion (minutos):"), spin(QStringLiteral("no_repetir_minutos"), 0, 600));
    // This rule and the repeat interval start at 0, the value the note below describes as off. The
    // waiting maximum starts at 1 and cannot be switched off from here.
    f->addRow(QStringLiteral("Maximo por artista en cola:"), spin(QStringLiteral("max_por_artista_en_cola"), 0, 50));
    nota_bajo_formulario(QStringLiteral(
        "Poner 0 desactiva la regla. Sirven igual para el teclado, el celular y los pedidos por internet."));
}

GrupoIdentidad::GrupoIdentidad(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Identidad y seguridad"), parent)
{
    QFormLayout* f = formulario_simple();
    auto* titulo = registrar(QStringLiteral("titulo"), new QLineEdit(get_config().get(QStringLiteral("titulo"))));
    titulo->setPlaceholderText(QStringLiteral("Se usa si no hay logotipo cargado"));
    // editingFinished comes on Enter and also on losing the focus, even with nothing edited, so
    // the value is compared before it is stored. "  Bar  " is kept as "Bar", and a field with only
    // spaces becomes "TOCALIA". The field is then corrected to show what was stored.
    connect(titulo, &QLineEdit::editingFinished, this, [titulo] {
        QString valor = titulo->text().trimmed();
        if (valor.isEmpty())
            valor = QStringLiteral("TOCALIA");
        if (valor != get_config().get(QStringLiteral("titulo")))
            get_config().set(QStringLiteral("titulo"), valor);
        if (titulo->text() != valor)
            titulo->setText(valor);
    });
    f->addRow(QStringLiteral("Titulo en pantalla:"), titulo);

    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(10));
    estado_clave_ = new QLabel;
    fila->addWidget(estado_clave_);
    cambiar_clave_ = uh::boton(
        QStringLiteral("Cambiar clave..."), [this] { cambiar_clave(); }, true, false,
        QStringLiteral("Pide la clave actual y te hace repetir la nueva"));
    fila->addWidget(cambiar_clave_);
    fila->addStretch(1);
    f->addRow(QStringLiteral("Clave del operador:"), fila);
    refrescar_clave();

    f->addRow(QStringLiteral("Modo kiosco:"),
        check(QStringLiteral("pantalla_completa"), QStringLiteral("Iniciar en pantalla completa")));
    nota_bajo_formulario(QStringLiteral("La clave protege el panel, saltar cancion, vaciar la cola, sumar creditos y "
                                        "apagar. Cambiala antes de poner la tocalia en el local."));
}

void GrupoIdentidad::refrescar_clave()
{
    // The result of buscar_clave is used without a check, so clave_admin must stay in the table of
    // settings.
    const QString fabrica = QString::fromUtf8(buscar_clave(QStringLiteral("clave_admin"))->defecto);
    // A stored plain factory code passes as it stands; comparing first spares
    // the check's rewrite of it, so opening the tab stores nothing.
    const bool de_fabrica =
        get_config().get(QStringLiteral("clave_admin")) == fabrica || dialogos::clave_correcta(fabrica);
    if (de_fabrica) {
        estado_clave_->setText(QStringLiteral("\u25CF\u25CF\u25CF\u25CF  \u00B7  sigue siendo la de fabrica"));
        estado_clave_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::p().error));
    } else {
        // Draws one dot per digit followed by the count, so a code of 6 shows six dots and "6
        // digitos". The factory case above shows four dots in the error colour whatever the
        // length.
        const int n = dialogos::digitos_de_clave();
        estado_clave_->setText(QString(n, QChar(0x25CF)) + QStringLiteral("  \u00B7  %1 digitos").arg(n));
        estado_clave_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::p().texto_tenue));
    }
}

void GrupoIdentidad::cambiar_clave()
{
    // A false result leaves the label as it is; otherwise it is computed again, which removes the
    // factory notice once the code differs.
    if (!DialogoCambiarClave::pedir(this))
        return;
    refrescar_clave();
    QMessageBox::information(this, QStringLiteral("Clave cambiada"),
        QStringLiteral("La clave del operador quedo actualizada.\n\nAnotala en un lugar seguro: sin ella no se entra "
                       "a este panel."));
}

GrupoCodigos::GrupoCodigos(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Codigos de cancion"), parent)
{
    QFormLayout* f = formulario_simple();
    auto* largo = spin(QStringLiteral("largo_codigo"), 3, 6);
    largo->setMaximumWidth(px(120));
    f->addRow(QStringLiteral("Digitos del codigo:"), largo);
    // Its range does not follow the digits box above: both are stored independently, and changing
    // one leaves the other's limits and value alone. Steps of 100 go from 100, the smallest number
    // of three digits, up to at most 99999.
    auto* inicial = spin(QStringLiteral("codigo_inicial"), 100, 99999, 100);
    inicial->setMaximumWidth(px(160));
    f->addRow(QStringLiteral("Codigo inicial:"), inicial);
    nota_bajo_formulario(QStringLiteral("Los cambios solo afectan a las canciones nuevas. Para reasignar todo usa "
                                        "'Renumerar' en la pestana Biblioteca, que invalida los listados impresos."));
}

}  // namespace tocalia::ui
