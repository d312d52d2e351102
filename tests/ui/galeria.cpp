// Renders the customer widgets and keypad dialogs in both themes to PNG files
// so anyone can look at them: tocalia_galeria <folder> [factor]. With
// --favicon <file> it draws the program's source icon instead. Other areas
// register their pictures from galeria_<area>.cpp (galeria.h).
#include "galeria.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/models.h"
#include "tocalia/ui/icono.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// A record on a dark tile with an amber label and a note: drawn, not taken
// from anywhere.
QImage dibujar_favicon()
{
    // Only the tile, its gradient and the centre follow this side. The radii and the note's
    // coordinates are fixed numbers that fit 256 pixels, so another side needs those changed too.
    const int lado = 256;
    QImage img(lado, lado, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before painting. What lies outside the
    // rounded tile stays transparent.
    img.fill(Qt::transparent);
    QPainter pt(&img);
    pt.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fondo(0, 0, 0, lado);
    fondo.setColorAt(0, QColor("#1c2434"));
    fondo.setColorAt(1, QColor("#0a0d14"));
    pt.setPen(Qt::NoPen);
    pt.setBrush(fondo);
    pt.drawRoundedRect(QRectF(8, 8, lado - 16, lado - 16), 52, 52);

    const QPointF centro(lado / 2.0, lado / 2.0);
    pt.setBrush(QColor("#0b9dda"));
    pt.drawEllipse(centro, 100, 100);
    pt.setBrush(QColor("#141a26"));
    // The dark disc has a radius 8 pixels smaller than the blue one beneath it, which leaves a
    // blue rim from 92 to 100.
    pt.drawEllipse(centro, 92, 92);
    pt.setBrush(Qt::NoBrush);
    // Radii 80, 71, 62 and 53; the next, 44, ends the loop, so every ring stays clear of the label
    // of radius 40. The brush is off, or each ring would fill its inside.
    for (int r = 80; r >= 52; r -= 9) {
        pt.setPen(QPen(QColor(53, 182, 234, 110), 2.5));
        pt.drawEllipse(centro, r, r);
    }
    // The pen goes off again so that the label and the note don't get the last ring's outline.
    pt.setPen(Qt::NoPen);
    pt.setBrush(QColor("#ffab2e"));
    pt.drawEllipse(centro, 40, 40);

    // An eighth note on the label.
    pt.setBrush(QColor("#1a1200"));
    // The head spans x 104 to 132 and the stem x 126 to 132, so their right edges line up; the
    // flag starts at the stem's top right corner, (132, 98). Move one and the other two must
    // follow.
    pt.drawEllipse(QPointF(118, 148), 14, 10.5);
    pt.drawRect(QRectF(126, 98, 6, 50));
    QPainterPath bandera;
    bandera.moveTo(132, 98);
    bandera.cubicTo(150, 106, 156, 118, 148, 134);
    bandera.cubicTo(150, 120, 144, 112, 132, 112);
    bandera.closeSubpath();
    pt.drawPath(bandera);
    pt.end();
    return img;
}

// Builds a song in memory, without a database row, for widgets that are handed their data
// directly.
Song cancion(const QString& codigo, const QString& titulo, double duracion)
{
    Song s;
    s.code = codigo;
    s.title = titulo;
    s.artist_name = QStringLiteral("Los Tigres del Sur");
    s.genre_name = QStringLiteral("Cumbia");
    s.duration = duracion;
    return s;
}

// Set by guardar and never cleared, so one failed picture doesn't stop the others but still
// decides the exit code at the end of main.
bool fallo = false;

// The name is kept as a bare pointer and must outlive the list; GALERIA_PIEZA passes a string
// literal, which does.
struct Entrada {
    const char* nombre;
    tocalia::test::galeria::Pieza pieza;
};

// The list is a static inside a function because Registro objects in other source files are built
// before main, in an order the language leaves open between files. The first call creates it,
// whichever file comes first.
std::vector<Entrada>& registradas()
{
    static std::vector<Entrada> lista;
    return lista;
}

}  // namespace

