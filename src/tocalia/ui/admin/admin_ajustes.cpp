#include "tocalia/ui/admin/admin_ajustes.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/trabajo_sonoridad.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/recursos.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace ajustes {

QSpinBox* _spin(const QString& clave, int minimo, int maximo, int paso, int si_ilegible)
{
    auto* s = new QSpinBox;
    s->setRange(minimo, maximo);
    s->setSingleStep(paso);
    s->setValue(std::clamp(get_config().get_int(clave, si_ilegible), minimo, maximo));
    uh::ligar_ajuste(s, clave);
    QObject::connect(s, &QSpinBox::valueChanged, s, [s, clave](int v) {
        uh::a_salvo(s, QStringLiteral("No se pudo guardar el ajuste"), [&] { get_config().set(clave, v); });
    });
    return s;
}

QSpinBox* _spin(const QString& clave, int minimo, int maximo, int paso)
{
    const ClaveConfig* c = buscar_clave(clave);
    const int defecto = c ? texto_a_entero(QString::fromUtf8(c->defecto)).value_or(minimo) : minimo;
    return _spin(clave, minimo, maximo, paso, static_cast<int>(defecto));
}

QCheckBox* _check(const QString& clave, const QString& texto)
{
    auto* c = new QCheckBox(texto);
    c->setChecked(get_config().get_bool(clave));
    uh::ligar_ajuste(c, clave);
    QObject::connect(c, &QCheckBox::toggled, c, [clave](bool si) { get_config().set(clave, si); });
    return c;
}

QComboBox* _combo(const QString& clave, const QList<std::pair<QString, QString>>& entradas)
{
    auto* c = new QComboBox;
    for (const auto& [etiqueta, dato] : entradas)
        c->addItem(etiqueta, dato);
    c->setCurrentIndex(std::max(0, c->findData(get_config().get(clave))));
    uh::ligar_ajuste(c, clave);
    // activated: the operator's choice only, never a programmatic change.
    QObject::connect(
        c, &QComboBox::activated, c, [c, clave](int i) { get_config().set(clave, c->itemData(i).toString()); });
    return c;
}

// Whether both windows' minimum fits `disponible` at factor f.
static bool escala_cabe_en(double f, QSize disponible)
{
    return theme::escala_cabe(f, theme::MINIMO_ADMIN, disponible) &&
        theme::escala_cabe(f, theme::MINIMO_CLIENTE, disponible);
}

QList<std::pair<QString, QString>> entradas_escala(QSize disponible, const QString& guardado)
{
    QList<std::pair<QString, QString>> e = {
        {QStringLiteral("Automatico segun la pantalla  (%1x)").arg(theme::escala_automatica(), 0, 'f', 2),
            QStringLiteral("auto")}};
    for (double f : {0.85, 1.0, 1.15, 1.3, 1.5}) {
        // The shortest text that reads back as the factor: 1.0, not 1.
        QString corto = QString::number(f, 'g', 3);
        if (!corto.contains(QLatin1Char('.')))
            corto += QStringLiteral(".0");
        if (!escala_cabe_en(f, disponible) && corto != guardado)
            continue;
        e.append({QStringLiteral("%1x").arg(f, 0, 'f', 2), corto});
    }
    return e;
}

}  // namespace ajustes

namespace {

const QString AYUDA_VOLUMEN_SIN_CONTROL = QStringLiteral(
    "El volumen no esta en el teclado numerico porque los clientes lo cambiaban sin querer mientras buscaban los "
    "digitos.\n\n"
    "Si el control remoto se perdio o se quedo sin pilas, el comando 040 es la otra forma:\n"
    "1. Escribe 040 y pulsa ENTER.\n"
    "2. La tocalia pide la clave del operador.\n"
    "3. Durante los minutos que configuras aqui, las teclas + y - suben y bajan el volumen, y un aviso rojo se ve "
    "en la cabecera.\n"
    "4. Pasado ese tiempo, + y - vuelven a pasar paginas.\n\n"
    "Funciona por tiempo y no con un interruptor porque el riesgo real es olvidarse de volver a bloquearlo. Cada "
    "pulsacion de + o - vuelve a empezar la cuenta.\n\n"
    "El volumen tambien se cambia con \"Vol -\" y \"Vol +\" en la pestana \"Cola y reproduccion\".");

const QString AYUDA_VOLUMEN_PAREJO = QStringLiteral(
    "POR QUE SUENAN DISTINTO\n"
    "Cada archivo trae su nivel grabado dentro. Una biblioteca de local mezcla MP3 viejos ripeados de CD, descargas "
    "recientes y videoclips: puede haber hasta 12 dB de diferencia entre una cancion y la siguiente.\n\n"
    "QUE HACE LA NIVELACION\n"
    "Mide cada pista una sola vez, guarda la correccion y la aplica al reproducirla. El volumen que eliges no "
    "cambia. Solo baja, nunca sube: conviene poner el volumen general un poco mas alto que antes.\n\n"
    "COMO MIDE\n"
    "1. Si el archivo trae una etiqueta ReplayGain, se lee al instante.\n"
    "2. Si no, ffmpeg decodifica la pista entera (entre medio segundo y unos segundos por cancion), una sola vez, "
    "y el resultado queda guardado.\n"
    "Sin ffmpeg solo funciona la primera forma. En Debian se instala con: sudo apt install ffmpeg\n\n"
    "EL NIVEL DE REFERENCIA\n"
    "-16 LUFS, el valor de las plataformas de streaming, le va bien a un local. Bajarlo, por ejemplo a -20, deja "
    "mas margen y suena mas suave; subirlo aprieta todo mas.");

const QString AYUDA_VIDEO = QStringLiteral(
    "CON UN SOLO MONITOR\n"
    "El video llena la zona del menu de seleccion. El menu vuelve en cuanto un cliente pulsa una tecla, y el video "
    "regresa pasados los segundos que configuras aqui.\n\n"
    "CON DOS MONITORES\n"
    "El video se ve a pantalla completa en el televisor del local, con una franja que anuncia lo que suena y lo que "
    "viene, mientras la pantalla del mueble muestra siempre el menu. Es lo recomendado para un negocio.\n\n"
    "SIN VIDEO\n"
    "Los videoclips suenan solo como audio: para equipos lentos o pantallas chicas.\n\n"
    "La duracion de los videos se lee de la cabecera del archivo (MP4, MOV y AVI); si no se puede, se anota la "
    "primera vez que la pista suena.");

const QString AYUDA_ACTUALIZACIONES = QStringLiteral(
    "La tocalia informa su version cada vez que se conecta al servidor. Cuando alli se publica una version mas "
    "nueva, la descarga en segundo plano y comprueba su SHA-256 antes de tocar nada; un paquete que no coincide con "
    "su suma de comprobacion se descarta.\n\n"
    "Nunca se instala en pleno servicio: espera a quedar en reposo (sin musica y sin nadie en la cola) y entonces se "
    "instala sola dentro de las horas configuradas, o espera a que pulses \"Instalar ahora\".\n\n"
    "Al instalar, el programa se cierra, un script reemplaza sus archivos y lo vuelve a abrir en unos segundos. La "
    "biblioteca, los codigos, los creditos y los ajustes se conservan porque viven aparte, en la carpeta de "
    "datos.\n\n"
    "Si la tocalia esta instalada en una carpeta protegida (la carpeta de programas del sistema), hay que abrirla "
    "como administrador para instalar, y asi lo avisa.\n\n"
    "Una copia que corre desde el codigo fuente, en vez del ejecutable empaquetado, no se auto-actualiza.");

QFormLayout* form_en(QGroupBox* g)
{
    auto* v = new QVBoxLayout(g);
    auto* f = uh::formulario();
    v->addLayout(f);
    return f;
}

// A note under the group's form. Inside the form it would be sized for the
// form's narrowest width and leave a tall blank around it.
void nota_en(QGroupBox* g, const QString& texto)
{
    static_cast<QVBoxLayout*>(g->layout())->addWidget(uh::nota(texto));
}

QString color_de(const QString& texto, const QString& color)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color, texto.toHtmlEscaped());
}

