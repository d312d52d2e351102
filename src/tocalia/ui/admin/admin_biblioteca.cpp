/*
 * Shows genres and artists as a tree with a song list under it, and runs the operator's edits and
 * scans. The tree selection, a (kind, id) pair stored in the items, decides what the list shows
 * and what the buttons act on. Edits are refused during a scan, run under the scan lock and end in
 * avisar_biblioteca_cambiada, which rebuilds the tree and tells the other tabs. A scan is a
 * separate job held in trabajo_; its queued signals bring progress to the shared log in batches
 * and finally reach fin_escaneo, which frees it.
 */
#include "tocalia/ui/admin/admin_biblioteca.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_listado.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tocalia::ui {

using theme::px;

namespace {

// The two kinds are also the text that escanear_seleccion passes to library::alcance_de_texto, so
// they cannot be changed here alone.
const QString GENERO = QStringLiteral("genero");
const QString ARTISTA = QStringLiteral("artista");
const QString INCLUIR_VIDEO = QStringLiteral("incluir_video_al_escanear");
const QString AMBIENTAL_GENEROS = QStringLiteral("ambiental_generos");
const QString ULTIMA_CARPETA = QStringLiteral("ultima_carpeta");

// Where a tree item keeps its (kind, id), in the first column.
constexpr int ROL_TIPO = Qt::UserRole;
constexpr int ROL_ID = Qt::UserRole + 1;

// The order matches the tree's header labels and the text lists that cargar_arbol gives to
// item_de. The song list has columns of its own, addressed by plain index.
enum Columna { COL_NOMBRE, COL_CODIGO, COL_CANCIONES, COL_CARPETA };

// The item comes back without a parent: the caller owns it until it is added to another item or to
// the tree.
QTreeWidgetItem* item_de(const QString& tipo, qint64 id, const QStringList& columnas)
{
    auto* item = new QTreeWidgetItem(columnas);
    item->setData(COL_NOMBRE, ROL_TIPO, tipo);
    item->setData(COL_NOMBRE, ROL_ID, id);
    item->setTextAlignment(COL_CODIGO, Qt::AlignCenter);
    item->setTextAlignment(COL_CANCIONES, Qt::AlignCenter);
    return item;
}

// The id alone does not identify an item, because it may be a genre's or an artist's; the kind has
// to match too.
bool es(const QTreeWidgetItem* item, const PestanaBiblioteca::Seleccion& s)
{
    return item->data(COL_NOMBRE, ROL_TIPO).toString() == s.first &&
        item->data(COL_NOMBRE, ROL_ID).toLongLong() == s.second;
}

// No is the default button, so pressing Enter by habit changes nothing; only an explicit Yes
// returns true.
bool preguntar(QWidget* padre, const QString& titulo, const QString& texto)
{
    return QMessageBox::question(padre, titulo, texto, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
        QMessageBox::Yes;
}

}  // namespace

// ---------------------------------------------------------------- the tab

PestanaBiblioteca::PestanaBiblioteca(VentanaAdmin& ventana)
    : ventana_(ventana)
{
    auto* fila = new QHBoxLayout(this);
    fila->setSpacing(px(12));

    // Tree and song list share the height above the log in a splitter, so
    // on a low screen the operator can give the songs the tree's room.
    auto* izquierda = new QSplitter(Qt::Vertical);
    // Dragging the splitter's handle can shrink the tree or the songs but not make either vanish.
    izquierda->setChildrenCollapsible(false);
    arbol_ = new QTreeWidget;
    arbol_->setHeaderLabels({QStringLiteral("Genero / Artista"), QStringLiteral("Codigo"), QStringLiteral("Canciones"),
        QStringLiteral("Carpeta")});
    arbol_->setAlternatingRowColors(true);
    // Lets the view take one row's height for the rest instead of measuring each row.
    arbol_->setUniformRowHeights(true);
    // The folder column fits its contents up to a share of the width, so a
    // long path never squeezes the names away; the middle of a longer one
    // is elided and the operator can widen the column.
    QHeaderView* cabecera = arbol_->header();
    cabecera->setStretchLastSection(false);
    cabecera->setSectionResizeMode(COL_NOMBRE, QHeaderView::Stretch);
    cabecera->setSectionResizeMode(COL_CODIGO, QHeaderView::ResizeToContents);
    cabecera->setSectionResizeMode(COL_CANCIONES, QHeaderView::ResizeToContents);
    cabecera->setSectionResizeMode(COL_CARPETA, QHeaderView::Interactive);
    arbol_->setTextElideMode(Qt::ElideMiddle);
    // The viewport is watched rather than the tree because ajustar_carpetas computes from the
    // viewport's width, which also changes when a vertical scroll bar appears.
    arbol_->viewport()->installEventFilter(this);
    izquierda->addWidget(arbol_);
    busqueda_ = new QLineEdit;
    busqueda_->setPlaceholderText(QStringLiteral("Buscar cancion por titulo, artista o codigo..."));
    busqueda_->setClearButtonEnabled(true);
    solo_no_encontradas_ = new QCheckBox(QStringLiteral("Mostrar solo las no encontradas"));
    auto* lista = new QWidget;
    auto* columna_lista = new QVBoxLayout(lista);
    columna_lista->setContentsMargins(0, 0, 0, 0);
    auto* filtros = new QHBoxLayout;
    filtros->addWidget(busqueda_, 1);
    filtros->addWidget(solo_no_encontradas_);
    columna_lista->addLayout(filtros);
    canciones_ = new QTreeWidget;
    canciones_->setHeaderLabels({QStringLiteral("Codigo"), QStringLiteral("Titulo"), QStringLiteral("Duracion"),
        QStringLiteral("Archivo"), QStringLiteral("Estado")});
    canciones_->setRootIsDecorated(false);
    canciones_->setAlternatingRowColors(true);
    canciones_->setUniformRowHeights(true);
    canciones_->setTextElideMode(Qt::ElideMiddle);
    // Title and file share the spare width: a path cut to its ends says little.
    canciones_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    canciones_->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    canciones_->header()->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    canciones_->header()->setStretchLastSection(false);
    canciones_->setSortingEnabled(true);
    // The starting order is by code; a click on a header changes it, and mostrar_canciones keeps
    // the operator's choice.
    canciones_->sortByColumn(0, Qt::AscendingOrder);
    columna_lista->addWidget(canciones_);
    izquierda->addWidget(lista);
    izquierda->setStretchFactor(0, 1);
    izquierda->setStretchFactor(1, 1);
    auto* con_log = new QVBoxLayout;
    con_log->addWidget(izquierda, 1);
    con_log->addWidget(ventana_.log_widget());
    fila->addLayout(con_log, 3);
    // Creates the scan buttons that the selection handler below dereferences, so it has to run
    // before the tree can change its selection.
    fila->addWidget(columna_de_botones());

    volcado_.setSingleShot(true);
    volcado_.setInterval(VOLCADO_MS);
    connect(&volcado_, &QTimer::timeout, this, &PestanaBiblioteca::volcar_progreso);
    // A search covers the library regardless of the tree, so while the box holds text a new
    // selection leaves the found songs in place. The scan button needs both a selection and no
    // running scan.
    connect(arbol_, &QTreeWidget::itemSelectionChanged, this, [this] {
        escanear_seleccion_->setEnabled(!escaneo_en_curso() && !arbol_->selectedItems().isEmpty());
        if (busqueda_->text().trimmed().isEmpty())
            mostrar_canciones();
    });
    // One search once the operator stops typing, not one per key.
    espera_busqueda_.setSingleShot(true);
    espera_busqueda_.setInterval(250);
    connect(&espera_busqueda_, &QTimer::timeout, this, &PestanaBiblioteca::mostrar_canciones);
    // start() on a running timer begins its interval again. Three keys typed 100 ms apart give a
    // single search, 250 ms after the third.
    connect(busqueda_, &QLineEdit::textChanged, this, [this] { espera_busqueda_.start(); });
    connect(solo_no_encontradas_, &QCheckBox::toggled, this, &PestanaBiblioteca::mostrar_canciones);
    // Comes last because it fills widgets made above and, if the library cannot be read, writes to
    // the log.
    cargar_arbol();
}

// fin_escaneo clears trabajo_, so a pointer left here means the end of the scan has not been
// handled. The job is let go, not deleted, since its thread may still be using it; queued signals
// addressed to this tab are dropped by Qt once it is gone.
PestanaBiblioteca::~PestanaBiblioteca()
{
    // Still scanning after the close's wait: the scan finishes by itself.
    if (trabajo_)
        trabajo_->soltar();
}

QWidget* PestanaBiblioteca::columna_de_botones()
{
    using uihelpers::boton;
    auto [columna, botones] = uihelpers::columna_con_scroll(300, 380);

    auto [generos, g] = uihelpers::grupo(QStringLiteral("Generos"));
    g->addWidget(boton(
        QStringLiteral("Crear genero"), [this] { crear_genero(); }, true));
    g->addWidget(boton(QStringLiteral("Renombrar genero"), [this] { renombrar_genero(); }));
    g->addWidget(boton(QStringLiteral("Subir en el orden"), [this] { mover_genero(-1); }));
    g->addWidget(boton(QStringLiteral("Bajar en el orden"), [this] { mover_genero(+1); }));
    g->addWidget(boton(
        QStringLiteral("Eliminar genero"), [this] { eliminar_genero(); }, false, true));
    botones->addWidget(generos);

    auto [artistas, a] = uihelpers::grupo(QStringLiteral("Artistas (carpetas)"));
    a->addWidget(boton(
        QStringLiteral("Agregar UNA carpeta al genero"), [this] { agregar_carpeta(); }, true));
    a->addWidget(boton(QStringLiteral("Agregar TODAS las subcarpetas"), [this] { agregar_subcarpetas(); }));
    a->addWidget(boton(QStringLiteral("Renombrar artista"), [this] { renombrar_artista(); }));
    a->addWidget(boton(QStringLiteral("Mover a otro genero"), [this] { mover_artista(); }));
    a->addWidget(boton(
        QStringLiteral("Quitar artista"), [this] { quitar_artista(); }, false, true));
    botones->addWidget(artistas);

    auto [escaneo, e] = uihelpers::grupo(QStringLiteral("Escaneo"));
    incluir_video_ = new QCheckBox(QStringLiteral("Incluir video"));
    incluir_video_->setToolTip(QStringLiteral("Incluye MP4, AVI, MKV y demas videoclips al escanear (videotocalia)"));
    // Set before the toggled handler is connected, so showing the stored value does not write it
    // back.
    incluir_video_->setChecked(get_config().get_bool(INCLUIR_VIDEO));
    uihelpers::ligar_ajuste(incluir_video_, INCLUIR_VIDEO);
    // Stored at once as the default for next time; a scan reads the box itself when it starts.
    connect(incluir_video_, &QCheckBox::toggled, this, [](bool si) { get_config().set(INCLUIR_VIDEO, si); });
    e->addWidget(incluir_video_);
    escanear_seleccion_ = boton(QStringLiteral("Escanear seleccion"), [this] { escanear_seleccion(); });
    e->addWidget(escanear_seleccion_);
    escanear_todo_ = boton(
        QStringLiteral("Escanear TODA la biblioteca"), [this] { escanear(library::Alcance::todo); }, true);
    e->addWidget(escanear_todo_);
    e->addWidget(boton(QStringLiteral("Imprimir listado..."), [this] { imprimir_listado(ventana_); }));
    e->addWidget(boton(
        QStringLiteral("Borrar canciones no encontradas"), [this] { borrar_no_encontradas(); }, false, true));
    e->addWidget(boton(
        QStringLiteral("Renumerar todos los codigos"), [this] { renumerar(); }, false, true));
    botones->addWidget(escaneo);
    botones->addStretch(1);
    return columna;
}

// ---------------------------------------------------------------- tree

namespace {

// A song row that sorts its duration by seconds and its code by number. The
// keys are kept at hand: a sort of thousands of rows compares them tens of
// thousands of times.
class FilaCancion : public QTreeWidgetItem {
public:
    // One row of the song list. The file column shows `ruta`, already in native form, with the
    // full path as tooltip because the column elides it.
    FilaCancion(const Song& c, const QString& ruta)
        : QTreeWidgetItem(QStringList{
              c.code, c.title, c.duration_str(), ruta, c.missing ? QStringLiteral("no encontrada") : QString()})
        , duracion_(c.duration)
    {
        setToolTip(3, ruta);
        // Needed here although setData also calls it: while the base constructor fills in the
        // texts, virtual calls do not reach this class yet.
        numerar();
    }
    // Keeps the cached number in step with the code's text. The base runs first, so that numerar
    // reads the new value; both roles are tested because QTreeWidgetItem keeps display and edit
    // data as one.
    void setData(int columna, int rol, const QVariant& valor) override
    {
        QTreeWidgetItem::setData(columna, rol, valor);
        if (columna == 0 && (rol == Qt::DisplayRole || rol == Qt::EditRole))
            numerar();
    }
    // The cast relies on mostrar_canciones filling this list with FilaCancion rows and nothing
    // else. A row of another class added there would make it undefined behaviour.
    bool operator<(const QTreeWidgetItem& otra) const override
    {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        const auto& o = static_cast<const FilaCancion&>(otra);
        if (c == 2)
            return duracion_ < o.duracion_;
        // Codes by their number: 1000 before 10000 before 1001 as text.
        if (c == 0 && es_numero_ && o.es_numero_ && numero_ != o.numero_)
            return numero_ < o.numero_;
        return QTreeWidgetItem::operator<(otra);
    }

private:
    // A code that is not a whole number, an empty one included, leaves es_numero_ false, and the
    // row is then compared as text.
    void numerar() { numero_ = text(0).toLongLong(&es_numero_); }

