/*
 * Prints the library's playable songs and their codes as a paginated A4 PDF. The catalogue is
 * first read into memory as sections, artists and songs; one layout routine then runs over it
 * twice, without a painter to count the pages and with one to draw them and print that total in
 * the footers. Both runs share one set of fonts and lengths, whose column positions must be filled
 * in beforehand. Output goes through a QSaveFile, so the destination is replaced only by the
 * commit at the end, after the painter has finished.
 */
#include "tocalia/library/listado.h"

#include "tocalia/core/config.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/library/library.h"

#include <QDate>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <optional>
#include <vector>

namespace tocalia::listado {

namespace {

constexpr int PUNTOS_POR_PULGADA = 300;

// Millimetres to device pixels: mm(25.4) is 300 and mm(30) about 354.3. The result stays
// fractional.
double mm(double milimetros)
{
    return milimetros * PUNTOS_POR_PULGADA / 25.4;
}

struct Artista {
    QString nombre;
    QList<Song> canciones;
};

struct Seccion {
    QString titulo;  // "{code}  {name}"
    std::vector<Artista> artistas;
};

// Everything to print, read before the first page so progress has a total.
std::vector<Seccion> leer_catalogo(int& total, const Cancelar& cancelar)
{
    std::vector<Seccion> secciones;
    total = 0;
    // Every genre that has playable songs: each code printed must be one the
    // keypad takes.
    for (const Genre& g : library::list_genres(false, true)) {
        Seccion s{g.code + QStringLiteral("  ") + g.name, {}};
        for (const Artist& a : library::list_artists(g.id, true)) {
            // An empty std::function throws when called, hence the test before the poll. On a
            // cancel the list comes back empty while `total` may hold a partial sum, so escribir
            // polls again before using either; cancelar has to keep answering true once it has.
            if (cancelar && cancelar())
                return {};
            QList<Song> canciones = library::list_songs_by_artist(a.id);
            // Summed while reading because the first page prints the count before any song is laid
            // out.
            total += static_cast<int>(canciones.size());
            s.artistas.push_back({a.name, std::move(canciones)});
        }
        if (!s.artistas.empty())
            secciones.push_back(std::move(s));
    }
    return secciones;
}

// Fonts, metrics and fixed lengths of the page, in device pixels.
struct Medidas {
    // The metrics are built for the device, so they come out in its pixels and the writer's
    // resolution must be set first: at 300 dots per inch, 22 points are about 92 pixels. The fonts
    // are declared before the metrics because members are initialised in declaration order.
    explicit Medidas(QPaintDevice* dispositivo, double ancho_pagina, double alto_pagina)
        : titulo(fuente(22, true))
        , subtitulo(fuente(10))
        , genero(fuente(14, true))
        , artista(fuente(11, true))
        , fila(fuente(9.5))
        , codigo(fuente(9.5, true))
        , margen(fuente(8))
        , fm_titulo(titulo, dispositivo)
        , fm_subtitulo(subtitulo, dispositivo)
        , fm_genero(genero, dispositivo)
        , fm_artista(artista, dispositivo)
        , fm_fila(fila, dispositivo)
        , fm_codigo(codigo, dispositivo)
        , fm_margen(margen, dispositivo)
        , ancho(ancho_pagina)
        , alto(alto_pagina)
    {
        izquierda = mm(16);
        derecha = ancho - mm(16);
        arriba = mm(14);
        // The body stops 16 mm above the paper's edge and the footer's baseline lies 9 mm above
        // it, which leaves the page number its own strip.
        fondo = alto - mm(16);
        // The factors add blank space around the text, so blocks can be stacked without separate
        // gaps.
        alto_fila = fm_fila.height() * 1.3;
        alto_artista = fm_artista.height() * 1.7;
        alto_genero = fm_genero.height() * 2.2;
        alto_cabecera = fm_margen.height() * 2.2;
    }

    QFont titulo, subtitulo, genero, artista, fila, codigo, margen;
    QFontMetricsF fm_titulo, fm_subtitulo, fm_genero, fm_artista, fm_fila, fm_codigo, fm_margen;
    double ancho, alto;
    double izquierda = 0, derecha = 0, arriba = 0, fondo = 0;
    double alto_fila = 0, alto_artista = 0, alto_genero = 0, alto_cabecera = 0;
    // Columns of a song row: code, title, duration (right-aligned).
    double x_codigo = 0, x_titulo = 0, ancho_titulo = 0;
};

// Places blocks top to bottom and starts new pages. Without a painter it
// only counts the pages, so the second pass can print "de {total}".
class Maqueta {
public:
    Maqueta(QPdfWriter* writer, QPainter* pt, const Medidas& m, QString titulo, int paginas)
        : writer_(writer)
        , pt_(pt)
        , m_(m)
        , titulo_(std::move(titulo))
        , paginas_(paginas)
        , y_(m.arriba)
    {
    }