// "Todos los generos" and every genre, for the background-music list.
QList<std::pair<QString, QString>> entradas_ambiental()
{
    QList<std::pair<QString, QString>> generos = {{QStringLiteral("Todos los generos"), QString()}};
    for (const Genre& gen : library::list_genres(true))
        generos.append({gen.name, QString::number(gen.id)});
    return generos;
}

}  // namespace

void PestanaAjustes::recargar()
{
    if (auto* generos = control_de<QComboBox>(QStringLiteral("ambiental_generos")); generos && !generos->hasFocus()) {
        const QSignalBlocker quieto(generos);
        generos->clear();
        for (const auto& [etiqueta, dato] : entradas_ambiental())
            generos->addItem(etiqueta, dato);
    }
    PestanaAdmin::recargar();
    if (auto* pantalla = control_de<QComboBox>(QStringLiteral("pantalla_video")); pantalla && !pantalla->hasFocus()) {
        const QSignalBlocker quieto(pantalla);
        pantalla->setCurrentIndex(
            std::clamp(get_config().get_int(QStringLiteral("pantalla_video"), 1) - 1, 0, pantalla->count() - 1));
    }
    _refrescar_estado_sonoridad();
    _refrescar_clave();
    _refrescar_logo();
}

void PestanaAjustes::detener_trabajos()
{
    detener_analisis(5000);
}

template <typename T> T* PestanaAjustes::_registrar(const QString& clave, T* control)
{
    controles_.insert(clave, control);
    return control;
}

PestanaAjustes::PestanaAjustes(VentanaAdmin& admin, QWidget* parent)
    : PestanaAdmin(parent)
    , admin_(admin)
{
    QVBoxLayout* columna = uh::pestana_con_scroll(this);

    columna->addWidget(_grupo_apariencia());
    columna->addWidget(_grupo_reproduccion());
    columna->addWidget(_grupo_sonoridad());
    columna->addWidget(_grupo_video());
    columna->addWidget(_grupo_cola());
    columna->addWidget(_grupo_ambiental_tiempos());
    columna->addWidget(_grupo_precios_por_horario());
    columna->addWidget(_grupo_limites_por_hora());
    columna->addWidget(_grupo_identidad());
    columna->addWidget(_grupo_codigos());
    columna->addWidget(_grupo_actualizaciones());
    columna->addStretch(1);
    auto* ruta = uh::nota(QStringLiteral("Base de datos: ") + get_db().path());
    ruta->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columna->addWidget(ruta);
    // Word-wrapped notes make the column's minimum height the one it would
    // have at its narrowest; sized by its height for the real width instead,
    // the page ends at its last line rather than after a blank screen.
    columna->setSizeConstraint(QLayout::SetNoConstraint);
    columna->parentWidget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    _conectar_cliente();
}

PestanaAjustes::~PestanaAjustes()
{
    detener_analisis(5000);
}

QPushButton* PestanaAjustes::boton_cargar_logo(const QString& variante) const
{
    return cargar_logo_.value(variante);
}

// --- appearance ---------------------------------------------------------------