    double duracion_;
    bool es_numero_ = false;
    qlonglong numero_ = 0;
};

}  // namespace

// Refills the song list from the search text if there is any, otherwise from the selected genre or
// artist. With neither, the list ends up empty.
void PestanaBiblioteca::mostrar_canciones()
{
    // A search still waiting for its pause is covered by this call, which may come from the check
    // box or the tree; left running, it would repeat the same query.
    espera_busqueda_.stop();
    const QString texto = busqueda_->text().trimmed();
    QList<Song> lista;
    if (!texto.isEmpty())
        lista = library::search_songs_with_missing(texto, 1000);
    else if (const std::optional<Seleccion> s = seleccion_actual())
        lista = library::list_songs_with_missing(s->first == GENERO, s->second);
    // The filter works on the rows already fetched, so it narrows a search and a tree selection
    // alike.
    const bool solo_faltantes = solo_no_encontradas_->isChecked();
    QList<QTreeWidgetItem*> filas;
    filas.reserve(lista.size());
    for (const Song& c : lista) {
        if (solo_faltantes && !c.missing)
            continue;
        filas << new FilaCancion(c, QDir::toNativeSeparators(c.path));
    }
    // Filled unsorted in one batch, sorted once.
    canciones_->setSortingEnabled(false);
    canciones_->clear();
    canciones_->addTopLevelItems(filas);
    // Switching sorting back on sorts at once by the column and direction the header shows, so a
    // refill keeps the operator's order.
    canciones_->setSortingEnabled(true);
}

// VentanaAdmin calls this when the tab comes to the front or the window is shown, so changes made
// elsewhere appear in the tree.
void PestanaBiblioteca::recargar()
{
    PestanaAdmin::recargar();
    cargar_arbol();
}

void PestanaBiblioteca::detener_trabajos()
{
    // Closing waits only this long. A scan that takes longer keeps running, and the destructor
    // lets go of it if it is still unfinished then.
    esperar_escaneo(VentanaAdmin::ESPERA_ESCANEO_MS);
}

// Rebuilds the tree from the library, keeping the selection if its item still exists. The column
// widths wanted by names and folders are measured in the same pass for ajustar_carpetas.
void PestanaBiblioteca::cargar_arbol()
{
    // Read before clear(), which takes the selection away along with the items.
    const std::optional<Seleccion> antes = seleccion_actual();
    QList<QTreeWidgetItem*> generos;
    const QFontMetrics medida = arbol_->fontMetrics();
    int ancho = 0;
    int nombres = 0;
    // The new items are built apart from the tree, so when a read fails the operator keeps the old
    // tree and gets a line in the log.
    try {
        for (const Genre& g : library::list_genres(false)) {
            QTreeWidgetItem* gi = item_de(GENERO, g.id, {g.name, g.code, QString::number(g.song_count), QString()});
            nombres = std::max(nombres, medida.horizontalAdvance(g.name));
            for (const Artist& a : library::list_artists(g.id, false)) {
                QTreeWidgetItem* ai =
                    item_de(ARTISTA, a.id, {a.name, QString(), QString::number(a.song_count), a.folder});
                ai->setToolTip(COL_CARPETA, a.folder);
                ancho = std::max(ancho, medida.horizontalAdvance(a.folder));
                // Artists sit one level below their genre, so their names need one indentation
                // more. The indentation both levels share is added after the loop.
                nombres = std::max(nombres, arbol_->indentation() + medida.horizontalAdvance(a.name));
                gi->addChild(ai);
            }
            generos << gi;
        }
    } catch (const std::exception& e) {
        qDeleteAll(generos);
        ventana_.registrar_linea(QStringLiteral("No se pudo leer la biblioteca: %1").arg(texto_del_fallo(e)));
        return;
    }
    ancho_carpetas_ = ancho + px(24);
    ancho_nombres_ = nombres + arbol_->indentation() + px(24);
    // Clearing, filling, expanding and reselecting would each repaint; with updates off the
    // operator sees a single change and no flicker.
    arbol_->setUpdatesEnabled(false);
    arbol_->clear();
    arbol_->addTopLevelItems(generos);
    for (QTreeWidgetItem* gi : generos)
        gi->setExpanded(true);
    // Reselecting emits itemSelectionChanged, whose handler fills the song list again when no
    // search is active.
    if (antes)
        restaurar_seleccion(*antes);
    ajustar_carpetas();
    arbol_->setUpdatesEnabled(true);
}

// Sets the folder column to what it wants or to what is left, whichever is less, but at least
// px(80). With a viewport of 800, names needing 300 and the two middle columns taking 60 and 80,
// 360 is left: a wish of 500 gets 360, one of 200 gets 200. If names needed 600 they would count
// as 400, leaving 260. The name column stretches over the remainder.
void PestanaBiblioteca::ajustar_carpetas()
{
    // Names keep what they need, up to half of the width.
    const QHeaderView* h = arbol_->header();
    const int ancho = arbol_->viewport()->width();
    const int tope =
        ancho - std::min(ancho_nombres_, ancho / 2) - h->sectionSize(COL_CODIGO) - h->sectionSize(COL_CANCIONES);
    arbol_->header()->resizeSection(COL_CARPETA, std::max(px(80), std::min(ancho_carpetas_, tope)));
}

// Only reacts to the resize; the event still goes on to the viewport.
bool PestanaBiblioteca::eventFilter(QObject* objeto, QEvent* evento)
{
    if (objeto == arbol_->viewport() && evento->type() == QEvent::Resize)
        ajustar_carpetas();
    return QWidget::eventFilter(objeto, evento);
}

// The tree keeps Qt's default single selection, so the first selected item is the only one.
// Nothing is returned when none is selected.
std::optional<PestanaBiblioteca::Seleccion> PestanaBiblioteca::seleccion_actual() const
{
    const QList<QTreeWidgetItem*> sel = arbol_->selectedItems();
    if (sel.isEmpty())
        return std::nullopt;
    const QTreeWidgetItem* item = sel.first();
    return Seleccion{item->data(COL_NOMBRE, ROL_TIPO).toString(), item->data(COL_NOMBRE, ROL_ID).toLongLong()};
}

// Looks through both levels, a genre before its artists. If the item has been deleted meanwhile,
// nothing is selected.
void PestanaBiblioteca::restaurar_seleccion(const Seleccion& seleccion)
{
    for (int i = 0; i < arbol_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* gi = arbol_->topLevelItem(i);
        QTreeWidgetItem* hallado = es(gi, seleccion) ? gi : nullptr;
        for (int j = 0; !hallado && j < gi->childCount(); ++j)
            if (es(gi->child(j), seleccion))
                hallado = gi->child(j);
        if (hallado) {
            arbol_->setCurrentItem(hallado);
            arbol_->scrollToItem(hallado);
            return;
        }
    }
}

// With an artist selected the answer is that artist's genre, so folders can be added from either
// level. An artist no longer in the library counts as no selection.
std::optional<qint64> PestanaBiblioteca::genero_seleccionado() const
{
    const std::optional<Seleccion> sel = seleccion_actual();
    if (!sel)
        return std::nullopt;
    if (sel->first == GENERO)
        return sel->second;
    if (const std::optional<Artist> a = library::get_artist(sel->second))
        return a->genre_id;
    return std::nullopt;
}

// ---------------------------------------------------------------- handlers

std::optional<qint64> PestanaBiblioteca::exigir(const QString& tipo, const QString& titulo, const QString& texto)
{
    // An empty result means the operator has already been told what to select, so callers just
    // return.
    const std::optional<Seleccion> sel = seleccion_actual();
    if (sel && sel->first == tipo)
        return sel->second;
    QMessageBox::information(this, titulo, texto);
    return std::nullopt;
}

std::optional<QString> PestanaBiblioteca::pedir_nombre(const QString& titulo, const QString& actual)
{
    bool ok = false;
    const QString nombre =
        QInputDialog::getText(this, titulo, QStringLiteral("Nuevo nombre:"), QLineEdit::Normal, actual, &ok);
    // Cancelling and a blank name are treated alike. Trimming serves this test only: the name is
    // passed on as typed.
    if (!ok || nombre.trimmed().isEmpty())
        return std::nullopt;
    return nombre;
}

// True means stop: the message has been shown and the caller must return without changing
// anything.
bool PestanaBiblioteca::rechazar_si_escanea()
{
    if (!escaneo_en_curso())
        return false;
    QMessageBox::information(this, QStringLiteral("Escaneo"),
        QStringLiteral("Ya hay un escaneo en curso.\nEspera a que termine para cambiar la biblioteca."));
    return true;
}

// Runs one change to the library and tells whether it succeeded. Callers refresh the tree and the
// other tabs only on true, and values the lambda fills in are meaningful only then.
bool PestanaBiblioteca::intentar(const QString& titulo, const std::function<void()>& cambio)
{
    return uihelpers::a_salvo(this, titulo, [&] {
        // Under the scan lock, so that no scan of another process (a console
        // scan) interleaves with the change either.
        const library::BloqueoEscaneo cerrojo;
        // The lock lasts as long as this lambda. Callers ask their questions beforehand, so it is
        // not held while a dialog waits for the operator, and an exception releases it on the way
        // out.
        cambio();
    });
}

// To be called after a successful change, outside the lock. This tab's tree is renewed first, then
// the listeners of the signal.
void PestanaBiblioteca::avisar_biblioteca_cambiada()
{
    cargar_arbol();
    emit ventana_.biblioteca_cambiada();
}

// Returns those of the chosen folders that already belong to an artist of another genre, worded
// for a message. Canonical paths are compared, so a folder reached through a symbolic link or a
// path with .. is still recognised.
QStringList PestanaBiblioteca::en_otro_genero(const QStringList& carpetas, qint64 genero)
{
    QHash<QString, QString> buscadas;  // canonical path -> as chosen
    for (const QString& c : carpetas)
        buscadas.insert(QFileInfo(c).canonicalFilePath(), c);
    // canonicalFilePath() is empty for a path that does not exist. Without this line, a chosen
    // folder that is gone would match any artist whose folder is gone too.
    buscadas.remove(QString());
    QStringList halladas;
    for (const Genre& g : library::list_genres(true)) {
        // Folders already in the target genre are not reported here; they are left to the library
        // call that adds them.
        if (g.id == genero)
            continue;
        for (const Artist& a : library::list_artists(g.id, false))
            if (const auto c = buscadas.constFind(QFileInfo(a.folder).canonicalFilePath()); c != buscadas.cend())
                halladas << QStringLiteral("%1 (genero '%2')").arg(QDir::toNativeSeparators(*c), g.name);
    }
    return halladas;
}

// Picks where the folder chooser opens: the last folder used if it still exists, else the
// likeliest parent, else the home directory. With artists in /m/rock/A, /m/rock/B and /m/pop/C,
// /m/rock counts 2 and wins over /m/pop with 1.
QString PestanaBiblioteca::carpeta_de_inicio()
{
    if (const QString ultima = get_config().get(ULTIMA_CARPETA); !ultima.isEmpty() && QFileInfo(ultima).isDir())
        return ultima;
    // The first time: the folder that holds most artist folders.
    QHash<QString, int> padres;
    for (const Genre& g : library::list_genres(true))
        for (const Artist& a : library::list_artists(g.id, false))
            ++padres[QFileInfo(a.folder).absolutePath()];
    QString mejor = QDir::homePath();
    int cuantas = 0;
    // QHash has no fixed iteration order, so a tie goes to the path that sorts first and the
    // answer stays the same between runs. Parents that no longer exist are passed over.
    for (auto it = padres.cbegin(); it != padres.cend(); ++it)
        if ((it.value() > cuantas || (it.value() == cuantas && it.key() < mejor)) && QFileInfo(it.key()).isDir()) {
            mejor = it.key();
            cuantas = it.value();
        }
    return mejor;
}

// Empty when the operator cancels, and then the remembered folder stays as it was. Otherwise the
// choice is remembered at once, even if adding the folder is refused afterwards.
QString PestanaBiblioteca::pedir_carpeta(const QString& titulo)
{
    const QString carpeta = uihelpers::elegir_carpeta(this, titulo, carpeta_de_inicio());
    if (!carpeta.isEmpty()) {
        try {
            get_config().set(ULTIMA_CARPETA, carpeta);
        } catch (const DatabaseError&) {
            // Only where the next chooser opens: the folder is still added.
        }
    }
    return carpeta;
}

void PestanaBiblioteca::crear_genero()
{
    if (rechazar_si_escanea())
        return;
    bool ok = false;
    const QString nombre = QInputDialog::getText(
        this, QStringLiteral("Nuevo genero"), QStringLiteral("Nombre del genero:"), QLineEdit::Normal, QString(), &ok);
    if (!ok || nombre.trimmed().isEmpty())
        return;
    // Filled inside the lambda, because the log line below needs the name and code the library
    // gave the genre.
    Genre g;
    if (!intentar(QStringLiteral("No se pudo crear"), [&] { g = library::create_genre(nombre); }))
        return;
    avisar_biblioteca_cambiada();
    ventana_.registrar_linea(QStringLiteral("Genero '%1' creado con el codigo %2").arg(g.name, g.code));
}

void PestanaBiblioteca::renombrar_genero()
{
    const std::optional<qint64> id =
        exigir(GENERO, QStringLiteral("Renombrar"), QStringLiteral("Selecciona un genero."));
    // The order of the tests gives the operator one message at most: with no genre selected, the
    // scan is not mentioned.
    if (!id || rechazar_si_escanea())
        return;
    // Read only to offer the present name; if the genre is gone, the box opens empty.
    const std::optional<Genre> g = library::get_genre(*id);
    const std::optional<QString> nombre = pedir_nombre(QStringLiteral("Renombrar genero"), g ? g->name : QString());
    if (nombre && intentar(QStringLiteral("No se pudo renombrar"), [&] { library::rename_genre(*id, *nombre); }))
        avisar_biblioteca_cambiada();
}

// The buttons pass -1 for up and +1 for down. With an artist or nothing selected it does nothing,
// without a message.
void PestanaBiblioteca::mover_genero(int delta)
{
    const std::optional<Seleccion> sel = seleccion_actual();
    if (!sel || sel->first != GENERO)
        return;
    if (rechazar_si_escanea())
        return;
    if (intentar(QStringLiteral("No se pudo mover"), [&] { library::move_genre(sel->second, delta); }))
        avisar_biblioteca_cambiada();
}

void PestanaBiblioteca::eliminar_genero()
{
    const std::optional<qint64> id =
        exigir(GENERO, QStringLiteral("Eliminar"), QStringLiteral("Selecciona un genero."));
    if (!id || rechazar_si_escanea())
        return;
    const std::optional<Genre> g = library::get_genre(*id);
    // The genre vanished after the tree was loaded, so the tree is out of date: reload it instead
    // of asking about nothing.
    if (!g)
        return cargar_arbol();
    if (!preguntar(this, QStringLiteral("Eliminar genero"),
            QStringLiteral("Se eliminara '%1' con todos sus artistas y canciones de la base de datos.\n\n"
                           "Los archivos del disco NO se borran.\n\n"
                           "Los codigos de esas canciones se pierden. Continuar?")
                .arg(g->name)))
        return;
    if (!intentar(QStringLiteral("No se pudo eliminar"), [&] { library::delete_genre(g->id); }))
        return;
    avisar_biblioteca_cambiada();
    ventana_.registrar_linea(QStringLiteral("Genero '%1' eliminado").arg(g->name));
    // Background music drawn from a genre that is gone would stay silent.
    if (Engine::generos_ambientales(get_config().get(AMBIENTAL_GENEROS)).contains(g->id)) {
        // The whole setting is emptied, not just this id taken out. With genres 2 and 5 stored,
        // deleting 5 drops 2 as well, and the log line tells the operator so.
        get_config().set(AMBIENTAL_GENEROS, QString());
        ventana_.registrar_linea(QStringLiteral("La musica ambiental vuelve a sonar de todos los generos"));
    }
}

// Adds one folder as an artist of the selected genre, or of the selected artist's genre. It does
// not scan, unlike agregar_subcarpetas; the log line reminds the operator to.
void PestanaBiblioteca::agregar_carpeta()
{
    const std::optional<qint64> genero = genero_seleccionado();
    if (!genero) {
        QMessageBox::information(
            this, QStringLiteral("Agregar carpeta"), QStringLiteral("Selecciona primero el genero al que pertenece."));
        return;
    }
    if (rechazar_si_escanea())
        return;
    const QString carpeta = pedir_carpeta(QStringLiteral("Carpeta del artista"));
    if (carpeta.isEmpty())
        return;
    // Tested before any write, so the message can name the artist's present genre.
    if (const QStringList ya = en_otro_genero({carpeta}, *genero); !ya.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("No se pudo agregar"),
            QStringLiteral("La carpeta ya es un artista de otro genero: %1").arg(ya.constFirst()));
        return;
    }
    Artist a;
    if (!intentar(QStringLiteral("No se pudo agregar"), [&] { a = library::add_artist_folder(*genero, carpeta); }))
        return;
    avisar_biblioteca_cambiada();
    ventana_.registrar_linea(QStringLiteral("Artista '%1' agregado. Falta escanear la carpeta.").arg(a.name));
}