    int pagina() const { return pagina_; }
    QPainter* pt() const { return pt_; }

    // Room for `alto`, and `junto` more that must follow on the same page
    // (a heading never ends a page). Returns the block's top.
    double reservar(double alto, double junto = 0)
    {
        // Only a block with something above it moves to a new page; at the first line it is placed
        // even if too tall, since a fresh page would offer no more room. With the bottom at 3300
        // and y_ at 3200, a heading of 60 followed by a row of 50 breaks the page, because 3310 is
        // past the bottom.
        if (y_ + alto + junto > m_.fondo && y_ > primera_linea_)
            nueva_pagina();
        const double arriba = y_;
        // `junto` is tested but not consumed: the block that follows reserves its own height.
        y_ += alto;
        return arriba;
    }

    // Whether `alto` still fits on this page.
    bool cabe(double alto) const { return y_ + alto <= m_.fondo || y_ <= primera_linea_; }

    // Must be called before the section's heading is reserved, because that reservation may itself
    // start a page and draw this text in its header.
    void seguir_con(const QString& seccion) { seccion_ = seccion; }

    // The top of the first page is the caller's; later pages get a header.
    void empezar_contenido() { primera_linea_ = y_; }
    void avanzar(double alto) { y_ += alto; }
    double y() const { return y_; }

    // nueva_pagina draws the footer of the page it leaves, so the last page has none until this
    // call.
    void terminar() { pie(); }

private:
    // The footer comes first, while pagina_ and the writer still stand on the page being closed.
    // The counter and y_ advance with or without a painter, which keeps both runs in step. The
    // painter is left with the margin font, so callers set their own font after reserving, not
    // before.
    void nueva_pagina()
    {
        pie();
        if (pt_)
            writer_->newPage();
        ++pagina_;
        y_ = m_.arriba;
        if (pt_) {
            pt_->setFont(m_.margen);
            pt_->setPen(QColor(90, 90, 90));
            const double base = y_ + m_.fm_margen.ascent();
            pt_->drawText(QPointF(m_.izquierda, base), titulo_);
            if (!seccion_.isEmpty())
                pt_->drawText(QPointF(m_.derecha - m_.fm_margen.horizontalAdvance(seccion_), base), seccion_);
            const double linea = y_ + m_.fm_margen.height() * 1.4;
            pt_->setPen(QPen(QColor(160, 160, 160), mm(0.2)));
            pt_->drawLine(QPointF(m_.izquierda, linea), QPointF(m_.derecha, linea));
            pt_->setPen(Qt::black);
        }
        y_ += m_.alto_cabecera;
        primera_linea_ = y_;
    }

    void pie()
    {
        // In the counting run paginas_ is still 0; returning here keeps it unused.
        if (!pt_)
            return;
        const QString texto = QStringLiteral("Pagina %1 de %2").arg(pagina_).arg(paginas_);
        pt_->setFont(m_.margen);
        pt_->setPen(QColor(90, 90, 90));
        pt_->drawText(QPointF((m_.ancho - m_.fm_margen.horizontalAdvance(texto)) / 2, m_.alto - mm(9)), texto);
        pt_->setPen(Qt::black);
    }