QWidget* PestanaAjustes::_grupo_apariencia()
{
    auto [g, v] = uh::grupo(QStringLiteral("Apariencia"), 10);
    auto* f = uh::formulario();
    v->addLayout(f);

    QList<std::pair<QString, QString>> temas;
    for (const auto& [preferencia, etiqueta] : theme::NOMBRES_TEMA)
        temas.append({etiqueta, preferencia});
    auto* tema = _registrar(QStringLiteral("tema"), ajustes::_combo(QStringLiteral("tema"), temas));
    connect(tema, &QComboBox::activated, this, [this] { _aplicar_apariencia(false); });
    f->addRow(QStringLiteral("Tema:"), tema);

    // The factors offered are the ones that fit the screen this window is on.
    QScreen* pantalla = admin_.screen() ? admin_.screen() : QGuiApplication::primaryScreen();
    const QSize disponible = pantalla ? pantalla->availableGeometry().size() : QSize(1 << 20, 1 << 20);
    auto* escala = _registrar(QStringLiteral("escala_ui"),
        ajustes::_combo(QStringLiteral("escala_ui"),
            ajustes::entradas_escala(disponible, get_config().get(QStringLiteral("escala_ui")))));
    connect(escala, &QComboBox::activated, this, [this, escala, disponible] {
        QMessageBox::information(this, QStringLiteral("Tamano de la interfaz"),
            QStringLiteral("El nuevo tamano se aplica al cerrar la administracion."));
        _aplicar_apariencia(true);
        // A stored factor that no longer fits was shown only until the operator chose another.
        for (int i = escala->count() - 1; i > 0; --i) {
            if (i != escala->currentIndex() && !ajustes::escala_cabe_en(escala->itemData(i).toDouble(), disponible))
                escala->removeItem(i);
        }
    });
    f->addRow(QStringLiteral("Tamano de la interfaz:"), escala);

    if (QScreen* s = QGuiApplication::primaryScreen()) {
        f->addRow(QStringLiteral("Pantalla detectada:"),
            uh::nota(QStringLiteral("%1 x %2 px   \u00B7   %3 ppp")
                         .arg(s->geometry().width())
                         .arg(s->geometry().height())
                         .arg(std::lround(s->logicalDotsPerInch()))));
    }

    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(10));
    vista_logo_ = new QLabel;
    vista_logo_->setMinimumSize(px(180), px(48));
    vista_logo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    vista_logo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fila->addWidget(vista_logo_, 1);
    const std::pair<const char*, const char*> variantes[] = {
        {"oscuro", "La version de letras claras, para el tema oscuro"},
        {"claro", "La version de letras oscuras, para el tema claro"}};
    for (const auto& [variante, ayuda] : variantes) {
        const QString nombre = QString::fromLatin1(variante);
        auto* b = uh::boton(
            QStringLiteral("Cargar para fondo %1...").arg(nombre), [this, nombre] { _cargar_logo(nombre); }, false,
            false, QString::fromLatin1(ayuda));
        cargar_logo_.insert(nombre, b);
        fila->addWidget(b);
    }
    quitar_logo_ = uh::boton(
        QStringLiteral("Quitar"), [this] { _quitar_logo(); }, false, true);
    fila->addWidget(quitar_logo_);
    v->addLayout(fila);

    auto* mostrar = _registrar(QStringLiteral("mostrar_logo"),
        ajustes::_check(
            QStringLiteral("mostrar_logo"), QStringLiteral("Mostrar el logotipo en la pantalla del cliente")));
    connect(mostrar, &QCheckBox::toggled, this, &PestanaAjustes::logo_cambiado);
    v->addWidget(mostrar);
    v->addWidget(uh::nota(QStringLiteral(
        "Se cargan dos versiones del logotipo porque una con letras oscuras desaparece sobre el tema oscuro, y al "
        "reves. Si solo cargas una, se usa esa en ambos temas.")));
    _refrescar_logo();
    return g;
}

void PestanaAjustes::_aplicar_apariencia(bool mantener_factor)
{
    Config& cfg = get_config();
    const QString escala =
        mantener_factor ? QString::number(theme::escala(), 'g', 6) : cfg.get(QStringLiteral("escala_ui"));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::aplicar(*app, cfg.get(QStringLiteral("tema")), escala);
    admin_.setStyleSheet(theme::qss());
    emit tema_aplicado();
    _refrescar_logo();
}

void PestanaAjustes::_refrescar_logo()
{
    if (const auto logo = recursos::logo(px(44))) {
        vista_logo_->setObjectName(QString());
        vista_logo_->setStyleSheet(QString());
        vista_logo_->setPixmap(*logo);
        return;
    }
    vista_logo_->setPixmap(QPixmap());
    vista_logo_->setObjectName(QStringLiteral("nota"));
    vista_logo_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::p().texto_tenue));
    vista_logo_->setText(QStringLiteral("Sin logotipo cargado"));
}

namespace {
PestanaAjustes::ElegirArchivo& elegir_archivo()
{
    static PestanaAjustes::ElegirArchivo elegir;
    return elegir;
}
}  // namespace

void PestanaAjustes::usar_elegir_archivo(ElegirArchivo elegir)
{
    elegir_archivo() = std::move(elegir);
}

void PestanaAjustes::_cargar_logo(const QString& variante)
{
    const QString titulo = QStringLiteral("Logotipo para fondo ") + variante;
    const QString archivo = elegir_archivo()
        ? elegir_archivo()(this, titulo, recursos::FILTRO_ARCHIVOS)
        : QFileDialog::getOpenFileName(this, titulo, QString(), recursos::FILTRO_ARCHIVOS);
    if (archivo.isEmpty())
        return;
    try {
        recursos::instalar_logo(archivo, variante);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("No se pudo cargar"), QString::fromUtf8(e.what()));
        return;
    }
    _refrescar_logo();
    emit logo_cambiado();
}

void PestanaAjustes::_quitar_logo()
{
    if (QMessageBox::question(this, QStringLiteral("Quitar logotipo"),
            QStringLiteral("Se borran las dos versiones y vuelve a mostrarse el titulo en texto.")) != QMessageBox::Yes)
        return;
    try {
        recursos::quitar_logo();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("Quitar logotipo"), QString::fromUtf8(e.what()));
    }
    _refrescar_logo();
    emit logo_cambiado();
}

