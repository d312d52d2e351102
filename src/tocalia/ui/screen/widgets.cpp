/*
 * Builds and paints the list, panels and notices of the customer window, taking colours, fonts and
 * sizes from the theme. ListaPaginada holds the elements and fills a QListWidget with one textless
 * item per row of the current page, each carrying an index into the elements. DelegadoFila paints
 * a row from that index, with places and fonts measured on a real FilaLista. Changes of elements,
 * page or page size therefore rebuild the items through pintar, while a change of marks just
 * repaints. The panels take their data through setters and refill or recreate their labels.
 */
#include "tocalia/ui/screen/widgets.h"

#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QSizePolicy>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace tocalia::ui {

using theme::fuente;
using theme::p;
using theme::px;

namespace {

// Ends in a semicolon so that callers can append further declarations directly.
const QString MONO = QStringLiteral("font-family: \"Consolas\", \"DejaVu Sans Mono\", monospace;");

// Titles and names come from the files' tags: shown as plain text, so a tag
// holding markup can neither restyle the screen nor load images from disk.
QLabel* texto_plano(QWidget* parent, const QString& texto = {})
{
    auto* label = new QLabel(parent);
    // Set before the text, so the label never gets the chance to detect markup in it.
    label->setTextFormat(Qt::PlainText);
    label->setText(texto);
    return label;
}

QLabel* etiqueta(const QString& texto, const QString& estilo, QWidget* parent = nullptr)
{
    QLabel* label = texto_plano(parent, texto);
    label->setStyleSheet(estilo);
    return label;
}

// What a list item adds to its row: the style sheet's outer margins above
// and below (4 each) and two 1-pixel borders.
int margenes_de_item()
{
    // Must follow the style sheet's item margins and border. Where px(8) is 8 this gives 10, so a
    // tall row of 62 takes up 72.
    return px(8) + 2;
}

// A label that is cut at its container's edge instead of widening it.
void sin_ancho_propio(QLabel* label)
{
    // The layout disregards the text's width as a hint, so a long title cannot push the window
    // wider. The vertical policy is kept.
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
}

// Turns a frame into a panel; returns the heading label (null without title).
QLabel* preparar_panel(QFrame* marco, QVBoxLayout* layout, const QString& titulo)
{
    marco->setObjectName(QStringLiteral("panel"));
    layout->setContentsMargins(px(16), px(12), px(16), px(14));
    layout->setSpacing(px(8));
    // The margins are already set by now, so a panel without a title still gets them. Callers that
    // keep the returned label must pass a title, as PanelCola does, because it uses the pointer
    // unchecked.
    if (titulo.isEmpty())
        return nullptr;
    auto* seccion = new QLabel(titulo, marco);
    seccion->setObjectName(QStringLiteral("seccion"));
    layout->addWidget(seccion);
    return seccion;
}

}  // namespace

namespace widgets {

// The frame belongs to `parent`, and without one to the caller. The layout belongs to the frame,
// so deleting the frame releases both.
Panel panel(const QString& titulo, QWidget* parent)
{
    Panel resultado;
    resultado.marco = new QFrame(parent);
    resultado.layout = new QVBoxLayout(resultado.marco);
    preparar_panel(resultado.marco, resultado.layout, titulo);
    return resultado;
}

}  // namespace widgets