    QPdfWriter* writer_;
    QPainter* pt_;
    // Borrowed: the Medidas has to outlive the layout.
    const Medidas& m_;
    QString titulo_;
    int paginas_;
    int pagina_ = 1;
    double y_;
    double primera_linea_ = 0;
    QString seccion_;
};

// One pass over the catalogue: lays out (pt null) or prints. Returns the
// number of pages, or nothing when cancelled.
std::optional<int> recorrer(QPdfWriter* writer, QPainter* pt, Medidas& m, const std::vector<Seccion>& secciones,
    const Opciones& op, const QImage& logo, int total, int paginas, const Progreso& progreso, const Cancelar& cancelar)
{
    // Each run starts from a fresh Maqueta. The reservations below stand outside the `if (pt)`
    // blocks on purpose: height taken only while drawing would shift the page breaks and make the
    // printed total wrong.
    Maqueta hoja(writer, pt, m, op.titulo, paginas);

    // The first page's head: the logo or the title, then one line about the list.
    if (!logo.isNull()) {
        // Fits the logo into the text width by 30 mm, enlarging a small one. An image three times
        // as wide as high ends up about 1063 by 354 pixels, limited by the height.
        const QSizeF lado = QSizeF(logo.size()).scaled(QSizeF(m.derecha - m.izquierda, mm(30)), Qt::KeepAspectRatio);
        const double arriba = hoja.reservar(lado.height() + mm(3));
        if (pt)
            pt->drawImage(QRectF(QPointF((m.ancho - lado.width()) / 2, arriba), lado), logo);
    } else {
        const double arriba = hoja.reservar(m.fm_titulo.height() * 1.3);
        if (pt) {
            pt->setFont(m.titulo);
            pt->drawText(
                QPointF((m.ancho - m.fm_titulo.horizontalAdvance(op.titulo)) / 2, arriba + m.fm_titulo.ascent()),
                op.titulo);
        }
    }
    const QString sub = QStringLiteral("Listado de canciones   \u00B7   %1   \u00B7   %2 canciones")
                            .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")))
                            .arg(total);
    const QString ayuda = total ? QStringLiteral("Marca el codigo de la cancion en el teclado para pedirla.")
                                : QStringLiteral("La biblioteca no tiene canciones todavia.");
    for (const QString& linea : {sub, ayuda}) {
        const double arriba = hoja.reservar(m.fm_subtitulo.height() * 1.3);
        if (pt) {
            pt->setFont(m.subtitulo);
            pt->drawText(
                QPointF((m.ancho - m.fm_subtitulo.horizontalAdvance(linea)) / 2, arriba + m.fm_subtitulo.ascent()),
                linea);
        }
    }
    hoja.avanzar(mm(4));
    hoja.empezar_contenido();

    // Reports about 200 times for long lists: 1000 songs give a step of 5. Below 400 songs the
    // step is 1, and the minimum of 1 also keeps the modulo below from dividing by zero.
    const int cada = std::max(1, total / 200);
    int hechas = 0;
    for (const Seccion& s : secciones) {
        hoja.seguir_con(s.titulo);
        // Asks for the genre, its first artist and one song together, so the title is not left
        // alone at the foot of a page.
        const double arriba = hoja.reservar(m.alto_genero, m.alto_artista + m.alto_fila);
        if (pt) {
            pt->setFont(m.genero);
            // Measured up from the block's bottom, which puts the spare height above the title;
            // the rule is drawn 1.6 mm under this baseline.
            const double base = arriba + m.alto_genero - m.fm_genero.descent() - mm(2.2);
            pt->drawText(QPointF(m.izquierda, base), s.titulo);
            pt->setPen(QPen(Qt::black, mm(0.5)));
            pt->drawLine(QPointF(m.izquierda, base + mm(1.6)), QPointF(m.derecha, base + mm(1.6)));
            pt->setPen(Qt::black);
        }
        for (const Artista& a : s.artistas) {
            auto encabezar = [&](const QString& nombre) {
                const double arriba_a = hoja.reservar(m.alto_artista, m.alto_fila);
                if (pt) {
                    pt->setFont(m.artista);
                    pt->drawText(QPointF(m.izquierda, arriba_a + m.alto_artista - m.fm_artista.descent() - mm(1)),
                        m.fm_artista.elidedText(nombre, Qt::ElideRight, m.derecha - m.izquierda));
                }
            };
            encabezar(a.nombre);
            for (const Song& c : a.canciones) {
                if (cancelar && cancelar())
                    return std::nullopt;
                // An artist that goes on over a page says so on top of it.
                if (!hoja.cabe(m.alto_fila))
                    encabezar(a.nombre + QStringLiteral(" (sigue)"));
                // Comes after any repeated heading, whose own reservation makes the page break:
                // where a row does not fit, a heading plus a row does not either.
                const double arriba_f = hoja.reservar(m.alto_fila);
                if (pt) {
                    // drawText takes a baseline, and this one centres the text in the row. With a
                    // row of 52, ascent 32 and descent 8 it lies 38 down, leaving 6 free above and
                    // 6 below.
                    const double base = arriba_f + (m.alto_fila + m.fm_fila.ascent() - m.fm_fila.descent()) / 2;
                    pt->setFont(m.codigo);
                    pt->drawText(QPointF(m.x_codigo, base), c.code);
                    pt->setFont(m.fila);
                    QString titulo = c.title;
                    if (m.fm_fila.horizontalAdvance(titulo) > m.ancho_titulo)
                        titulo = m.fm_fila.elidedText(titulo, Qt::ElideRight, m.ancho_titulo);
                    pt->drawText(QPointF(m.x_titulo, base), titulo);
                    const QString dur = c.duration_str();
                    pt->drawText(QPointF(m.derecha - m.fm_fila.horizontalAdvance(dur), base), dur);
                }
                ++hechas;
                if (pt && progreso && hechas % cada == 0)
                    progreso(hechas, total);
            }
        }
    }
    hoja.terminar();
    return hoja.pagina();
}

}  // namespace

QFont fuente(double puntos, bool negrita)
{
    QFont f;
    // Qt uses the first of these families it finds, so the order is the preference.
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
        QStringLiteral("Sans Serif")});
    f.setPointSizeF(puntos);
    f.setBold(negrita);
    return f;
}

