/*
 * Builds the operator's dialog: a tab widget above a footer, plus one log widget shared through
 * registrar_linea. The tabs receive this window while its constructor still runs, so whatever they
 * read from it then must already be set. Showing the window or switching tabs reloads the tab in
 * front. Closing goes through esperar_trabajos, which stops the tabs' jobs once per showing and
 * then emits cerrando; trabajos_esperados_ holds that state and showEvent resets it.
 */
#include "tocalia/ui/admin/admin.h"

#include "tocalia/core/db.h"
#include "tocalia/core/models.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/ui/admin/admin_ajustes.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/admin/admin_cola.h"
#include "tocalia/ui/admin/admin_creditos.h"
#include "tocalia/ui/admin/admin_estadisticas.h"
#include "tocalia/ui/admin/admin_nube.h"
#include "tocalia/ui/admin/admin_pedidos.h"
#include "tocalia/ui/admin/hardware_tab.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tocalia::ui {

using theme::px;

VentanaAdmin::VentanaAdmin(Engine& engine, QWidget* parent)
    : QDialog(parent)
    , engine_(engine)
{
    setWindowTitle(QStringLiteral("Administracion de la tocalia"));
    setStyleSheet(theme::qss());
    setMinimumSize(px(theme::MINIMO_ADMIN.width()), px(theme::MINIMO_ADMIN.height()));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    dimensionar();

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(14), px(14), px(14), px(12));
    v->setSpacing(px(10));

    // The library tab places the shared log under its tree.
    log_ = new QPlainTextEdit;
    // The log has to exist before the library tab is built: that constructor puts log_widget()
    // into its layout, and a failed read of the library writes a line here.
    log_->setReadOnly(true);
    log_->setMaximumHeight(px(150));
    log_->setPlaceholderText(QStringLiteral("Aqui aparece el detalle del escaneo..."));

    // One line per tab; each tab fills itself when it is built.
    pestanas_ = new QTabWidget;
    pestanas_->addTab(biblioteca_ = new PestanaBiblioteca(*this), QStringLiteral("Biblioteca"));
    pestanas_->addTab(new PestanaCola(*this), QStringLiteral("Cola y reproduccion"));
    pestanas_->addTab(new PestanaCreditos(*this), QStringLiteral("Creditos"));
    pestanas_->addTab(new PestanaAjustes(*this), QStringLiteral("Ajustes"));
    pestanas_->addTab(new PestanaPedidos(*this), QStringLiteral("Pedidos por celular"));
    pestanas_->addTab(new PestanaHardware(engine_, this), QStringLiteral("Monedero y control"));
    pestanas_->addTab(new PestanaNube(*this), QStringLiteral("Spotify / YouTube"));
    pestanas_->addTab(new PestanaEstadisticas(*this), QStringLiteral("Estadisticas"));
    v->addWidget(pestanas_, 1);
    uihelpers::rueda_solo_con_foco(pestanas_);
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged and would reload a tab that has just filled itself.
    connect(pestanas_, &QTabWidget::currentChanged, this, &VentanaAdmin::recargar_pestana);

    auto* pie = new QHBoxLayout;
    auto* firma = new QLabel(QStringLiteral("%1 %2   \u00B7   %3")
                                 .arg(QLatin1String(APP_NAME), QLatin1String(VERSION), pie_desarrollador()));
    firma->setObjectName(QStringLiteral("pieDesarrollador"));
    pie->addWidget(firma);
    pie->addStretch(1);
    auto* cerrar = new QPushButton(QStringLiteral("Cerrar y volver a la tocalia"));
    cerrar->setObjectName(QStringLiteral("primario"));
    connect(cerrar, &QPushButton::clicked, this, &QDialog::accept);
    pie->addWidget(cerrar);
    v->addLayout(pie);
}

VentanaAdmin::~VentanaAdmin() = default;

// A parent of another class gives null as well, so callers test the result rather than
// parentWidget().
VentanaTocalia* VentanaAdmin::ventana_cliente() const
{
    return qobject_cast<VentanaTocalia*>(parentWidget());
}

void VentanaAdmin::registrar_linea(const QString& linea)
{
    log_->appendPlainText(linea);
}

// Takes 88 % of the area, capped, raised to a floor and finally cut to the screen, then centred.
// With px(n) equal to n, 1920x1080 gives 1689 cut to 1400 by 950 cut to 880, placed at 260, 100.
// On 800x480 the floors of 900 and 560 exceed the screen, so the window fills it.
QRect VentanaAdmin::geometria_para(const std::optional<QRect>& area)
{
    if (!area)
        return {0, 0, px(1060), px(700)};
    // Raised to the minimum size, but never past the screen.
    const int ancho =
        std::min(std::max(std::min(static_cast<int>(area->width() * 0.88), px(1400)), px(900)), area->width());
    const int alto =
        std::min(std::max(std::min(static_cast<int>(area->height() * 0.88), px(880)), px(560)), area->height());
    return {area->x() + (area->width() - ancho) / 2, area->y() + (area->height() - alto) / 2, ancho, alto};
}

void VentanaAdmin::dimensionar()
{
    // The screen of the customer window it opens over, else the primary one.
    QScreen* pantalla = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect g = geometria_para(pantalla ? std::optional<QRect>(pantalla->availableGeometry()) : std::nullopt);
    // The minimum set in the constructor may be larger than a small screen. It is lowered before
    // resize(), which would otherwise be held at that minimum.
    if (pantalla)
        setMinimumSize(minimumSize().boundedTo(pantalla->availableGeometry().size()));
    resize(g.size());
    if (pantalla)
        move(g.topLeft());
}

// A page that is not a PestanaAdmin is skipped.
void VentanaAdmin::recargar_pestana()
{
    if (auto* p = qobject_cast<PestanaAdmin*>(pestanas_->currentWidget()))
        p->recargar();
}

// Closing by the title bar arrives twice, since QDialog::closeEvent rejects the dialog and so
// calls done(). The flag is raised before the work, so the second pass neither waits nor emits
// again.
void VentanaAdmin::esperar_trabajos()
{
    if (trabajos_esperados_)
        return;
    trabajos_esperados_ = true;
    for (int i = 0; i < pestanas_->count(); ++i)
        if (auto* p = qobject_cast<PestanaAdmin*>(pestanas_->widget(i)))
            p->detener_trabajos();
    emit cerrando();
}

void VentanaAdmin::done(int resultado)
{
    esperar_trabajos();
    QDialog::done(resultado);
}

void VentanaAdmin::closeEvent(QCloseEvent* evento)
{
    esperar_trabajos();
    QDialog::closeEvent(evento);
}

void VentanaAdmin::showEvent(QShowEvent* evento)
{
    // Cleared at each showing: the same object can be opened again, and its next close has to stop
    // the jobs anew.
    trabajos_esperados_ = false;
    // The customer screen may have changed settings, queue or credits
    // since the tabs were built or last shown.
    if (!evento->spontaneous())
        recargar_pestana();
    QDialog::showEvent(evento);
}

}  // namespace tocalia::ui