namespace {

// Where a FilaLista puts its pieces and how they look, read from a laid-out
// row of each height: the style sheet's fonts and colours, the layout's
// places. The delegate draws from it what the row widget would show.
struct Molde {
    int alto = 0;
    QFont codigo, titulo, subtitulo, derecha;
    QColor texto, tenue;
    QRect r_codigo, r_titulo, r_subtitulo, r_derecha;  // from the row's top left
    int margen = 0;  // the row's right margin
    int espacio = 0;  // between the row's pieces
};

// Builds a throwaway row that is never shown, lays it out 1000 pixels wide and reads off its
// fonts, colours and places. The painted rows thus follow FilaLista and the style sheet without
// repeating their numbers.
Molde medir_fila(bool con_subtitulo)
{
    // The sample texts are not empty because FilaLista creates no label for an empty subtitle or
    // right column, and the indexes below count on those labels.
    FilaLista fila(QStringLiteral("0"), QStringLiteral("T"), con_subtitulo ? QStringLiteral("S") : QString(),
        QStringLiteral("0:00"));
    // The labels come in the order FilaLista creates them: code, title, subtitle if there is one,
    // right column. The reads by position depend on it.
    const QList<QLabel*> l = fila.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : l)
        label->ensurePolished();
    Molde m;
    m.alto = fila.minimumHeight();
    // No show event will lay out this row, so its layout is given a size by hand.
    fila.layout()->setGeometry(QRect(0, 0, 1000, m.alto));
    QLabel* der = l.back();
    m.codigo = l[0]->font();
    m.titulo = l[1]->font();
    m.derecha = der->font();
    m.texto = l[1]->palette().color(QPalette::WindowText);
    m.tenue = der->palette().color(QPalette::WindowText);
    m.r_codigo = l[0]->geometry();
    m.r_titulo = l[1]->geometry();
    m.r_derecha = der->geometry();
    if (con_subtitulo) {
        m.subtitulo = l[2]->font();
        m.r_subtitulo = l[2]->geometry();
    }
    // QRect::right() is the last pixel inside, hence the extra 1. A right column ending at pixel
    // 985 of 1000 leaves 1000 - 985 - 1 = 14.
    m.margen = 1000 - m.r_derecha.right() - 1;
    m.espacio = m.r_derecha.left() - m.r_titulo.right() - 1;
    return m;
}

// How much a dimmed row keeps of its texts.
constexpr double OPACIDAD_TENUE = 0.42;

class DelegadoFila : public QStyledItemDelegate {
public:
    // Keeps a reference to the caller's list, not a copy, so later changes to the elements show at
    // the next paint. The list must outlive any painting.
    DelegadoFila(const QList<Elemento>& elementos, QObject* parent)
        : QStyledItemDelegate(parent)
        , elementos_(elementos)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The item's frame as the style sheet draws it (the item has no text).
        QStyledItemDelegate::paint(painter, option, index);
        // An index that no longer fits the elements leaves the item with its frame and no text.
        const int i = index.data(ListaPaginada::ROL_ELEMENTO).toInt();
        if (i < 0 || i >= elementos_.size())
            return;
        const Elemento& e = elementos_[i];
        // The same test on the subtitle gives the item its height in pintar; the two must agree,
        // or the tall layout would be drawn in a low row.
        const Molde& m = molde(!e.subtitulo.isEmpty());

        // Where the view put a row widget: the item's contents inside the
        // style sheet's margins and border.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.showDecorationSelected = true;
        const QWidget* vista = opt.widget;
        const QStyle* estilo = vista ? vista->style() : QApplication::style();
        const QRect fila = estilo->subElementRect(QStyle::SE_ItemViewItemText, &opt, vista);
        const QPoint origen = fila.topLeft();

        painter->save();
        if (!e.marca.isEmpty())
            painter->setOpacity(OPACIDAD_TENUE);
        // Each piece is clipped to its own rectangle. A piece squeezed to no width, by a wide tag
        // for instance, is skipped instead of being drawn backwards.
        const auto texto = [&](const QRect& r, const QFont& f, const QColor& c, int alineacion, const QString& t) {
            if (t.isEmpty() || r.width() <= 0)
                return;
            // A label cuts its text at its own edge.
            painter->setClipRect(r);
            painter->setFont(f);
            painter->setPen(c);
            painter->drawText(r, alineacion, t);
        };
        const QColor color_codigo(e.color.isEmpty() ? p().acento : e.color);
        texto(m.r_codigo.translated(origen), m.codigo, color_codigo, Qt::AlignLeft | Qt::AlignVCenter, e.codigo);