Resumen escribir(const QString& ruta, const Opciones& opciones, const Progreso& progreso, const Cancelar& cancelar)
{
    // Copied because the title may be filled in below; one made of blanks counts as empty.
    Opciones op = opciones;
    if (op.titulo.trimmed().isEmpty())
        op.titulo = get_config().get(QStringLiteral("titulo"));
    QImage logo;
    if (!op.logo.isEmpty())
        logo.load(op.logo);  // an unreadable logo falls back to the title

    Resumen r;
    int total = 0;
    const std::vector<Seccion> secciones = leer_catalogo(total, cancelar);
    if (cancelar && cancelar()) {
        r.cancelado = true;
        return r;
    }

    const QString destino = QFileInfo(ruta).absoluteFilePath();
    // Writes under a temporary name until commit; leaving earlier, by return or exception,
    // discards it.
    QSaveFile archivo(destino);
    if (!archivo.open(QIODevice::WriteOnly))
        throw ListadoError(
            QStringLiteral("No se pudo escribir el listado en %1: %2").arg(destino, archivo.errorString()));

    QPdfWriter writer(&archivo);
    writer.setResolution(PUNTOS_POR_PULGADA);
    // Zero margins put the painter's origin at the paper's corner; Medidas supplies the borders.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(op.titulo);
    writer.setCreator(QLatin1String(APP_NAME));
    const QRectF pagina = writer.pageLayout().fullRectPixels(PUNTOS_POR_PULGADA);
    Medidas m(&writer, pagina.width(), pagina.height());
    // The PDF embeds the image as given: no more pixels than the page shows.
    const QSize caja_logo(static_cast<int>(m.derecha - m.izquierda), static_cast<int>(mm(30)));
    if (!logo.isNull() && (logo.width() > caja_logo.width() || logo.height() > caja_logo.height()))
        logo = logo.scaled(caja_logo, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The column fits the widest code in the bold font it is printed in, with four digits as a
    // minimum, since codes are not elided. Titles get what is left before the duration column.
    double ancho_codigo = m.fm_codigo.horizontalAdvance(QStringLiteral("0000"));
    for (const Seccion& s : secciones)
        for (const Artista& a : s.artistas)
            for (const Song& c : a.canciones)
                ancho_codigo = std::max(ancho_codigo, m.fm_codigo.horizontalAdvance(c.code));
    m.x_codigo = m.izquierda + mm(3);
    m.x_titulo = m.x_codigo + ancho_codigo + mm(5);
    m.ancho_titulo = m.derecha - m.fm_fila.horizontalAdvance(QStringLiteral("00:00:00")) - mm(4) - m.x_titulo;

    // Counting run: the page total is not known yet, so 0 is passed. A cancel here leaves
    // `paginas` empty, so the painter is not started and `impresas` stays empty too.
    const std::optional<int> paginas = recorrer(&writer, nullptr, m, secciones, op, logo, total, 0, {}, cancelar);
    QPainter pt;
    std::optional<int> impresas;
    if (paginas) {
        if (!pt.begin(&writer))
            throw ListadoError(QStringLiteral("No se pudo escribir el listado en %1").arg(destino));
        pt.setPen(Qt::black);
        impresas = recorrer(&writer, &pt, m, secciones, op, logo, total, *paginas, progreso, cancelar);
        // Ending the painter writes the closing part of the PDF, so it has to come before the
        // commit.
        pt.end();
    }
    if (!impresas) {
        archivo.cancelWriting();
        r.cancelado = true;
        return r;
    }
    if (!archivo.commit())
        throw ListadoError(
            QStringLiteral("No se pudo escribir el listado en %1: %2").arg(destino, archivo.errorString()));
    // The loop reports only multiples of its step: 1003 songs with a step of 5 stop at 1000. This
    // call closes the count, with (0, 0) for an empty catalogue.
    if (progreso)
        progreso(total, total);
    r.canciones = total;
    r.paginas = *impresas;
    return r;
}

}  // namespace tocalia::listado