// --- playback -------------------------------------------------------------------

QWidget* PestanaAjustes::_grupo_reproduccion()
{
    auto* g = new QGroupBox(QStringLiteral("Reproduccion"));
    auto* f = form_en(g);
    f->addRow(QStringLiteral("Musica ambiental:"),
        _registrar(QStringLiteral("musica_ambiental"),
            ajustes::_check(QStringLiteral("musica_ambiental"),
                QStringLiteral("Reproducir musica al azar cuando la cola este vacia"))));

    f->addRow(QStringLiteral("Genero de ambiental:"),
        _registrar(QStringLiteral("ambiental_generos"),
            ajustes::_combo(QStringLiteral("ambiental_generos"), entradas_ambiental())));

    auto* volumen = _registrar(QStringLiteral("volumen"), ajustes::_spin(QStringLiteral("volumen"), 0, 100));
    connect(volumen, &QSpinBox::valueChanged, this, [this](int v) { admin_.engine().player()->set_volume(v); });
    f->addRow(QStringLiteral("Volumen (%):"), volumen);
    f->addRow(QStringLiteral("Atenuacion al cortar (ms):"),
        _registrar(QStringLiteral("fade_ms"), ajustes::_spin(QStringLiteral("fade_ms"), 0, 5000, 100)));
    f->addRow(QStringLiteral("Minutos que dura el comando 040:"),
        _registrar(QStringLiteral("volumen_desbloqueo_min"),
            ajustes::_spin(QStringLiteral("volumen_desbloqueo_min"), 1, 120, 1, 10)));
    f->addRow(QString(),
        uh::fila_botones(
            {uh::boton_ayuda(this, QStringLiteral("Volumen sin control remoto"), AYUDA_VOLUMEN_SIN_CONTROL)}));
    return g;
}

// --- loudness levelling ---------------------------------------------------------

QWidget* PestanaAjustes::_grupo_sonoridad()
{
    auto [g, v] = uh::grupo(QStringLiteral("Volumen parejo entre canciones"), 8);
    v->addWidget(uh::nota(QStringLiteral(
        "Cada archivo trae su propio nivel grabado dentro, y entre un MP3 viejo y un videoclip reciente puede haber "
        "una diferencia enorme. Esto mide cada pista una vez y la ajusta al reproducirla.")));
    auto* f = uh::formulario();
    f->addRow(QStringLiteral("Nivelacion:"),
        _registrar(QStringLiteral("nivelar_volumen"),
            ajustes::_check(
                QStringLiteral("nivelar_volumen"), QStringLiteral("Igualar el volumen de todas las canciones"))));
    f->addRow(QStringLiteral("Nivel de referencia (LUFS):"),
        _registrar(
            QStringLiteral("nivel_objetivo"), ajustes::_spin(QStringLiteral("nivel_objetivo"), -30, -6, 1, -16)));
    v->addLayout(f);

    estado_sonoridad_ = new QLabel;
    estado_sonoridad_->setWordWrap(true);
    estado_sonoridad_->setObjectName(QStringLiteral("ayuda"));
    v->addWidget(estado_sonoridad_);

    analizar_ = uh::boton(
        QStringLiteral("Analizar la biblioteca"), [this] { _analizar(); }, true);
    borrar_mediciones_ = uh::boton(QStringLiteral("Borrar mediciones"), [this] { _borrar_mediciones(); });
    v->addLayout(uh::fila_botones({analizar_, borrar_mediciones_,
        uh::boton_ayuda(this, QStringLiteral("Volumen parejo"), AYUDA_VOLUMEN_PAREJO)}));
    _refrescar_estado_sonoridad();
    return g;
}

void PestanaAjustes::_refrescar_estado_sonoridad()
{
    QStringList piezas;
    const int faltan = sonoridad::pendientes();
    piezas << uh::cantidad(
                  sonoridad::analizadas(), QStringLiteral("cancion medida, "), QStringLiteral("canciones medidas, ")) +
            QStringLiteral("%1 sin medir.").arg(faltan);
    if (!sonoridad::hay_ffmpeg())
        piezas << QStringLiteral(
            "ffmpeg NO esta instalado: solo se pueden leer las etiquetas que ya traiga el archivo. Para medir el "
            "resto, instalalo (en Debian: sudo apt install ffmpeg).");
    else if (faltan > 0)
        piezas << QStringLiteral("Analizar lo que falta puede tardar %1.").arg(_tiempo_estimado(faltan));
    estado_sonoridad_->setText(piezas.join(QStringLiteral("  ")));
}

void PestanaAjustes::_analizar()
{
    if (trabajo_) {
        cancelar_->store(true);
        return;
    }
    if (sonoridad::pendientes() == 0) {
        QMessageBox::information(
            this, QStringLiteral("Volumen parejo"), QStringLiteral("Todas las canciones ya estan medidas."));
        return;
    }
    cancelar_->store(false);
    analizar_->setText(QStringLiteral("Detener el analisis"));
    trabajo_ = new TrabajoSonoridad([flag = cancelar_] { return flag->load(); });
    connect(
        trabajo_, &TrabajoSonoridad::progreso, this,
        [this](int hechas, int total, const QString& titulo) {
            estado_sonoridad_->setText(QStringLiteral("Analizando %1 de %2:  %3").arg(hechas).arg(total).arg(titulo));
        },
        Qt::QueuedConnection);
    connect(trabajo_, &TrabajoSonoridad::terminado, this, &PestanaAjustes::_fin_analisis, Qt::QueuedConnection);
    trabajo_->arrancar(QStringLiteral("sonoridad"));
}