        // The row is filled from the right and `derecha` moves left with each piece. In a row 1000
        // wide with margin and spacing of 14 it starts at 986; a 40-pixel duration begins at 946
        // and leaves 932 for whatever comes next.
        int derecha = fila.right() + 1 - m.margen;  // where the centre column may end
        if (!e.derecha.isEmpty()) {
            // The width is measured on the actual text, since the mould's sample is just "0:00".
            // The vertical place is the mould's.
            const int ancho = QFontMetrics(m.derecha).boundingRect(0, 0, 2000, 2000, 0, e.derecha).width();
            const QRect r(derecha - ancho, fila.top() + m.r_derecha.top(), ancho, m.r_derecha.height());
            texto(r, m.derecha, m.tenue, Qt::AlignRight | Qt::AlignVCenter, e.derecha);
            derecha = r.left() - m.espacio;
        }
        if (!e.marca.isEmpty()) {
            // The tag stands out at full opacity on a dimmed row. Clipping is switched off because
            // the last text drawn left its own rectangle set, which would cut the tag away.
            painter->setOpacity(1.0);
            painter->setClipping(false);
            derecha = pintar_marca(*painter, m.titulo, e.marca, derecha, fila) - m.espacio;
            // Title and subtitle are drawn after the tag, so the dimming has to be put back for
            // them.
            painter->setOpacity(OPACIDAD_TENUE);
        }
        const int izquierda = fila.left() + m.r_titulo.left();
        const auto centro = [&](const QRect& r) {
            // The mould gives just the vertical place; the width is what the right-hand pieces
            // left free. If the column starts at 116 and `derecha` is 838, the title gets 722
            // pixels.
            return QRect(izquierda, fila.top() + r.top(), derecha - izquierda, r.height());
        };
        texto(centro(m.r_titulo), m.titulo, m.texto, Qt::AlignLeft | Qt::AlignVCenter, e.titulo);
        // A low row's mould has no subtitle rectangle, which does no harm: its subtitle is empty
        // and the helper returns at once.
        texto(centro(m.r_subtitulo), m.subtitulo, m.tenue, Qt::AlignLeft | Qt::AlignVCenter, e.subtitulo);
        painter->restore();
    }

private:
    // A small framed tag ending at `hasta`, centred on the row; returns its left.
    static int pintar_marca(QPainter& painter, QFont f, const QString& marca, int hasta, const QRect& fila)
    {
        // The font arrives by value, so these changes do not reach the mould's title font.
        f.setPixelSize(px(12));
        f.setWeight(QFont::Bold);
        const QFontMetrics fm(f);
        // The text's own width plus px(8) of padding on each side.
        const int ancho = fm.horizontalAdvance(marca) + 2 * px(8);
        const int alto = fm.height() + px(6);
        const QRect r(hasta - ancho, fila.center().y() - alto / 2, ancho, alto);
        const QColor color(p().marca);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        // Moving the outline in by half a pixel centres the 1-pixel pen on whole pixels; on the
        // raw edges, antialiasing would smear it over two.
        painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), px(6), px(6));
        painter.setFont(f);
        painter.drawText(r, Qt::AlignCenter, marca);
        return r.left();
    }

    // The two row heights' moulds, measured again when theme or scale change.
    const Molde& molde(bool con_subtitulo) const
    {
        // Theme name and scale together form the cache key. It starts empty, so the first paint
        // measures both moulds; later paints reuse them until either part changes.
        const QString clave = p().nombre + QLatin1Char('@') + QString::number(theme::escala());
        if (clave != clave_) {
            moldes_[0] = medir_fila(false);
            moldes_[1] = medir_fila(true);
            clave_ = clave;
        }
        return moldes_[con_subtitulo ? 1 : 0];
    }

    const QList<Elemento>& elementos_;
    // Mutable because paint is const and yet has to fill the cache the first time.
    mutable QString clave_;
    mutable std::array<Molde, 2> moldes_;
};

}  // namespace

