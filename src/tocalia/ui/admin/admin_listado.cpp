/*
 * Asks for a PDF name and writes the code catalogue there on a worker thread, behind a dialog that
 * can cancel. imprimir_listado creates an ImpresionListado, which starts a TrabajoListado and from
 * then on hears from it only through progreso and terminado. Both sides share one atomic flag: the
 * dialog, the closing window and the destructor set it, and the writer polls it. The print ends
 * either in fin, which reports the outcome, or in detener, which stays silent; both finish with
 * deleteLater.
 */
#include "tocalia/ui/admin/admin_listado.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/recursos.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>

namespace tocalia::ui {

listado::Opciones opciones_de_listado()
{
    listado::Opciones op;
    try {
        // Logos turned off, no logo found and an error while looking all lead to a listing without
        // one; none of them stops the print.
        if (get_config().get_bool(QStringLiteral("mostrar_logo")))
            op.logo = recursos::ruta_logo(QStringLiteral("claro")).value_or(QString());
    } catch (const std::exception&) {
        // No data folder for logos: the title is printed instead.
    }
    return op;
}

void imprimir_listado(VentanaAdmin& admin)
{
    // A running print is a child of the window until it is deleted, so finding one is enough to
    // allow a single print at a time.
    if (admin.findChild<ImpresionListado*>()) {
        QMessageBox::information(
            &admin, QStringLiteral("Imprimir listado"), QStringLiteral("Ya se esta escribiendo un listado."));
        return;
    }
    // Qt's own dialog, the same on every desktop (and one a test can answer).
    QFileDialog elegir(&admin, QStringLiteral("Guardar listado de codigos"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStringLiteral("Documentos PDF (*.pdf)"));
    elegir.setOption(QFileDialog::DontUseNativeDialog);
    elegir.setAcceptMode(QFileDialog::AcceptSave);
    elegir.setFileMode(QFileDialog::AnyFile);
    elegir.setDefaultSuffix(QStringLiteral("pdf"));
    elegir.selectFile(QStringLiteral("listado-de-codigos.pdf"));
    if (elegir.exec() != QDialog::Accepted || elegir.selectedFiles().isEmpty())
        return;
    // No pointer is kept: the window is the parent, and the object deletes itself when the job
    // ends.
    new ImpresionListado(admin, QDir::toNativeSeparators(elegir.selectedFiles().first()));
}

TrabajoListado::TrabajoListado(QString ruta, listado::Opciones opciones, std::shared_ptr<std::atomic_bool> cancelar)
    : ruta_(std::move(ruta))
    , opciones_(std::move(opciones))
    , cancelar_(std::move(cancelar))
{
}

void TrabajoListado::ejecutar()
{
    listado::Resumen r;
    QString error;
    try {
        // Both callbacks run on the worker thread. The signal reaches the dialog's thread through
        // Qt's queue, and the flag is atomic, so neither needs a lock.
        r = listado::escribir(
            ruta_, opciones_, [this](int hechas, int total) { emit progreso(hechas, total); },
            [this] { return cancelar_->load(); });
    } catch (const std::exception& e) {
        error = texto_del_fallo(e);
    }
    try {
        get_db().close();
    } catch (...) {
        // The result goes out either way.
    }
    // The one way out for success, cancellation and failure alike. ImpresionListado deletes itself
    // only on this signal or when the window closes, so it must be sent even after an error.
    emit terminado(r, error);
}

ImpresionListado::ImpresionListado(VentanaAdmin& admin, const QString& ruta)
    : QObject(&admin)
    , admin_(admin)
    , ruta_(ruta)
    , cancelar_(std::make_shared<std::atomic_bool>(false))
{
    admin_.registrar_linea(QStringLiteral("Escribiendo el listado en %1...").arg(ruta_));
    // A range of 0 to 0 shows a busy bar until the first progreso brings the total.
    dialogo_ = new QProgressDialog(
        QStringLiteral("Escribiendo el listado de codigos..."), QStringLiteral("Cancelar"), 0, 0, &admin);
    dialogo_->setWindowTitle(QStringLiteral("Imprimir listado"));
    dialogo_->setWindowModality(Qt::WindowModal);
    // Otherwise the dialog would reset and hide itself on reaching the maximum, before the job has
    // finished; fin hides it.
    dialogo_->setAutoClose(false);
    dialogo_->setAutoReset(false);
    dialogo_->setMinimumDuration(0);
    // Cancelling only raises the flag. The outcome still comes through terminado, with cancelado
    // set if the writer stopped for it.
    connect(dialogo_, &QProgressDialog::canceled, this, [this] { cancelar_->store(true); });
    // The window closing stops the job (it stops at its next song) and waits.
    connect(&admin, &VentanaAdmin::cerrando, this, &ImpresionListado::detener);

    trabajo_ = new TrabajoListado(ruta_, opciones_de_listado(), cancelar_);
    connect(trabajo_, &TrabajoListado::progreso, this, [this](int hechas, int total) {
        dialogo_->setMaximum(total);
        dialogo_->setValue(hechas);
    });
    connect(trabajo_, &TrabajoListado::terminado, this, &ImpresionListado::fin);
    // Started after the connections, so a job that ends at once cannot send its signals before
    // anyone listens.
    trabajo_->arrancar(QStringLiteral("listado"));
    dialogo_->show();
}

ImpresionListado::~ImpresionListado()
{
    // The flag goes up before the wait, or destroying the window would last as long as the rest of
    // the catalogue. The job has no parent and is deleted here; the dialog is held by a QPointer,
    // so it is null if the window deleted it first.
    cancelar_->store(true);
    trabajo_->esperar(-1);
    delete trabajo_;
    delete dialogo_;
}

void ImpresionListado::detener()
{
    // A terminado already queued can still arrive before the deferred deletion; this makes fin
    // ignore it.
    detenida_ = true;
    cancelar_->store(true);
    trabajo_->esperar(-1);
    if (dialogo_)
        dialogo_->hide();
    deleteLater();
}

void ImpresionListado::fin(const listado::Resumen& resumen, const QString& error)
{
    if (detenida_)
        return;  // the window closed: nobody to tell
    // The signal is sent from inside ejecutar, so the thread may still be finishing when it
    // arrives here.
    trabajo_->esperar(-1);
    dialogo_->hide();
    if (!error.isEmpty()) {
        admin_.registrar_linea(QStringLiteral("  ! ") + error);
        QMessageBox::warning(&admin_, QStringLiteral("No se pudo imprimir"), error);
    } else if (resumen.cancelado) {
        admin_.registrar_linea(QStringLiteral("Listado cancelado; no se guardo ningun archivo"));
    } else {
        admin_.registrar_linea(
            QStringLiteral("Listado guardado en %1: %2, %3")
                .arg(ruta_,
                    uihelpers::cantidad(resumen.canciones, QStringLiteral("cancion"), QStringLiteral("canciones")),
                    uihelpers::cantidad(resumen.paginas, QStringLiteral("pagina"), QStringLiteral("paginas"))));
    }
    // Deferred, because this slot is handling a signal of trabajo_, which the destructor deletes.
    deleteLater();
}

}  // namespace tocalia::ui