namespace tocalia::test::galeria {

// Runs before main for the objects GALERIA_PIEZA declares, so it must do no more than note the
// entry: there is no QApplication yet. The order between areas isn't fixed, and no piece may count
// on another having run.
Registro::Registro(const char* nombre, Pieza pieza)
{
    registradas().push_back({nombre, pieza});
}

// Puts a new database in place, fills it, takes the pictures at both screen sizes and undoes the
// changes. The callbacks run before this returns, so they may capture the caller's locals by
// reference. The configuration is reset after each change of database, before anything else uses
// it.
void con_base_propia(const QString& archivo, const QString& tema, const std::function<void()>& llenar,
    const std::function<void(const QString& medida, const QRect& pantalla)>& fotos)
{
    // Declared first so that the folder is removed on return, after set_db(nullptr) has taken the
    // database out of use.
    QTemporaryDir datos;
    set_db(std::make_unique<Database>(datos.filePath(archivo)));
    reset_config();
    llenar();
    // Read before the pictures, because `fotos` may apply a factor of its own for each screen.
    const double antes = theme::escala();
    fotos(QStringLiteral("1024x768"), QRect(0, 0, 1024, 768));
    fotos(QStringLiteral("1920x1080"), QRect(0, 0, 1920, 1080));
    theme::aplicar(*qApp, tema, QString::number(antes));
    set_db(nullptr);
    reset_config();
}

// The folder must exist already; main creates it. The widget is only hidden afterwards, so a
// caller can change its state and save it again under another name.
void guardar(QWidget& w, const QString& carpeta, const QString& nombre)
{
    w.show();
    // Handles the events that show() queued, such as layout and resizing, before the picture is
    // taken.
    QApplication::processEvents();
    const QString ruta = carpeta + QLatin1Char('/') + nombre + QStringLiteral(".png");
    const QPixmap imagen = w.grab();
    if (imagen.isNull() || !imagen.save(ruta)) {
        std::fprintf(stderr, "no se pudo guardar %s\n", qPrintable(ruta));
        fallo = true;
    } else
        std::printf("%s\n", qPrintable(ruta));
    w.hide();
}

// sendEvent delivers at once and skips the focus rules, so the event can live on the stack, the
// widget may be hidden, and the key has been handled on return. No text goes with the event, only
// the key code.
void tecla(QWidget& w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
}

}  // namespace tocalia::test::galeria