// One row built from real labels, and the model that medir_fila measures. The labels are direct
// children created in a fixed order; adding or reordering them means changing the positions read
// there.
FilaLista::FilaLista(const QString& codigo, const QString& titulo, const QString& subtitulo, const QString& derecha,
    const QString& color, QWidget* parent)
    : QWidget(parent)
{
    const bool con_subtitulo = !subtitulo.isEmpty();
    // The heights 62 and 44 appear again in pintar, and the tall one in ajustar_a_altura; all of
    // them must change together.
    setMinimumHeight(px(con_subtitulo ? 62 : 44));
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(px(14), px(7), px(14), px(7));
    fila->setSpacing(px(14));

    auto* cod = etiqueta(codigo,
        MONO + " font-size: " + fuente(25) + "; font-weight: 800; color: " + (color.isEmpty() ? p().acento : color) +
            ";",
        this);
    // A fixed width makes the titles of all rows start at the same place, however long the code
    // is.
    cod->setFixedWidth(px(88));
    cod->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fila->addWidget(cod);

    auto* centro = new QVBoxLayout;
    centro->setSpacing(1);
    auto* tit = etiqueta(titulo, "font-size: " + fuente(18) + "; font-weight: 600;", this);
    sin_ancho_propio(tit);
    centro->addWidget(tit);
    if (con_subtitulo) {
        auto* sub = etiqueta(subtitulo, "font-size: " + fuente(13) + "; color: " + p().texto_tenue + ";", this);
        sin_ancho_propio(sub);
        centro->addWidget(sub);
    }
    // The centre takes all the width that the code and the right column leave.
    fila->addLayout(centro, 1);

    if (!derecha.isEmpty()) {
        auto* der = etiqueta(derecha, MONO + " font-size: " + fuente(14) + "; color: " + p().texto_tenue + ";", this);
        der->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fila->addWidget(der);
    }
}

// With zero or a negative count the list sizes its own pages: 12 rows serve until the first resize
// of the viewport gives a real height.
ListaPaginada::ListaPaginada(int por_pagina, QWidget* parent)
    : QWidget(parent)
    , por_pagina_(por_pagina > 0 ? por_pagina : 12)
    , auto_por_pagina_(por_pagina <= 0)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(6));

    lista_ = new QListWidget(this);
    // The list refuses the keyboard focus, so it cannot take the keys the window handles.
    lista_->setFocusPolicy(Qt::NoFocus);
    lista_->setSelectionMode(QAbstractItemView::NoSelection);
    lista_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched, not this widget, because its height is the one that decides how
    // many rows fit.
    lista_->viewport()->installEventFilter(this);
    delegado_ = new DelegadoFila(elementos_, lista_);
    lista_->setItemDelegate(delegado_);
    layout->addWidget(lista_, 1);

    pie_ = new QLabel(this);
    pie_->setObjectName(QStringLiteral("ayuda"));
    pie_->setAlignment(Qt::AlignCenter);
    layout->addWidget(pie_);

    vacio_ = etiqueta(
        QStringLiteral("No hay nada aqui"), "font-size: " + fuente(18) + "; color: " + p().texto_tenue + ";", this);
    vacio_->setAlignment(Qt::AlignCenter);
    vacio_->setWordWrap(true);
    vacio_->hide();
    // Takes the list's place, centred in it, while the list is hidden.
    layout->addWidget(vacio_, 1);
}

// Always goes back to the first page, since the old page number may not exist in the new list.
// `vacio` is stored even when there are elements, but it is seen just when there are none.
void ListaPaginada::set_elementos(const QList<Elemento>& elementos, const QString& vacio)
{
    elementos_ = elementos;
    pagina_ = 0;
    vacio_->setText(vacio);
    pintar();
}

// Brings the marks in line with `marcas`: a song missing from the hash loses its mark, and
// elements whose song is 0 are left alone. Page and items stay as they are, because the delegate
// reads the marks while painting.
void ListaPaginada::marcar(const QHash<qint64, QString>& marcas)
{
    bool cambio = false;
    for (Elemento& e : elementos_) {
        if (e.cancion == 0)
            continue;
        QString marca = marcas.value(e.cancion);
        if (marca != e.marca) {
            e.marca = std::move(marca);
            cambio = true;
        }
    }
    if (cambio)
        lista_->viewport()->update();
}

