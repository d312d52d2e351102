/*
 * Lets the operator choose theme, size and logo, and shows the result while the administration is
 * still open. The bound controls store a choice first; the handlers added here then read the
 * configuration back and act on it. aplicar_apariencia sets the application's theme, restyles the
 * administration window, emits tema_aplicado and redraws the preview. Loading or removing a logo
 * goes through recursos and ends in logo_cambiado.
 */
#include "tocalia/ui/admin/ajustes_apariencia.h"

#include "tocalia/core/config.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/recursos.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace {

// One chooser for the whole process, created empty on first use and returned by reference so that
// usar_elegir_archivo can replace it. Empty means Qt's file dialog.
GrupoApariencia::ElegirArchivo& elegir_archivo()
{
    static GrupoApariencia::ElegirArchivo elegir;
    return elegir;
}

}  // namespace

GrupoApariencia::GrupoApariencia(QWidget& ventana, QWidget* parent)
    : GrupoAjustes(QStringLiteral("Apariencia"), parent)
    , ventana_(ventana)
{
    QVBoxLayout* v = columna(10);
    auto* f = uh::formulario();
    v->addLayout(f);

    QList<std::pair<QString, QString>> temas;
    // NOMBRES_TEMA holds (stored text, label) while combo takes (label, stored text), hence the
    // swap.
    for (const auto& [preferencia, etiqueta] : theme::NOMBRES_TEMA)
        temas.append({etiqueta, preferencia});
    auto* tema = combo(QStringLiteral("tema"), temas);
    // Qt calls slots in the order they were connected, and combo has already connected the one
    // that stores, so the new theme is in the configuration when this runs.
    connect(tema, &QComboBox::activated, this, [this] { aplicar_apariencia(false); });
    f->addRow(QStringLiteral("Tema:"), tema);
    agregar_escala(f);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        f->addRow(QStringLiteral("Pantalla detectada:"),
            uh::nota(QStringLiteral("%1 x %2 px   \u00B7   %3 ppp")
                         .arg(s->geometry().width())
                         .arg(s->geometry().height())
                         .arg(std::lround(s->logicalDotsPerInch()))));
    }

    agregar_fila_logo(v);
    auto* mostrar =
        check(QStringLiteral("mostrar_logo"), QStringLiteral("Mostrar el logotipo en la pantalla del cliente"));
    connect(mostrar, &QCheckBox::toggled, this, &GrupoApariencia::logo_cambiado);
    v->addWidget(mostrar);
    v->addWidget(uh::nota(QStringLiteral(
        "Se cargan dos versiones del logotipo porque una con letras oscuras desaparece sobre el tema oscuro, y al "
        "reves. Si solo cargas una, se usa esa en ambos temas.")));
    refrescar_logo();
}

void GrupoApariencia::agregar_escala(QFormLayout* f)
{
    // The factors offered are the ones that fit the screen this window is on.
    QScreen* pantalla = ventana_.screen() ? ventana_.screen() : QGuiApplication::primaryScreen();
    // With no screen at all, a side of 1 << 20 = 1048576 px stands in, which leaves the size list
    // practically unrestricted.
    const QSize disponible = pantalla ? pantalla->availableGeometry().size() : QSize(1 << 20, 1 << 20);
    auto* escala = combo(QStringLiteral("escala_ui"),
        ajustes::entradas_escala(disponible, get_config().get(QStringLiteral("escala_ui"))));
    connect(escala, &QComboBox::activated, this, [this, escala, disponible] {
        QMessageBox::information(this, QStringLiteral("Tamano de la interfaz"),
            QStringLiteral("El nuevo tamano se aplica al cerrar la administracion."));
        // The new size is already stored at this point; true keeps the factor in force, so the
        // open window does not change size under the operator.
        aplicar_apariencia(true);
        // A stored factor that no longer fits was shown only until the operator chose another.
        for (int i = escala->count() - 1; i > 0; --i) {
            // Going backwards keeps the indices still to visit valid after a removal, and stopping
            // before 0 spares the automatic entry, whose text is no number. With auto, 0.85, 1.0
            // and a stored 1.5 that no longer fits, choosing 1.0 removes index 3. currentIndex is
            // read on each turn because removing a lower entry shifts it.
            if (i != escala->currentIndex() && !ajustes::escala_cabe_en(escala->itemData(i).toDouble(), disponible))
                escala->removeItem(i);
        }
    });
    f->addRow(QStringLiteral("Tamano de la interfaz:"), escala);
}

void GrupoApariencia::agregar_fila_logo(QVBoxLayout* v)
{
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
            QStringLiteral("Cargar para fondo %1...").arg(nombre), [this, nombre] { cargar_logo(nombre); }, false,
            false, QString::fromLatin1(ayuda));
        cargar_logo_.insert(nombre, b);
        fila->addWidget(b);
    }
    quitar_logo_ = uh::boton(
        QStringLiteral("Quitar"), [this] { quitar_logo(); }, false, true);
    fila->addWidget(quitar_logo_);
    v->addLayout(fila);
}

void GrupoApariencia::recargar()
{
    refrescar_logo();
}

void GrupoApariencia::aplicar_apariencia(bool mantener_factor)
{
    Config& cfg = get_config();
    const QString escala =
        mantener_factor ? QString::number(theme::escala(), 'g', 6) : cfg.get(QStringLiteral("escala_ui"));
    // The cast gives null when the running instance is a plain QCoreApplication or there is none;
    // the theme step is then skipped. qss() takes no arguments, so it is asked for after the new
    // theme is in force.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme::aplicar(*app, cfg.get(QStringLiteral("tema")), escala);
    ventana_.setStyleSheet(theme::qss());
    emit tema_aplicado();
    refrescar_logo();
}

void GrupoApariencia::refrescar_logo()
{
    if (const auto logo = recursos::logo(px(44))) {
        // Undoes the name and colour left by the branch without a logo. The name goes first
        // because Qt evaluates style rules again when the sheet is set, not when the name changes.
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

// Passing an empty function brings Qt's dialog back.
void GrupoApariencia::usar_elegir_archivo(ElegirArchivo elegir)
{
    elegir_archivo() = std::move(elegir);
}

void GrupoApariencia::cargar_logo(const QString& variante)
{
    const QString titulo = QStringLiteral("Logotipo para fondo ") + variante;
    const QString archivo = elegir_archivo()
        ? elegir_archivo()(this, titulo, recursos::FILTRO_ARCHIVOS)
        : QFileDialog::getOpenFileName(this, titulo, QString(), recursos::FILTRO_ARCHIVOS);
    if (archivo.isEmpty())
        return;
    // A failed install returns before the signal, so listeners are told only of a logo that was
    // really loaded.
    try {
        recursos::instalar_logo(archivo, variante);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("No se pudo cargar"), QString::fromUtf8(e.what()));
        return;
    }
    refrescar_logo();
    emit logo_cambiado();
}

void GrupoApariencia::quitar_logo()
{
    if (QMessageBox::question(this, QStringLiteral("Quitar logotipo"),
            QStringLiteral("Se borran las dos versiones y vuelve a mostrarse el titulo en texto.")) != QMessageBox::Yes)
        return;
    // Unlike in cargar_logo, a failure does not return: the preview is redrawn and the signal
    // emitted anyway, so the screens show whatever recursos::logo still finds if the removal
    // stopped halfway.
    try {
        recursos::quitar_logo();
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("Quitar logotipo"), QString::fromUtf8(e.what()));
    }
    refrescar_logo();
    emit logo_cambiado();
}

}  // namespace tocalia::ui