namespace {

using tocalia::test::galeria::guardar;
using tocalia::test::galeria::tecla;

// Each block builds its widgets in a scope of its own, so they are gone before the next block
// starts. Where one widget is saved several times, the order of the calls is the order of its
// states.
void galeria(const QString& carpeta, const QString& tema)
{
    // Comes before any widget is built, since the sizes below are worked out with theme::px at the
    // current factor.
    theme::aplicar(*qApp, tema, QString::number(theme::escala()));
    const QString sufijo = QLatin1Char('_') + tema;

    {
        QWidget marco;
        marco.resize(theme::px(720), theme::px(560));
        auto* v = new QVBoxLayout(&marco);
        Panel pan = widgets::panel(QStringLiteral("ARTISTAS"));
        auto* lista = new ListaPaginada(0);
        QList<Elemento> elementos;
        // The remainders mix rows with and without each optional text: item 3 has a time, "3:13",
        // but no song count, item 4 has "16 canciones" but no time, and item 6 has neither. Only
        // item 2 gets a colour. Adding 10 keeps the seconds at two digits.
        for (int i = 1; i <= 13; ++i)
            elementos.append(
                {numero_de_lista(i), QStringLiteral("Artista numero %1 con un nombre bastante largo").arg(i),
                    i % 3 ? QStringLiteral("%1 canciones").arg(i * 4) : QString(),
                    i % 2 ? QStringLiteral("3:%1").arg(i + 10) : QString(), i == 2 ? theme::p().marca : QString()});
        lista->set_elementos(elementos);
        pan.layout->addWidget(lista);
        v->addWidget(pan.marco);
        guardar(marco, carpeta, QStringLiteral("lista") + sufijo);
        lista->set_elementos({}, QStringLiteral("Este genero no tiene artistas todavia"));
        guardar(marco, carpeta, QStringLiteral("lista_vacia") + sufijo);
    }
    {
        PanelSonando sonando;
        sonando.resize(theme::px(520), theme::px(190));
        sonando.set_cancion(cancion(QStringLiteral("1042"), QStringLiteral("La cancion que suena ahora mismo"), 245));
        sonando.set_progreso(97, 245);
        guardar(sonando, carpeta, QStringLiteral("sonando") + sufijo);
        // The same panel goes on to its state without a song and then to the background one, which
        // sets its own progress, 10 of 180, in place of 97 of 245.
        sonando.set_cancion(std::nullopt);
        guardar(sonando, carpeta, QStringLiteral("sonando_libre") + sufijo);
        sonando.set_cancion(cancion(QStringLiteral("1043"), QStringLiteral("Musica de fondo"), 180), true);
        sonando.set_progreso(10, 180);
        guardar(sonando, carpeta, QStringLiteral("sonando_ambiental") + sufijo);
    }
    {
        PanelCola cola;
        cola.resize(theme::px(420), theme::px(380));
        QList<QueueItem> entradas;
        // Nine songs with codes 1000 to 1008 and durations from 150 to 286; the first two carry
        // priority 1.
        for (int i = 0; i < 9; ++i) {
            QueueItem q;
            q.song = cancion(QString::number(1000 + i),
                QStringLiteral("Cancion en espera numero %1 de la lista").arg(i + 1), 150 + 17 * i);
            q.priority = i < 2 ? 1 : 0;
            entradas << q;
        }
        cola.set_cola(entradas);
        guardar(cola, carpeta, QStringLiteral("cola") + sufijo);
        cola.set_cola({});
        guardar(cola, carpeta, QStringLiteral("cola_vacia") + sufijo);
    }
    {
        QWidget marco;
        marco.resize(theme::px(700), theme::px(230));
        auto* v = new QVBoxLayout(&marco);
        // Level and text are paired by position, and the loop's 3 must match the length of both
        // arrays.
        const NivelAviso niveles[] = {NivelAviso::ok, NivelAviso::error, NivelAviso::info};
        const char* textos[] = {"Cancion agregada a la cola", "Credito insuficiente", "Siguiente seleccion VIP"};
        for (int i = 0; i < 3; ++i) {
            auto* aviso = new Aviso(&marco);
            aviso->mostrar(QString::fromLatin1(textos[i]), niveles[i]);
            v->addWidget(aviso);
        }
        guardar(marco, carpeta, QStringLiteral("avisos") + sufijo);
    }
    {
        DialogoClave clave;
        tecla(clave, Qt::Key_1);
        tecla(clave, Qt::Key_2);
        tecla(clave, Qt::Key_3);
        guardar(clave, carpeta, QStringLiteral("clave") + sufijo);
        // Enter goes to the dialog that guardar has just hidden, with the three digits still
        // typed, so the second picture shows its answer to them.
        tecla(clave, Qt::Key_Enter);
        guardar(clave, carpeta, QStringLiteral("clave_error") + sufijo);
    }
    {
        DialogoCambiarClave cambiar;
        // One digit, Enter and one more digit: the picture catches the dialog after its first
        // Enter with typing under way.
        tecla(cambiar, Qt::Key_5);
        tecla(cambiar, Qt::Key_Enter);
        tecla(cambiar, Qt::Key_5);
        guardar(cambiar, carpeta, QStringLiteral("cambiar_clave") + sufijo);
    }
    {
        DialogoAyuda ayuda;
        guardar(ayuda, carpeta, QStringLiteral("ayuda") + sufijo);
    }
    {
        DialogoTexto texto(nullptr, QStringLiteral("Apagar el equipo"),
            QStringLiteral("No se pudo apagar el equipo.\n\nRevisa que el usuario tenga permiso para apagar."));
        guardar(texto, carpeta, QStringLiteral("texto") + sufijo);
    }
    {
        // The administration's controls, to see the style sheet's rules and
        // the arrow images at work.
        QWidget marco;
        marco.setStyleSheet(QString());
        marco.resize(theme::px(640), theme::px(420));
        auto* v = new QVBoxLayout(&marco);
        // The controls are created without a parent; adding them to a layout or a tab gives them
        // one, and they are deleted along with `marco`.
        auto* pestanas = new QTabWidget;
        auto* pagina = new QWidget;
        auto* pv = new QVBoxLayout(pagina);
        auto* grupo = new QGroupBox(QStringLiteral("AJUSTES"));
        auto* form = new QFormLayout(grupo);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Oscuro (recomendado para el local)"), QStringLiteral("Claro")});
        form->addRow(QStringLiteral("Tema"), combo);
        auto* spin = new QSpinBox;
        spin->setValue(4);
        form->addRow(QStringLiteral("Creditos"), spin);
        form->addRow(QStringLiteral("Nombre"), new QLineEdit(QStringLiteral("Bar El Puerto")));
        auto* check = new QCheckBox(QStringLiteral("Modo VIP"));
        check->setChecked(true);
        form->addRow(check);
        pv->addWidget(grupo);
        auto* botones = new QHBoxLayout;
        botones->addWidget(new QPushButton(QStringLiteral("Normal")));
        auto* primario = new QPushButton(QStringLiteral("Guardar"));
        // Object names are what the #name selectors of a Qt style sheet match. The "Normal" button
        // has none, to show the plain look beside the others.
        primario->setObjectName(QStringLiteral("primario"));
        botones->addWidget(primario);
        auto* peligro = new QPushButton(QStringLiteral("Borrar todo"));
        peligro->setObjectName(QStringLiteral("peligro"));
        botones->addWidget(peligro);
        auto* ayuda = new QPushButton(QStringLiteral("?"));
        ayuda->setObjectName(QStringLiteral("ayudaBtn"));
        botones->addWidget(ayuda);
        pv->addLayout(botones);
        pestanas->addTab(pagina, QStringLiteral("Ajustes"));
        pestanas->addTab(new QWidget, QStringLiteral("Cola"));
        v->addWidget(pestanas);
        guardar(marco, carpeta, QStringLiteral("controles") + sufijo);
    }
}

}  // namespace