int ListaPaginada::total_paginas() const
{
    if (elementos_.isEmpty())
        return 1;
    // Division rounded up: 25 elements at 12 per page give (25 + 11) / 12 = 3 pages. The page size
    // never drops below 1, as every place that sets it refuses or replaces smaller values.
    return static_cast<int>((elementos_.size() + por_pagina_ - 1) / por_pagina_);
}

void ListaPaginada::pagina_siguiente()
{
    const int total = total_paginas();
    if (total <= 1)
        return;
    // Wraps around: after the last of 3 pages, (2 + 1) % 3 is the first again.
    pagina_ = (pagina_ + 1) % total;
    pintar();
}

void ListaPaginada::pagina_anterior()
{
    const int total = total_paginas();
    if (total <= 1)
        return;
    // Adding the total first avoids a negative remainder: from the first of 3 pages, (0 + 3 - 1) %
    // 3 = 2 is the last.
    pagina_ = (pagina_ + total - 1) % total;
    pintar();
}

void ListaPaginada::ajustar_a_altura()
{
    if (!auto_por_pagina_)
        return;
    // The tall row, the item's outer margins above and below, its two borders.
    const int paso = px(62) + margenes_de_item();
    const int disponible = std::max(0, lista_->viewport()->height());
    const int filas = std::max(4, disponible / paso);
    // An unchanged count must stop here. It keeps the customer's page on small resizes and ends
    // the loop in which showing the list resizes the viewport, which calls this again.
    if (filas == por_pagina_)
        return;
    por_pagina_ = filas;
    // With another page size the old page number would point at different elements, so the list
    // starts over.
    pagina_ = 0;
    pintar();
}

void ListaPaginada::set_por_pagina(int filas, bool automatico)
{
    // Zero or less keeps the current count. With `automatico` set, the next resize of the viewport
    // may replace it.
    if (filas > 0)
        por_pagina_ = filas;
    auto_por_pagina_ = automatico;
    pagina_ = 0;
    pintar();
}

bool ListaPaginada::eventFilter(QObject* objeto, QEvent* evento)
{
    if (objeto == lista_->viewport() && evento->type() == QEvent::Resize)
        ajustar_a_altura();
    // The event is observed, not consumed: the viewport still gets its resize.
    return QWidget::eventFilter(objeto, evento);
}

void ListaPaginada::pintar()
{
    // Rebuilds the current page from scratch; clearing the list also deletes the old items.
    lista_->clear();
    if (elementos_.isEmpty()) {
        lista_->hide();
        pie_->clear();
        vacio_->show();
        return;
    }
    vacio_->hide();
    // Widened before multiplying, so the product is not computed in int. With 25 elements at 12
    // per page, the third page runs from 24 up to, but not including, 25.
    const qsizetype desde = static_cast<qsizetype>(pagina_) * por_pagina_;
    const qsizetype hasta = std::min<qsizetype>(elementos_.size(), desde + por_pagina_);
    // A row's height: the tall or the low row, plus the item's outer margins
    // and border, the pitch ajustar_a_altura counts with.
    const int alta = px(62) + margenes_de_item();
    const int baja = px(44) + margenes_de_item();
    for (qsizetype i = desde; i < hasta; ++i) {
        auto* item = new QListWidgetItem;
        // The item carries just the position in elementos_, which the delegate looks up when
        // painting. The items must therefore be rebuilt whenever the elements are replaced.
        item->setData(ROL_ELEMENTO, static_cast<int>(i));
        // Only the height matters: a width of 1 keeps the rows from asking for horizontal
        // scrolling.
        item->setSizeHint(QSize(1, elementos_[i].subtitulo.isEmpty() ? baja : alta));
        lista_->addItem(item);
    }
    // Shown only now: a list shown again gets its viewport's size at once, and
    // the refit that size asks for repaints it (from the start) in there.
    lista_->show();
    // Page and total are read again from the members because showing the list may have run this
    // method once more, with another page size and from the first page.
    if (total_paginas() > 1)
        pie_->setText(QStringLiteral("Pagina %1 de %2   ·   [ / ] anterior    [ * ] siguiente")
                          .arg(pagina_ + 1)
                          .arg(total_paginas()));
    else
        pie_->clear();
}