void PestanaBiblioteca::agregar_subcarpetas()
{
    const std::optional<qint64> genero = genero_seleccionado();
    if (!genero) {
        QMessageBox::information(this, QStringLiteral("Agregar carpetas"),
            QStringLiteral("Selecciona primero el genero al que pertenecen."));
        return;
    }
    if (rechazar_si_escanea())
        return;
    const QString padre = pedir_carpeta(QStringLiteral("Carpeta que contiene una subcarpeta por artista"));
    if (padre.isEmpty())
        return;
    // This list serves only the check that follows; the library call below is given the parent and
    // finds the subfolders itself.
    QStringList subcarpetas;
    for (const QFileInfo& sub : QDir(padre).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        subcarpetas << sub.filePath();
    // One folder that belongs to another genre stops the whole batch, and the message lists each
    // such folder so that they can be dealt with together.
    if (const QStringList ya = en_otro_genero(subcarpetas, *genero); !ya.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("No se pudo agregar"),
            QStringLiteral("Estas carpetas ya son artistas de otro genero:\n%1").arg(ya.join(QLatin1Char('\n'))));
        return;
    }
    QList<Artist> nuevos;
    if (!intentar(QStringLiteral("No se pudo agregar"),
            [&] { nuevos = library::add_artist_folders_from_parent(*genero, padre); }))
        return;
    avisar_biblioteca_cambiada();
    const QString linea =
        uihelpers::cantidad(nuevos.size(), QStringLiteral("artista agregado"), QStringLiteral("artistas agregados")) +
        QStringLiteral(" desde ") + padre;
    // With nothing added there is nothing new to scan, so the log is left uncleared and just gets
    // the line.
    if (nuevos.isEmpty()) {
        ventana_.registrar_linea(linea);
        return;
    }
    // The scan starts by clearing the log: the line goes after its first one.
    escanear(library::Alcance::genero, *genero);
    ventana_.registrar_linea(linea);
}