void PestanaAjustes::_fin_analisis(const sonoridad::Resumen& resumen)
{
    if (trabajo_) {
        trabajo_->esperar(-1);  // its thread ends right after this signal
        delete trabajo_;
        trabajo_ = nullptr;
    }
    analizar_->setText(QStringLiteral("Analizar la biblioteca"));
    _refrescar_estado_sonoridad();
    if (!resumen.error.isEmpty())
        estado_sonoridad_->setText(estado_sonoridad_->text() + QStringLiteral("  El analisis fallo: ") + resumen.error);
    if (resumen.sin_medir > 0)
        QMessageBox::information(this, QStringLiteral("Volumen parejo"),
            uh::cantidad(resumen.sin_medir, QStringLiteral("cancion no se pudo medir."),
                QStringLiteral("canciones no se pudieron medir.")) +
                QStringLiteral("\nSuele ser porque falta ffmpeg o el archivo esta danado."));
}

bool PestanaAjustes::detener_analisis(int ms)
{
    if (!trabajo_)
        return true;
    cancelar_->store(true);
    if (trabajo_->esperar(ms)) {
        delete trabajo_;
    } else {
        // Still measuring one track: it stops before the next one and
        // cleans up after itself. Its end signal finds no tab.
        disconnect(trabajo_, nullptr, this, nullptr);
        trabajo_->soltar();
    }
    trabajo_ = nullptr;
    analizar_->setText(QStringLiteral("Analizar la biblioteca"));
    return false;
}

void PestanaAjustes::_borrar_mediciones()
{
    if (QMessageBox::question(this, QStringLiteral("Borrar mediciones"),
            QStringLiteral("Se borraran todas las mediciones de volumen y habra que rehacerlas.\nLa musica no se "
                           "toca. Continuar?")) != QMessageBox::Yes)
        return;
    sonoridad::olvidar_todo();
    _refrescar_estado_sonoridad();
}

// --- video ----------------------------------------------------------------------

QWidget* PestanaAjustes::_grupo_video()
{
    auto* g = new QGroupBox(QStringLiteral("Videotocalia"));
    auto* f = form_en(g);
    QList<std::pair<QString, QString>> modos;
    for (const NombreEtiqueta& m : video::MODOS)
        modos.append({QString::fromUtf8(m.etiqueta), QString::fromLatin1(m.nombre)});
    auto* modo = _registrar(QStringLiteral("modo_video"), ajustes::_combo(QStringLiteral("modo_video"), modos));
    connect(modo, &QComboBox::activated, this, &PestanaAjustes::video_cambiado);
    f->addRow(QStringLiteral("Donde se ve el video:"), modo);

    // Monitors count from 1; a number past the last shows the last one.
    auto* pantalla = _registrar(QStringLiteral("pantalla_video"), new QComboBox);
    pantalla->addItems(video::pantallas_disponibles());
    const int guardada = get_config().get_int(QStringLiteral("pantalla_video"), 1);
    pantalla->setCurrentIndex(std::clamp(guardada - 1, 0, pantalla->count() - 1));
    connect(pantalla, &QComboBox::activated, this,
        [](int i) { get_config().set(QStringLiteral("pantalla_video"), i + 1); });
    f->addRow(QStringLiteral("Monitor del video:"), pantalla);
    if (QGuiApplication::screens().size() < 2)
        f->addRow(QString(), new QLabel(QStringLiteral("Hay un solo monitor: el video se ve en la misma pantalla")));

    f->addRow(QStringLiteral("Segundos de menu antes de volver al video:"),
        _registrar(QStringLiteral("segundos_menu"), ajustes::_spin(QStringLiteral("segundos_menu"), 3, 300)));
    f->addRow(QString(),
        _registrar(QStringLiteral("incluir_video_al_escanear"),
            ajustes::_check(
                QStringLiteral("incluir_video_al_escanear"), QStringLiteral("Incluir archivos de video al escanear"))));
    f->addRow(QString(), uh::fila_botones({uh::boton_ayuda(this, QStringLiteral("Videotocalia"), AYUDA_VIDEO)}));
    return g;
}

// --- queue rules, identity, codes -----------------------------------------------

QWidget* PestanaAjustes::_grupo_cola()
{
    auto* g = new QGroupBox(QStringLiteral("Reglas de la cola"));
    auto* f = form_en(g);
    f->addRow(QStringLiteral("Maximo en espera:"),
        _registrar(QStringLiteral("max_cola"), ajustes::_spin(QStringLiteral("max_cola"), 1, 200)));
    f->addRow(QStringLiteral("No repetir la misma cancion (minutos):"),
        _registrar(QStringLiteral("no_repetir_minutos"), ajustes::_spin(QStringLiteral("no_repetir_minutos"), 0, 600)));
    f->addRow(QStringLiteral("Maximo por artista en cola:"),
        _registrar(QStringLiteral("max_por_artista_en_cola"),
            ajustes::_spin(QStringLiteral("max_por_artista_en_cola"), 0, 50)));
    nota_en(g,
        QStringLiteral("Poner 0 desactiva la regla. Sirven igual para el teclado, el celular y los pedidos "
                       "por internet."));
    return g;
}