PanelSonando::PanelSonando(QWidget* parent)
    : QFrame(parent)
{
    auto* layout = new QVBoxLayout(this);
    preparar_panel(this, layout, QStringLiteral("SONANDO AHORA"));

    titulo_ = texto_plano(this);
    titulo_->setObjectName(QStringLiteral("sonandoTitulo"));
    titulo_->setWordWrap(true);
    layout->addWidget(titulo_);
    artista_ = texto_plano(this);
    artista_->setObjectName(QStringLiteral("sonandoArtista"));
    artista_->setWordWrap(true);
    layout->addWidget(artista_);
    barra_ = new QProgressBar(this);
    barra_->setTextVisible(false);
    // Progress is kept in thousandths; set_progreso scales to the same 1000.
    barra_->setRange(0, 1000);
    layout->addWidget(barra_);

    auto* fila = new QHBoxLayout;
    tiempo_ = new QLabel(this);
    tiempo_->setObjectName(QStringLiteral("sonandoTiempo"));
    fila->addWidget(tiempo_);
    fila->addStretch(1);
    origen_ = new QLabel(this);
    origen_->setObjectName(QStringLiteral("etiquetaOrigen"));
    fila->addWidget(origen_);
    layout->addLayout(fila);

    // Fills the labels with the idle texts, so the panel is complete before the first song.
    set_cancion(std::nullopt);
}

// Without a song the panel goes back to its idle texts and a bar at zero. With one, the bar and
// the time are left for set_progreso to update.
void PanelSonando::set_cancion(const std::optional<Song>& cancion, bool ambiental)
{
    if (!cancion) {
        titulo_->setText(QStringLiteral("Tocalia lista"));
        artista_->setText(QStringLiteral("Digita el codigo de una cancion"));
        barra_->setValue(0);
        tiempo_->setText(QStringLiteral("0:00 / 0:00"));
        origen_->clear();
        origen_->setStyleSheet(QString());
        return;
    }
    titulo_->setText(cancion->title);
    QStringList partes;
    // Empty names are left out before joining, so no separator is left hanging when a song lacks
    // its artist or genre.
    for (const QString& parte : {cancion->artist_name, cancion->genre_name})
        if (!parte.isEmpty())
            partes << parte;
    artista_->setText(partes.join(QStringLiteral("  ·  ")));
    origen_->setText(ambiental ? QStringLiteral("AMBIENTAL") : QStringLiteral("PEDIDA"));
    origen_->setStyleSheet("color: " + (ambiental ? p().texto_tenue : p().marca) + ";");
}

void PanelSonando::set_progreso(double posicion, double duracion)
{
    int valor = 0;
    // An unknown length, zero or not a number, leaves the bar empty instead of dividing by it.
    // Second 65 of 260 gives 250, and a position past the end stays at 1000.
    if (duracion > 0 && std::isfinite(posicion) && std::isfinite(duracion))
        valor = static_cast<int>(1000.0 * std::clamp(posicion / duracion, 0.0, 1.0));
    barra_->setValue(valor);
    tiempo_->setText(format_duration(posicion) + QStringLiteral(" / ") + format_duration(duracion));
}

PanelCola::PanelCola(int maximo, QWidget* parent)
    : QFrame(parent)
    , maximo_(std::max(0, maximo))
{
    auto* layout = new QVBoxLayout(this);
    encabezado_ = preparar_panel(this, layout, QStringLiteral("EN ESPERA"));
    columna_ = new QVBoxLayout;
    columna_->setSpacing(px(4));
    layout->addLayout(columna_);
    layout->addStretch(1);
    resto_ = new QLabel(this);
    resto_->setObjectName(QStringLiteral("ayuda"));
    layout->addWidget(resto_);
}

