// Printing the code catalogue from the administration: the "Imprimir
// listado..." action of the library tab asks for a PDF file, writes it on a
// worker thread behind a progress dialog that can cancel, and logs the
// outcome. The writing itself is listado::escribir. GUI thread only.
#pragma once

#include "tocalia/core/trabajo_de_fondo.h"
#include "tocalia/library/listado.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <atomic>
#include <memory>

namespace tocalia::ui {

class VentanaAdmin;

// The catalogue's options from the settings: the logo with dark letters (the
// "claro" variant, for white paper) when logos are shown and one exists.
// Never throws.
listado::Opciones opciones_de_listado();

// The button's handler: file chooser "Guardar listado de codigos" (a PDF
// name, ".pdf" added when missing); cancelled: nothing. Then logs
// "Escribiendo el listado en {ruta}..." and starts the job; at the end logs
// "Listado guardado en {ruta}: {n} canciones, {p} paginas", or "Listado
// cancelado; no se guardo ningun archivo", or shows the warning "No se pudo
// imprimir" with the reason.
void imprimir_listado(VentanaAdmin& admin);

// Writes one catalogue on its own thread (started by ImpresionListado).
class TrabajoListado : public TrabajoDeFondo {
    Q_OBJECT
public:
    TrabajoListado(QString ruta, listado::Opciones opciones, std::shared_ptr<std::atomic_bool> cancelar);

    // Closes its thread's database connection when done.
    void ejecutar() override;

signals:
    void progreso(int hechas, int total);
    // error is empty on success.
    void terminado(const tocalia::listado::Resumen& resumen, const QString& error);

private:
    QString ruta_;
    listado::Opciones opciones_;
    std::shared_ptr<std::atomic_bool> cancelar_;
};

// One running print: owns the job and the progress dialog, and deletes
// itself when the job ends. When the window closes (or is destroyed) first,
// it asks the job to stop, waits for it and tells nobody.
class ImpresionListado : public QObject {
    Q_OBJECT
public:
    ImpresionListado(VentanaAdmin& admin, const QString& ruta);
    ~ImpresionListado() override;

    QProgressDialog* dialogo() const { return dialogo_; }

private:
    void detener();
    void fin(const listado::Resumen& resumen, const QString& error);

    VentanaAdmin& admin_;
    QString ruta_;
    std::shared_ptr<std::atomic_bool> cancelar_;
    TrabajoListado* trabajo_ = nullptr;
    QPointer<QProgressDialog> dialogo_;
    bool detenida_ = false;
};

}  // namespace tocalia::ui