namespace {

// Every size of two icon files, pixel by pixel, within a step of 2 per
// channel (antialiasing rounds differently on other hardware).
bool mismo_dibujo(const QString& a, const QString& b)
{
    // Reads every image in the file, converted to one format of four bytes per pixel so that the
    // bytes can be compared directly. A file that is missing or can't be read has no images and
    // gives an empty list.
    const auto imagenes = [](const QString& path) {
        std::vector<QImage> out;
        QImageReader r(path);
        for (int i = 0; i < r.imageCount() && r.jumpToImage(i); ++i)
            out.push_back(r.read().convertToFormat(QImage::Format_RGBA8888));
        return out;
    };
    const auto x = imagenes(a);
    const auto y = imagenes(b);
    // An icon that can't be read never counts as equal, so main goes on to write it. Images are
    // compared by position: the same sizes in another order also differ.
    if (x.empty() || x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].size() != y[i].size())
            return false;
        for (int fila = 0; fila < x[i].height(); ++fila) {
            const uchar* p = x[i].constScanLine(fila);
            const uchar* q = y[i].constScanLine(fila);
            // Four channels per pixel, so a row 48 pixels wide compares 192 bytes. 120 against 122
            // passes; 120 against 123 doesn't.
            for (int c = 0; c < x[i].width() * 4; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > 2)
                    return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the QApplication is built, so this must come first. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never touch a real installation's data folder, not even an inherited one.
    QTemporaryDir home;
    qputenv("TOCALIA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (args.size() == 3 && args[1] == QLatin1String("--favicon")) {
        QTemporaryDir tmp;
        const QString png = tmp.filePath(QStringLiteral("favicon.png"));
        const QString ico = tmp.filePath(QStringLiteral("favicon.ico"));
        if (!dibujar_favicon().save(png) || !icono::generar_multitamano(png, ico)) {
            std::fprintf(stderr, "no se pudo dibujar el icono\n");
            return 1;
        }
        // Another machine's rasteriser or zlib gives other bytes for the same
        // picture: a tracked icon that looks the same is left as it is.
        if (mismo_dibujo(ico, args[2])) {
            std::printf("%s sin cambios\n", qPrintable(args[2]));
            return 0;
        }
        // QFile::copy refuses to overwrite, so the old icon has to go first. If there is none, the
        // removal fails harmlessly.
        QFile::remove(args[2]);
        if (!QFile::copy(ico, args[2])) {
            std::fprintf(stderr, "no se pudo escribir %s\n", qPrintable(args[2]));
            return 1;
        }
        std::printf("%s\n", qPrintable(args[2]));
        return 0;
    }
    // Wrong usage exits with 2, apart from the 1 of a picture that failed.
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "uso: tocalia_galeria <carpeta> [factor] | --favicon <archivo.ico>\n");
        return 2;
    }
    const QString carpeta = args[1];
    QDir().mkpath(carpeta);
    // Must precede the loop: everything in it applies the theme with whatever factor
    // theme::escala() returns.
    theme::set_escala(args.size() == 3 ? args[2] : QStringLiteral("1.0"));
    for (const QString& tema : {QStringLiteral("oscuro"), QStringLiteral("claro")}) {
        galeria(carpeta, tema);
        for (const Entrada& e : registradas()) {
            // Applied again before each piece in case the last one left another theme. The factor
            // is read from the current state, so a piece that changes it must put it back itself,
            // or later pictures come out at the wrong size.
            theme::aplicar(*qApp, tema, QString::number(theme::escala()));
            e.pieza(carpeta, tema);
        }
    }
    return fallo ? 1 : 0;
}