QWidget* PestanaAjustes::_grupo_identidad()
{
    auto* g = new QGroupBox(QStringLiteral("Identidad y seguridad"));
    auto* f = form_en(g);

    auto* titulo = _registrar(QStringLiteral("titulo"), new QLineEdit(get_config().get(QStringLiteral("titulo"))));
    titulo->setPlaceholderText(QStringLiteral("Se usa si no hay logotipo cargado"));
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
        QStringLiteral("Cambiar clave..."), [this] { _cambiar_clave(); }, true, false,
        QStringLiteral("Pide la clave actual y te hace repetir la nueva"));
    fila->addWidget(cambiar_clave_);
    fila->addStretch(1);
    f->addRow(QStringLiteral("Clave del operador:"), fila);
    _refrescar_clave();

    f->addRow(QStringLiteral("Modo kiosco:"),
        _registrar(QStringLiteral("pantalla_completa"),
            ajustes::_check(QStringLiteral("pantalla_completa"), QStringLiteral("Iniciar en pantalla completa"))));
    nota_en(g,
        QStringLiteral("La clave protege el panel, saltar cancion, vaciar la cola, sumar creditos y apagar. "
                       "Cambiala antes de poner la tocalia en el local."));
    return g;
}

void PestanaAjustes::_refrescar_clave()
{
    const QString fabrica = QString::fromUtf8(buscar_clave(QStringLiteral("clave_admin"))->defecto);
    // A stored plain factory code passes as it stands; comparing first spares
    // the check's rewrite of it, so opening the tab stores nothing.
    const bool de_fabrica =
        get_config().get(QStringLiteral("clave_admin")) == fabrica || dialogos::clave_correcta(fabrica);
    if (de_fabrica) {
        estado_clave_->setText(QStringLiteral("\u25CF\u25CF\u25CF\u25CF  \u00B7  sigue siendo la de fabrica"));
        estado_clave_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::p().error));
    } else {
        const int n = dialogos::digitos_de_clave();
        estado_clave_->setText(QString(n, QChar(0x25CF)) + QStringLiteral("  \u00B7  %1 digitos").arg(n));
        estado_clave_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::p().texto_tenue));
    }
}

void PestanaAjustes::_cambiar_clave()
{
    if (!DialogoCambiarClave::pedir(this))
        return;
    _refrescar_clave();
    QMessageBox::information(this, QStringLiteral("Clave cambiada"),
        QStringLiteral("La clave del operador quedo actualizada.\n\nAnotala en un lugar seguro: sin ella no se entra "
                       "a este panel."));
}

QWidget* PestanaAjustes::_grupo_codigos()
{
    auto* g = new QGroupBox(QStringLiteral("Codigos de cancion"));
    auto* f = form_en(g);
    auto* largo = _registrar(QStringLiteral("largo_codigo"), ajustes::_spin(QStringLiteral("largo_codigo"), 3, 6));
    largo->setMaximumWidth(px(120));
    f->addRow(QStringLiteral("Digitos del codigo:"), largo);
    auto* inicial =
        _registrar(QStringLiteral("codigo_inicial"), ajustes::_spin(QStringLiteral("codigo_inicial"), 100, 99999, 100));
    inicial->setMaximumWidth(px(160));
    f->addRow(QStringLiteral("Codigo inicial:"), inicial);
    nota_en(g,
        QStringLiteral("Los cambios solo afectan a las canciones nuevas. Para reasignar todo usa 'Renumerar' "
                       "en la pestana Biblioteca, que invalida los listados impresos."));
    return g;
}

// --- updates --------------------------------------------------------------------

QWidget* PestanaAjustes::_grupo_actualizaciones()
{
    auto [g, v] = uh::grupo(QStringLiteral("Actualizaciones"));
    v->addLayout(uh::titulo_con_ayuda(
        this, QStringLiteral("VERSION"), QStringLiteral("Actualizaciones"), AYUDA_ACTUALIZACIONES));
    version_ = new QLabel;
    version_->setWordWrap(true);
    version_->setTextFormat(Qt::RichText);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(version_);
    instalar_ = uh::boton(
        QStringLiteral("Instalar ahora"), [this] { _instalar_ahora(); }, true);
    instalar_->setVisible(false);
    v->addLayout(uh::fila_botones({instalar_}));

    auto* f = uh::formulario();
    f->addRow(QString(),
        _registrar(QStringLiteral("actualizar_solo"),
            ajustes::_check(QStringLiteral("actualizar_solo"),
                QStringLiteral("Instalar sola de madrugada, con la tocalia en reposo"))));
    auto* horas = new QHBoxLayout;
    horas->setSpacing(px(8));
    auto* desde =
        _registrar(QStringLiteral("actualizar_desde"), ajustes::_spin(QStringLiteral("actualizar_desde"), 0, 23));
    auto* hasta =
        _registrar(QStringLiteral("actualizar_hasta"), ajustes::_spin(QStringLiteral("actualizar_hasta"), 0, 23));
    desde->setMaximumWidth(px(90));
    hasta->setMaximumWidth(px(90));
    horas->addWidget(desde);
    horas->addWidget(new QLabel(QStringLiteral("hasta las")));
    horas->addWidget(hasta);
    horas->addStretch(1);
    f->addRow(QStringLiteral("Desde las:"), horas);
    auto* tope = _registrar(
        QStringLiteral("actualizacion_max_mb"), ajustes::_spin(QStringLiteral("actualizacion_max_mb"), 16, 8192, 16));
    tope->setSuffix(QStringLiteral(" MB"));
    tope->setMaximumWidth(px(140));
    f->addRow(QStringLiteral("Paquete de hasta:"), tope);
    v->addLayout(f);
    v->addWidget(uh::nota(QStringLiteral("Un paquete de mas tamano, o que no quepa en el disco dejando %1 MB libres, "
                                         "se rechaza sin llegar a guardarlo, y ese mismo paquete ya no se vuelve a "
                                         "bajar.")
                              .arg(updater::MARGEN_LIBRE_MB)));
    v->addWidget(uh::nota(QStringLiteral(
        "Nunca se instala con musica sonando o gente en la cola: la tocalia espera a quedar en reposo.")));
    if (!updater::es_ejecutable_congelado())
        v->addWidget(uh::nota(QStringLiteral("Esta tocalia corre desde el codigo fuente, asi que no se "
                                             "auto-actualiza. En los locales, con el ejecutable, si lo hace.")));

    reloj_version_ = new QTimer(this);
    reloj_version_->setInterval(1500);
    connect(reloj_version_, &QTimer::timeout, this, &PestanaAjustes::_refrescar_version);
    reloj_version_->start();
    _refrescar_version();
    return g;
}