void PestanaBiblioteca::renombrar_artista()
{
    const std::optional<qint64> id =
        exigir(ARTISTA, QStringLiteral("Renombrar"), QStringLiteral("Selecciona un artista."));
    if (!id || rechazar_si_escanea())
        return;
    const std::optional<Artist> a = library::get_artist(*id);
    const std::optional<QString> nombre = pedir_nombre(QStringLiteral("Renombrar artista"), a ? a->name : QString());
    if (nombre && intentar(QStringLiteral("No se pudo renombrar"), [&] { library::rename_artist(*id, *nombre); }))
        avisar_biblioteca_cambiada();
}

void PestanaBiblioteca::mover_artista()
{
    const std::optional<qint64> id = exigir(ARTISTA, QStringLiteral("Mover"), QStringLiteral("Selecciona un artista."));
    if (!id || rechazar_si_escanea())
        return;
    // The options are built from this list in the same order, so the position of the chosen text
    // is also the position of its genre.
    const QList<Genre> generos = library::list_genres(false);
    QStringList opciones;
    for (const Genre& g : generos)
        opciones << QStringLiteral("%1 - %2").arg(g.code, g.name);
    bool ok = false;
    const QString elegido = QInputDialog::getItem(
        this, QStringLiteral("Mover artista"), QStringLiteral("Genero destino:"), opciones, 0, false, &ok);
    const qsizetype i = opciones.indexOf(elegido);
    if (!ok || i < 0)
        return;
    const Genre& destino = generos.at(i);
    // Does not use intentar, because a constraint failure gets a message of its own here. It
    // therefore takes the scan lock itself, and the DatabaseError handler has to stand before the
    // general one.
    try {
        const library::BloqueoEscaneo cerrojo;
        library::move_artist(*id, destino.id);
    } catch (const DatabaseError& e) {
        // The only refusal the database has here: the genre has that folder.
        QMessageBox::warning(this, QStringLiteral("No se pudo mover"),
            e.is_constraint() ? QStringLiteral("El genero '%1' ya tiene esa carpeta como artista.").arg(destino.name)
                              : texto_del_fallo(e));
        return;
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("No se pudo mover"), texto_del_fallo(e));
        return;
    }
    avisar_biblioteca_cambiada();
}

