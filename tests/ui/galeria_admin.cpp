// Gallery pictures of the administration window on its library tab, as a
// 1024x768 and 1366x768 monitor and a 1920x1080 television show it (each at the size
// factor that screen gets), with a small bar's library and a scan's log.
#include "galeria.h"
#include "support/catalogo_sql.h"
#include "support/fake_media.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_biblioteca.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

void llenar_biblioteca()
{
    Database& db = get_db();
    // Once per gallery run (other pieces share the data folder).
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM genres WHERE name = 'Rock nacional'"), {}, 0).toInt() > 0)
        return;
    const struct {
        const char* genero;
        std::initializer_list<std::pair<const char*, int>> artistas;
    } generos[] = {
        {"Rock nacional", {{"Los Piojos", 14}, {"Soda Stereo", 22}, {"Virus", 9}}},
        {"Cumbia", {{"Los Palmeras", 31}, {"Damas Gratis", 12}}},
        {"Cuarteto", {{"La Mona Jimenez", 40}}},
        {"Boleros y romanticos de siempre para la madrugada", {{"Trio Los Panchos", 18}}},
        {"Videoclips", {}},
    };
    for (const auto& g : generos) {
        const Genre genero = library::create_genre(QString::fromUtf8(g.genero));
        for (const auto& [nombre, canciones] : g.artistas) {
            const qint64 a =
                db.execute(QStringLiteral("INSERT INTO artists(genre_id, name, folder) VALUES(?, ?, ?)"),
                      {genero.id, QString::fromUtf8(nombre),
                          QStringLiteral("/home/bar/Musica/%1/%2").arg(genero.name, QString::fromUtf8(nombre))})
                    .lastrowid;
            for (int i = 1; i <= canciones; ++i)
                test::sql_cancion(db, a, QStringLiteral("Tema %1").arg(i));
        }
    }
}

// `escala`: the size factor, else the one that screen gets.
void foto(const QString& carpeta, const QString& tema, const QString& nombre, const QRect& pantalla,
    const QString& escala = {})
{
    theme::aplicar(
        *qApp, tema, escala.isEmpty() ? QString::number(theme::escala_para_altura(pantalla.height())) : escala);
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    VentanaAdmin w(engine);
    w.setGeometry(VentanaAdmin::geometria_para(pantalla));
    PestanaBiblioteca* tab = w.biblioteca();
    QTreeWidget* arbol = tocalia::test::AccesoBiblioteca::arbol(*tab);
    arbol->setCurrentItem(arbol->topLevelItem(0)->child(1));
    for (const char* linea : {"Escaneando el repositorio local...", "--- Genero: Rock nacional ---",
             "Escaneando Los Piojos...", "[1001] Tema 1", "[1002] Tema 2", "Escaneando Soda Stereo...",
             "--- 36 nuevas, 2 actualizadas, 1 recuperadas, 3 no encontradas ---",
             "  ! Carpeta no disponible: /media/usb/Enganchados"})
        w.registrar_linea(QString::fromUtf8(linea));
    test::galeria::guardar(w, carpeta, nombre + QLatin1Char('_') + tema);
    // The end of the button column: the scan group.
    w.show();
    QApplication::processEvents();
    if (auto* columna = tab->findChild<QScrollArea*>()) {
        columna->verticalScrollBar()->setValue(columna->verticalScrollBar()->maximum());
        test::galeria::guardar(w, carpeta, nombre + QStringLiteral("_escaneo_") + tema);
    }
}

}  // namespace

GALERIA_PIEZA(admin_biblioteca)
{
    llenar_biblioteca();
    const double antes = theme::escala();
    foto(carpeta, tema, QStringLiteral("admin_biblioteca_1024x768"), QRect(0, 0, 1024, 768));
    foto(carpeta, tema, QStringLiteral("admin_biblioteca_1366x768"), QRect(0, 0, 1366, 768));
    // The largest size on a small screen: the window still fits it.
    foto(carpeta, tema, QStringLiteral("admin_biblioteca_1366x768_150"), QRect(0, 0, 1366, 768), QStringLiteral("1.5"));
    foto(carpeta, tema, QStringLiteral("admin_biblioteca_1920x1080"), QRect(0, 0, 1920, 1080));
    theme::aplicar(*qApp, tema, QString::number(antes));
}