void PanelCola::set_cola(const QList<QueueItem>& cola)
{
    // Deleting a widget also takes it out of the column's layout. The list must then be emptied,
    // or the next call would delete the same rows twice.
    for (QWidget* fila : filas_)
        delete fila;
    filas_.clear();
    encabezado_->setText(QStringLiteral("EN ESPERA  (%1)").arg(cola.size()));

    if (cola.isEmpty()) {
        auto* vacia = etiqueta(QStringLiteral("Sin canciones en espera"),
            "font-size: " + fuente(14) + "; color: " + p().texto_tenue + ";", this);
        columna_->addWidget(vacia);
        // The empty notice is stored as a row too, so the next call removes it the same way.
        filas_ << vacia;
        resto_->clear();
        return;
    }

    // The heading counts the whole queue, the rows stop at the maximum. With 9 songs and a maximum
    // of 6, rows 1 to 6 appear and the line below says 3 more.
    const qsizetype mostradas = std::min<qsizetype>(cola.size(), maximo_);
    for (qsizetype i = 0; i < mostradas; ++i) {
        const QueueItem& entrada = cola[i];
        auto* fila = new QWidget(this);
        // A plain QWidget would paint the window background over the panel.
        fila->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* h = new QHBoxLayout(fila);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(px(8));
        const QString color_pos = entrada.is_vip() ? p().vip : p().texto_tenue;
        auto* pos = etiqueta(QString::number(i + 1),
            "font-family: \"Consolas\", monospace; font-size: " + fuente(15) +
                "; font-weight: 700; color: " + color_pos + ";",
            fila);
        pos->setFixedWidth(px(20));
        h->addWidget(pos);
        auto* titulo = etiqueta(entrada.song.title, "font-size: " + fuente(15) + ";", fila);
        // A long title is cut at its column, leaving the VIP tag and the duration in view.
        sin_ancho_propio(titulo);
        h->addWidget(titulo, 1);
        if (entrada.is_vip())
            h->addWidget(etiqueta(QStringLiteral("VIP"),
                "color: " + p().vip + "; font-size: " + fuente(11) + "; font-weight: 800;", fila));
        h->addWidget(etiqueta(entrada.song.duration_str(),
            MONO + " font-size: " + fuente(12) + "; color: " + p().texto_tenue + ";", fila));
        columna_->addWidget(fila);
        filas_ << fila;
    }
    const qsizetype sobrantes = cola.size() - mostradas;
    if (sobrantes > 0)
        resto_->setText(QStringLiteral("+ %1 mas  ·  digita 001 para verlas").arg(sobrantes));
    else
        resto_->clear();
}

Aviso::Aviso(QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("aviso"));
    // Notices quote song titles.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    hide();
    // One timeout per notice, which hides the label; mostrar starts it again each time.
    temporizador_.setSingleShot(true);
    connect(&temporizador_, &QTimer::timeout, this, &QWidget::hide);
}

void Aviso::mostrar(const QString& texto, NivelAviso nivel, int duracion_ms)
{
    const Paleta& c = p();
    // These are the colours of the plain information level; ok and error replace both below. The
    // text colour depends on whether the theme is dark, so that it contrasts with the background.
    QString fondo = c.marca;
    QString letra = c.oscura ? QStringLiteral("#04202a") : QStringLiteral("#ffffff");
    if (nivel == NivelAviso::ok) {
        fondo = c.ok;
        letra = c.oscura ? QStringLiteral("#06210f") : QStringLiteral("#ffffff");
    } else if (nivel == NivelAviso::error) {
        fondo = c.error;
        letra = c.oscura ? QStringLiteral("#2a0b0b") : QStringLiteral("#ffffff");
    }
    setStyleSheet("QLabel#aviso { background: " + fondo + "; color: " + letra + "; }");
    setText(texto);
    show();
    // Lifts the notice above its sibling widgets, which could otherwise cover it.
    raise();
    // Restarting a running timer gives a notice that replaces another its full time, instead of
    // the rest of the earlier one's.
    temporizador_.start(duracion_ms);
}

}  // namespace tocalia::ui