void PestanaBiblioteca::quitar_artista()
{
    const std::optional<qint64> id =
        exigir(ARTISTA, QStringLiteral("Quitar"), QStringLiteral("Selecciona un artista."));
    if (!id || rechazar_si_escanea())
        return;
    const std::optional<Artist> a = library::get_artist(*id);
    // As with genres, a missing artist means the tree is out of date, so it is reloaded.
    if (!a)
        return cargar_arbol();
    if (!preguntar(this, QStringLiteral("Quitar artista"),
            QStringLiteral("Se quitara '%1' y sus canciones de la tocalia.\n"
                           "Los archivos del disco NO se borran. Continuar?")
                .arg(a->name)))
        return;
    if (intentar(QStringLiteral("No se pudo quitar"), [&] { library::delete_artist(a->id); }))
        avisar_biblioteca_cambiada();
}

// The stored kind becomes the scan's scope and the id says which genre or artist; without a
// selection nothing happens.
void PestanaBiblioteca::escanear_seleccion()
{
    if (const std::optional<Seleccion> sel = seleccion_actual())
        escanear(library::alcance_de_texto(sel->first), sel->second);
}

void PestanaBiblioteca::borrar_no_encontradas()
{
    if (rechazar_si_escanea())
        return;
    if (!preguntar(this, QStringLiteral("Borrar no encontradas"),
            QStringLiteral("Se borraran de la base las canciones marcadas como no encontradas.\n"
                           "Si el disco solo estaba desconectado, cancela y vuelve a escanear.")))
        return;
    // Set by the lambda and read only if the purge succeeded.
    int n = 0;
    if (!intentar(QStringLiteral("No se pudo borrar"), [&] { n = library::purge_missing(); }))
        return;
    ventana_.registrar_linea(uihelpers::cantidad(n, QStringLiteral("cancion no encontrada fue borrada"),
        QStringLiteral("canciones no encontradas fueron borradas")));
    avisar_biblioteca_cambiada();
}

