// Gallery pictures of the administration's queue, credits and statistics
// tabs on a 1024x768 monitor and a 1920x1080 television (each at the size
// factor that screen gets), over a small bar's night: a queue with VIP
// entries, a ledger with coins and charges, songs played most.
#include "galeria.h"
#include "support/catalogo_sql.h"
#include "support/fake_media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_cola.h"
#include "tocalia/ui/admin/admin_creditos.h"
#include "tocalia/ui/admin/admin_estadisticas.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Fills the database that con_base_propia has just set. That happens once per theme, each time on
// a new file, so nothing here checks for rows from an earlier run.
void llenar_noche()
{
    Database& db = get_db();
    Config& cfg = get_config();
    cfg.set(QStringLiteral("modo_libre"), false);
    cfg.set(QStringLiteral("costo_vip"), 3);
    cfg.set(QStringLiteral("creditos_por_moneda"), 2);
    const struct {
        const char* genero;
        const char* artista;
        std::initializer_list<const char*> temas;
    } generos[] = {
        {"Rock nacional", "Los Piojos", {"Tan solo", "Como Ali", "Muy despacito", "El farolito", "Babilonia"}},
        {"Cumbia", "Los Palmeras", {"El bombon asesino", "La suavecita", "Perdoname", "Soy un adicto a tu amor"}},
        {"Cuarteto", "La Mona Jimenez",
            {"Beso a beso", "Quien se tomo todo el vino", "Despues de las doce de la noche en el barrio de siempre"}},
        {"Boleros", "Trio Los Panchos", {"Sabor a mi", "Contigo", "Besame mucho"}},
    };
    // Holds 15 songs in order of insertion: 0 to 4 rock, 5 to 8 cumbia, 9 to 11 cuarteto, 12 to 14
    // boleros. The queue below picks by these positions, up to 12, so shortening the table can
    // break it.
    QList<Song> canciones;
    for (const auto& g : generos) {
        const qint64 a =
            test::sql_artista(db, test::sql_genero(db, QString::fromUtf8(g.genero)), QString::fromUtf8(g.artista));
        // Raised by 23 before each use, so every artist's songs last 177, 200, 223 and so on.
        double dur = 154;
        for (const char* t : g.temas)
            canciones << test::sql_cancion(
                db, a, test::CancionSql{.title = QString::fromUtf8(t), .duration = dur += 23});
    }
    // Left out of `canciones`, so the missing song gets no plays and doesn't shift the positions
    // used below.
    test::sql_cancion(
        db, canciones.first().artist_id, test::CancionSql{.title = QStringLiteral("Enganchados"), .missing = true});
    // Plays fall by three per song: 23, 20, 17, down to 2 for the eighth and none after that. The
    // counter and the rows in plays are written from the same number so that they agree; every
    // fourth row, starting with the first, is "ambiental".
    for (int i = 0; i < canciones.size(); ++i) {
        const int veces = std::max(0, 23 - 3 * i);
        db.execute(QStringLiteral("UPDATE songs SET play_count = ? WHERE id = ?"), {veces, canciones[i].id});
        for (int v = 0; v < veces; ++v)
            db.execute(QStringLiteral("INSERT INTO plays(song_id, source) VALUES(?, ?)"),
                {canciones[i].id, v % 4 ? QStringLiteral("cola") : QStringLiteral("ambiental")});
    }
    for (int i : {2, 7, 4, 11, 0, 9})
        playqueue::encolar(canciones[i], false, false);
    playqueue::encolar(canciones[12], true, false);
    playqueue::encolar(canciones[5], true, false);

    credits::insertar_moneda(3);
    for (int i = 0; i < 4; ++i)
        credits::cobrar(false);
    credits::agregar(5, QStringLiteral("administracion"));
    credits::cobrar(true);
    credits::agregar(1, QStringLiteral("operador"));
    credits::insertar_moneda(1);
    // The balance is set to zero and then raised by 10, so the last charge draws on that new
    // credit.
    credits::poner_saldo(0, QStringLiteral("administracion"));
    credits::agregar(10, QStringLiteral("administracion"));
    credits::cobrar(false);
}

// The theme is applied before the window is built. The engine is declared before the window, which
// uses it, and so is destroyed after it.
void fotos(const QString& carpeta, const QString& tema, const QString& medida, const QRect& pantalla)
{
    theme::aplicar(*qApp, tema, QString::number(theme::escala_para_altura(pantalla.height())));
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    VentanaAdmin w(engine);
    w.setGeometry(VentanaAdmin::geometria_para(pantalla));
    // Brings the tab to the front and saves the whole window, for example as
    // admin_cola_1024x768_oscuro.png.
    const auto foto = [&](QWidget* pestana, const char* nombre) {
        w.pestanas()->setCurrentWidget(pestana);
        test::galeria::guardar(w, carpeta, QStringLiteral("admin_%1_%2_%3").arg(QLatin1String(nombre), medida, tema));
    };
    auto* cola = w.findChild<PestanaCola*>();
    // Selects the fourth row, which the eight songs queued in llenar_noche leave room for.
    cola->lista()->setCurrentItem(cola->lista()->topLevelItem(3));
    foto(cola, "cola");
    foto(w.findChild<PestanaCreditos*>(), "creditos");
    foto(w.findChild<PestanaEstadisticas*>(), "estadisticas");
}

}  // namespace

// Three tabs at two screen sizes give six pictures per theme.
GALERIA_PIEZA(admin2)
{
    test::galeria::con_base_propia(QStringLiteral("noche.db"), tema, llenar_noche,
        [&](const QString& medida, const QRect& pantalla) { fotos(carpeta, tema, medida, pantalla); });
}
