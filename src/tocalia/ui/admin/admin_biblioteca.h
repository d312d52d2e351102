// The administration's library tab: the genre/artist tree, the buttons that
// edit the catalogue, and the background scan that brings songs in line with
// the disk (one at a time, on a worker thread of its own).
//
// Everything here runs on the GUI thread; the scan is a library::TrabajoEscaneo.
// Catalogue refusals become warning boxes and never leave a handler. While a
// scan runs, purging, renumbering and every catalogue edit are refused with an
// information box: a renumbering racing the scan's inserts could hand out
// one code twice, and a deleted artist would break the scan halfway. The
// changes themselves run under the scan lock, so a scan started by another
// process (the console scan) refuses them too.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include "tocalia/library/alcance.h"
#include "tocalia/library/library.h"
#include "tocalia/library/trabajo_escaneo.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QPushButton;
class QThread;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tocalia::test {
struct AccesoBiblioteca;
}

namespace tocalia::ui {

class VentanaAdmin;

class PestanaBiblioteca : public PestanaAdmin {
    Q_OBJECT
public:
    // Errors of one scan written to the log; the rest are left out.
    static constexpr int MAX_ERRORES_EN_LOG = 40;
    // Progress lines reach the log together at most this often.
    static constexpr int VOLCADO_MS = 100;

    explicit PestanaBiblioteca(VentanaAdmin& ventana);
    ~PestanaBiblioteca() override;

    // The tree again; closing waits for a running scan (up to the window's
    // wait) and leaves it to finish in the background after that.
    void recargar() override;
    void detener_trabajos() override;

    // A tree item's (kind, id): "genero" or "artista".
    using Seleccion = std::pair<QString, qint64>;

    QLineEdit* busqueda() const { return busqueda_; }
    // Leaves only the songs marked "no encontrada" in the list.
    QCheckBox* solo_no_encontradas() const { return solo_no_encontradas_; }
    // Fills the song list from the search text, else the selection.
    void mostrar_canciones();
    bool escaneo_en_curso() const { return trabajo_ != nullptr; }
    // The running scan's thread, or null.
    QThread* hilo_escaneo() const { return trabajo_ ? trabajo_->hilo() : nullptr; }

    // Starts a background scan unless one runs ("Escaneo" information then).
    void escanear(library::Alcance ambito, qint64 id = 0);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    friend struct test::AccesoBiblioteca;

    void cargar_arbol();
    std::optional<Seleccion> seleccion_actual() const;
    void restaurar_seleccion(const Seleccion& seleccion);
    std::optional<qint64> genero_seleccionado() const;
    void fin_escaneo(const tocalia::library::ScanResult& resultado);
    // Asks a running scan's thread to end and waits up to `ms` for it; a scan
    // still busy goes on in the background and reports here when done.
    void esperar_escaneo(int ms);

    QWidget* columna_de_botones();
    void ajustar_carpetas();

    void crear_genero();
    void renombrar_genero();
    void mover_genero(int delta);
    void eliminar_genero();
    void agregar_carpeta();
    void agregar_subcarpetas();
    void renombrar_artista();
    void mover_artista();
    void quitar_artista();
    void escanear_seleccion();
    void borrar_no_encontradas();
    void renumerar();

    // The selected item's id when it is of `tipo`; otherwise the information
    // box with `titulo` and `texto`, and nothing.
    std::optional<qint64> exigir(const QString& tipo, const QString& titulo, const QString& texto);
    // The "Nuevo nombre:" input filled with `actual`; nothing when cancelled
    // or blank.
    std::optional<QString> pedir_nombre(const QString& titulo, const QString& actual);
    // The information box that refuses an edit while a scan runs; true when
    // it was shown.
    bool rechazar_si_escanea();
    // Runs `cambio` under the scan lock; a failure (a scan of another
    // process holding the lock among them) becomes a warning box with
    // `titulo` and the failure's text. True when it succeeded.
    bool intentar(const QString& titulo, const std::function<void()>& cambio);
    // The tree is reloaded and the other tabs are told.
    void avisar_biblioteca_cambiada();
    QString pedir_carpeta(const QString& titulo);
    // Where the chooser opens: the last folder chosen, else the folder
    // holding most artist folders, else the home folder.
    static QString carpeta_de_inicio();
    // "{folder} (genero '{name}')" for each of `carpetas` another genre than
    // `genero` already has as an artist: a scan would find its songs twice.
    static QStringList en_otro_genero(const QStringList& carpetas, qint64 genero);
    void al_progresar(const QString& texto);
    void volcar_progreso();

    VentanaAdmin& ventana_;
    QTreeWidget* arbol_ = nullptr;
    QTreeWidget* canciones_ = nullptr;
    QLineEdit* busqueda_ = nullptr;
    QCheckBox* solo_no_encontradas_ = nullptr;
    QTimer espera_busqueda_;
    QCheckBox* incluir_video_ = nullptr;
    QPushButton* escanear_seleccion_ = nullptr;
    QPushButton* escanear_todo_ = nullptr;
    library::TrabajoEscaneo* trabajo_ = nullptr;  // the running scan, or null
    QStringList pendientes_;  // progress lines not yet in the log
    QTimer volcado_;
    int ancho_carpetas_ = 0;  // the widest folder text, with room around it
    int ancho_nombres_ = 0;  // the widest name, indented as in the tree
};

}  // namespace tocalia::ui