void PestanaBiblioteca::renumerar()
{
    if (rechazar_si_escanea())
        return;
    if (!preguntar(this, QStringLiteral("Renumerar codigos"),
            QStringLiteral("Se reasignaran codigos correlativos a TODAS las canciones.\n\n"
                           "Los listados impresos que entregas a los clientes dejaran de servir.\n"
                           "Continuar?")))
        return;
    int n = 0;
    if (!intentar(QStringLiteral("No se pudo renumerar"), [&] {
            // Read inside the guarded lambda, so an exception from the settings is reported like a
            // failure of the renumbering itself.
            const Config& c = get_config();
            n = library::renumber_all(
                c.get_int(QStringLiteral("codigo_inicial")), c.get_int(QStringLiteral("largo_codigo")));
        }))
        return;
    ventana_.registrar_linea(
        uihelpers::cantidad(n, QStringLiteral("cancion renumerada"), QStringLiteral("canciones renumeradas")));
    avisar_biblioteca_cambiada();
}

// ---------------------------------------------------------------- scanning

void PestanaBiblioteca::escanear(library::Alcance ambito, qint64 id)
{
    // One job at a time: trabajo_ stays set until fin_escaneo has run, and a second job would
    // overwrite the pointer to the first.
    if (trabajo_) {
        QMessageBox::information(this, QStringLiteral("Escaneo"), QStringLiteral("Ya hay un escaneo en curso."));
        return;
    }
    ventana_.log_widget()->clear();
    ventana_.registrar_linea(QStringLiteral("Escaneando el repositorio local..."));
    // Both buttons stay off until fin_escaneo; the selection handler respects the running scan
    // too.
    escanear_seleccion_->setEnabled(false);
    escanear_todo_->setEnabled(false);

    // Created without a parent. fin_escaneo deletes it, or the destructor lets go of it if the tab
    // goes first.
    trabajo_ = new library::TrabajoEscaneo(ambito, id, incluir_video_->isChecked());
    // Queued, so the slots run on the GUI thread, where they may touch widgets. It matters most
    // for fin_escaneo, which waits for the job's thread and deletes the sender: called directly
    // from that thread it would wait for itself. Both connections are made before the start, so no
    // signal is missed.
    connect(trabajo_, &library::TrabajoEscaneo::progreso, this, &PestanaBiblioteca::al_progresar, Qt::QueuedConnection);
    connect(trabajo_, &library::TrabajoEscaneo::terminado, this, &PestanaBiblioteca::fin_escaneo, Qt::QueuedConnection);
    trabajo_->arrancar(QStringLiteral("escaneo"));
}

