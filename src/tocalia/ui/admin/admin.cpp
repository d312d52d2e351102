#include "tocalia/ui/admin/admin.h"

#include "tocalia/core/tocalia.h"
#include "tocalia/ui/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tocalia::ui {

using theme::px;

namespace {
// Stands in for a tab that is not built yet.
QWidget* pendiente(const QString& titulo)
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addWidget(new QLabel(titulo));
    v->addStretch(1);
    return w;
}
}  // namespace

VentanaAdmin::VentanaAdmin(Engine& engine, QWidget* parent)
    : QDialog(parent)
    , engine_(engine)
{
    setWindowTitle(QStringLiteral("Administracion de la tocalia"));
    setStyleSheet(theme::qss());
    setMinimumSize(px(900), px(560));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    _dimensionar();

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(14), px(14), px(14), px(12));
    v->setSpacing(px(10));

    log_ = new QPlainTextEdit;
    log_->setReadOnly(true);
    log_->setMaximumHeight(px(150));
    log_->setPlaceholderText(QStringLiteral("Aqui aparece el detalle del escaneo..."));

    pestanas_ = new QTabWidget;
    pestanas_->addTab(pendiente(QStringLiteral("Biblioteca")), QStringLiteral("Biblioteca"));
    pestanas_->addTab(pendiente(QStringLiteral("Cola y reproduccion")), QStringLiteral("Cola y reproduccion"));
    pestanas_->addTab(pendiente(QStringLiteral("Creditos")), QStringLiteral("Creditos"));
    pestanas_->addTab(pendiente(QStringLiteral("Ajustes")), QStringLiteral("Ajustes"));
    pestanas_->addTab(pendiente(QStringLiteral("Pedidos por celular")), QStringLiteral("Pedidos por celular"));
    pestanas_->addTab(pendiente(QStringLiteral("Monedero y control")), QStringLiteral("Monedero y control"));
    pestanas_->addTab(pendiente(QStringLiteral("Spotify / YouTube")), QStringLiteral("Spotify / YouTube"));
    pestanas_->addTab(pendiente(QStringLiteral("Estadisticas")), QStringLiteral("Estadisticas"));
    v->addWidget(pestanas_, 1);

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

void VentanaAdmin::_log(const QString& linea) { log_->appendPlainText(linea); }

void VentanaAdmin::_dimensionar()
{
    QScreen* pantalla = QGuiApplication::primaryScreen();
    if (!pantalla) {
        resize(px(1060), px(700));
        return;
    }
    const QRect area = pantalla->availableGeometry();
    const int ancho = std::max(std::min(static_cast<int>(area.width() * 0.88), px(1400)), px(900));
    const int alto = std::max(std::min(static_cast<int>(area.height() * 0.88), px(880)), px(560));
    resize(ancho, alto);
    move(area.x() + (area.width() - ancho) / 2, area.y() + (area.height() - alto) / 2);
}

}  // namespace tocalia::ui