void PestanaAjustes::_refrescar_version()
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

void PestanaAjustes::_instalar_ahora()
{
    Engine& engine = admin_.engine();
    Actualizador* act = Actualizador::de(engine);
    if (!act || !act->actualizacion())
        return;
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
    if (!rechazo.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("No se pudo instalar"), rechazo);
        return;
    }
    // The install script waits for this process to end.
    QWidget* cliente = admin_.ventana_cliente() ? admin_.ventana_cliente() : admin_.parentWidget();
    admin_.accept();
    if (cliente)
        cliente->close();
}

// --- the customer window ----------------------------------------------------------

void PestanaAjustes::_conectar_cliente()
{
    connect(&admin_, &VentanaAdmin::biblioteca_cambiada, this, [this] {
        if (!analizando())  // the progress line stays until the job ends
            _refrescar_estado_sonoridad();
    });
    VentanaTocalia* cliente = admin_.ventana_cliente();
    if (!cliente)
        return;
    connect(this, &PestanaAjustes::tema_aplicado, cliente, &VentanaTocalia::aplicar_tema);
    connect(this, &PestanaAjustes::video_cambiado, cliente, &VentanaTocalia::configurar_video);
    connect(this, &PestanaAjustes::logo_cambiado, cliente, &VentanaTocalia::_refrescar_logo);
}

// --- background timing, price slots, limits by hour ---------------------------

namespace {

// A form row, then its help line across the whole width.
void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QWidget* control, const QString& ayuda)
{
    f->addRow(etiqueta, control);
    f->addRow(uh::nota(ayuda));
}

void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QLayout* controles, const QString& ayuda)
{
    f->addRow(etiqueta, controles);
    f->addRow(uh::nota(ayuda));
}

// The two hour boxes of a window, "desde [..] hasta las [..]".
QHBoxLayout* fila_de_horas(QSpinBox* desde, QSpinBox* hasta, const QString& entre = QStringLiteral("hasta las"))
{
    auto* horas = new QHBoxLayout;
    horas->setSpacing(px(8));
    desde->setMaximumWidth(px(90));
    hasta->setMaximumWidth(px(90));
    horas->addWidget(desde);
    horas->addWidget(new QLabel(entre));
    horas->addWidget(hasta);
    horas->addStretch(1);
    return horas;
}

}  // namespace

QWidget* PestanaAjustes::_grupo_ambiental_tiempos()
{
    auto* g = new QGroupBox(QStringLiteral("Musica ambiental: tiempos y horario"));
    auto* f = form_en(g);
    const auto spin = [this](const char* clave, int minimo, int maximo, int paso = 1) {
        return _registrar(QString::fromLatin1(clave), ajustes::_spin(QString::fromLatin1(clave), minimo, maximo, paso));
    };
    fila_con_ayuda(f, QStringLiteral("Espera tras la musica pedida (s):"), spin("ambiental_espera_s", 0, 600, 5),
        QStringLiteral("Segundos de silencio entre la ultima cancion pedida y la musica ambiental. 0: sigue al "
                       "instante."));
    fila_con_ayuda(f, QStringLiteral("Silencio entre canciones de ambiental (s):"), spin("ambiental_pausa_s", 0, 60),
        QStringLiteral("Pausa entre una cancion de fondo y la siguiente. 0: una tras otra."));
    fila_con_ayuda(f, QStringLiteral("Pedido durante la ambiental:"),
        _registrar(QStringLiteral("ambiental_pedido_corta"),
            ajustes::_check(QStringLiteral("ambiental_pedido_corta"),
                QStringLiteral("Cortar la cancion de fondo (con la atenuacion)"))),
        QStringLiteral("Sin marcar, la cancion pedida espera a que termine la de fondo."));
    fila_con_ayuda(f, QStringLiteral("Ambiental desde las:"),
        fila_de_horas(spin("ambiental_desde", 0, 23), spin("ambiental_hasta", 0, 23)),
        QStringLiteral("Fuera de ese horario no suena musica de fondo; lo pedido suena siempre. Las dos horas "
                       "iguales: todo el dia."));
    fila_con_ayuda(f, QStringLiteral("No repetir y ambiental:"),
        _registrar(QStringLiteral("ambiental_cuenta_para_repetir"),
            ajustes::_check(QStringLiteral("ambiental_cuenta_para_repetir"),
                QStringLiteral("Lo que sono de fondo cuenta como \"sono hace poco\""))),
        QStringLiteral("Sin marcar, un cliente puede pedir una cancion que sono de fondo. La musica ambiental igual "
                       "evita sus ultimas 25 canciones."));
    return g;
}