void PestanaBiblioteca::al_progresar(const QString& texto)
{
    // Thousands of lines may wait in one turn of the event loop; appending
    // them one by one would stall the window (and the music's timers).
    pendientes_ << texto;
    // Started only when idle, unlike the search timer. Restarting it for each line would put the
    // output off for as long as lines kept arriving.
    if (!volcado_.isActive())
        volcado_.start();
}

// Writes the waiting lines as one text: three lines become a single append with two line breaks.
void PestanaBiblioteca::volcar_progreso()
{
    // fin_escaneo calls this directly, so the timer may still be running with nothing left to
    // write.
    volcado_.stop();
    // Joining an empty list would add a blank line to the log.
    if (pendientes_.isEmpty())
        return;
    ventana_.registrar_linea(pendientes_.join(QLatin1Char('\n')));
    pendientes_.clear();
}

void PestanaBiblioteca::fin_escaneo(const library::ScanResult& resultado)
{
    // The last lines may still be waiting for the timer; written now, they come before the
    // summary.
    volcar_progreso();
    if (trabajo_) {
        trabajo_->esperar(-1);  // its thread ends right after this signal
        delete trabajo_;
        // Cleared before the refresh at the end, so that a new scan is accepted again and nothing
        // reaches the deleted job.
        trabajo_ = nullptr;
    }
    escanear_seleccion_->setEnabled(true);
    escanear_todo_->setEnabled(true);
    ventana_.registrar_linea(QStringLiteral("--- %1 ---").arg(resultado.resumen()));
    // Errors beyond MAX_ERRORES_EN_LOG are left out, so a bad disk cannot flood the log.
    for (qsizetype i = 0; i < resultado.errores.size() && i < MAX_ERRORES_EN_LOG; ++i)
        ventana_.registrar_linea(QStringLiteral("  ! ") + resultado.errores.at(i));
    avisar_biblioteca_cambiada();
}

// Only waits and frees nothing: the job is released when its queued end signal reaches
// fin_escaneo, or by the destructor. Without a scan it returns at once.
void PestanaBiblioteca::esperar_escaneo(int ms)
{
    if (trabajo_)
        trabajo_->esperar(ms);
}

}  // namespace tocalia::ui