QWidget* PestanaAjustes::_grupo_precios_por_horario()
{
    auto [g, v] = uh::grupo(QStringLiteral("Precios por horario"), 10);
    v->addWidget(uh::nota(QStringLiteral(
        "Hasta cuatro franjas semanales con su propio precio, o libres (happy hour, tardes gratis). Vale la primera "
        "franja activa que abarque la hora; fuera de todas rigen los precios de la pestana de creditos. Una franja "
        "que pasa la medianoche pertenece al dia en que empieza; con las dos horas iguales dura todo el dia.")));
    for (int n = 1; n <= credits::MAX_FRANJAS; ++n) {
        const auto clave = [n](const char* campo) { return QStringLiteral("franja%1_%2").arg(n).arg(campo); };
        const auto spin = [&](const char* campo, int minimo, int maximo) {
            return _registrar(clave(campo), ajustes::_spin(clave(campo), minimo, maximo));
        };
        auto* f = uh::formulario();

        auto* cabecera = new QHBoxLayout;
        cabecera->setSpacing(px(10));
        cabecera->addWidget(_registrar(clave("activa"), ajustes::_check(clave("activa"), QStringLiteral("Activa"))));
        const QString por_defecto = QStringLiteral("Franja %1").arg(n);
        auto* nombre = _registrar(clave("nombre"), new QLineEdit(get_config().get(clave("nombre"))));
        nombre->setPlaceholderText(por_defecto);
        connect(nombre, &QLineEdit::editingFinished, this, [nombre, k = clave("nombre"), por_defecto] {
            QString valor = nombre->text().trimmed();
            if (valor.isEmpty())
                valor = por_defecto;
            if (valor != get_config().get(k))
                get_config().set(k, valor);
            if (nombre->text() != valor)
                nombre->setText(valor);
        });
        cabecera->addWidget(nombre, 1);
        fila_con_ayuda(f, QStringLiteral("Franja %1:").arg(n), cabecera,
            QStringLiteral("El nombre queda anotado en cada cobro hecho con el precio de la franja."));

        // A layout, not a widget: a plain widget would paint the window's
        // background across the group.
        auto* fila_dias = new QHBoxLayout;
        fila_dias->setSpacing(px(6));
        const QString guardados = get_config().get(clave("dias"));
        QList<QCheckBox*> casillas;
        const char* iniciales[] = {"L", "M", "X", "J", "V", "S", "D"};
        for (int d = 1; d <= 7; ++d) {
            auto* c = new QCheckBox(QString::fromLatin1(iniciales[d - 1]));
            c->setObjectName(QStringLiteral("franja%1_dia%2").arg(n).arg(d));
            c->setChecked(guardados.contains(QString::number(d)));
            casillas.push_back(c);
            fila_dias->addWidget(c);
        }
        fila_dias->addStretch(1);
        for (QCheckBox* c : casillas) {
            connect(c, &QCheckBox::toggled, this, [casillas, k = clave("dias")] {
                QString texto;
                for (int d = 1; d <= 7; ++d)
                    if (casillas[d - 1]->isChecked())
                        texto += QString::number(d);
                get_config().set(k, texto);
            });
        }
        fila_con_ayuda(f, QStringLiteral("Dias:"), fila_dias, QStringLiteral("De lunes (L) a domingo (D)."));
        fila_con_ayuda(f, QStringLiteral("Desde las:"), fila_de_horas(spin("desde", 0, 23), spin("hasta", 0, 23)),
            QStringLiteral("Horas enteras; la franja termina al empezar la hora final."));

        auto* precios = new QHBoxLayout;
        precios->setSpacing(px(8));
        auto* cancion = spin("costo_cancion", 0, 20);
        auto* vip = spin("costo_vip", 0, 50);
        cancion->setMaximumWidth(px(90));
        vip->setMaximumWidth(px(90));
        precios->addWidget(cancion);
        precios->addWidget(new QLabel(QStringLiteral("VIP")));
        precios->addWidget(vip);
        precios->addWidget(_registrar(clave("libre"), ajustes::_check(clave("libre"), QStringLiteral("Libre"))));
        precios->addStretch(1);
        fila_con_ayuda(f, QStringLiteral("Creditos por cancion:"), precios,
            QStringLiteral("Libre: en esta franja nada se cobra, como el modo libre."));
        v->addLayout(f);
    }
    return g;
}

QWidget* PestanaAjustes::_grupo_limites_por_hora()
{
    auto* g = new QGroupBox(QStringLiteral("Limites por hora"));
    auto* f = form_en(g);
    const auto spin = [this](const char* clave, int minimo, int maximo) {
        return _registrar(QString::fromLatin1(clave), ajustes::_spin(QString::fromLatin1(clave), minimo, maximo));
    };
    fila_con_ayuda(f, QStringLiteral("Canciones largas (minutos):"), spin("largas_minutos", 0, 60),
        QStringLiteral("Las canciones que duran mas que esto tienen limite. 0: sin limite."));
    fila_con_ayuda(f, QStringLiteral("Con las largas:"),
        _registrar(QStringLiteral("largas_accion"),
            ajustes::_combo(QStringLiteral("largas_accion"),
                {{QStringLiteral("No se pueden pedir"), QStringLiteral("rechazar")},
                    {QStringLiteral("Cuestan 1 credito mas"), QStringLiteral("recargo")}})),
        QStringLiteral("El credito de mas se suma al precio normal o VIP; en modo libre no se cobra."));
    fila_con_ayuda(f, QStringLiteral("Limite de largas desde las:"),
        fila_de_horas(spin("largas_desde", 0, 23), spin("largas_hasta", 0, 23)),
        QStringLiteral("Las dos horas iguales: todo el dia."));

    QList<std::pair<QString, QString>> generos = {{QStringLiteral("Ninguno"), QString()}};
    for (const Genre& gen : library::list_genres(true))
        generos.append({gen.name, QString::number(gen.id)});
    fila_con_ayuda(f, QStringLiteral("Genero cerrado a pedidos:"),
        _registrar(QStringLiteral("genero_cerrado"), ajustes::_combo(QStringLiteral("genero_cerrado"), generos)),
        QStringLiteral("Entre esas horas el genero no se puede pedir y la musica ambiental lo deja de lado; el "
                       "cliente lee desde que hora se puede pedir."));
    fila_con_ayuda(f, QStringLiteral("Cerrado desde las:"),
        fila_de_horas(spin("genero_cerrado_desde", 0, 23), spin("genero_cerrado_hasta", 0, 23)),
        QStringLiteral("Las dos horas iguales: no se cierra."));
    return g;
}

}  // namespace tocalia::ui
