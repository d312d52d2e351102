#include "tocalia/ui/screen/video.h"

#include "tocalia/ui/theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QWindow>
#include <algorithm>

namespace tocalia::ui {

using theme::fuente;
using theme::p;
using theme::px;

namespace video {

QStringList pantallas_disponibles()
{
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    if (pantallas.isEmpty())
        return {QStringLiteral("1. Pantalla principal")};
    QStringList lineas;
    for (int i = 0; i < pantallas.size(); ++i) {
        const QRect g = pantallas[i]->geometry();
        lineas << QStringLiteral("%1. %2  (%3x%4)").arg(i + 1).arg(pantallas[i]->name()).arg(g.width()).arg(g.height());
    }
    return lineas;
}

}  // namespace video

namespace {

// A new application style sheet reaches a widget as a style, palette or font
// change, depending on what it changed for that widget.
bool cambio_de_tema(const QEvent& evento)
{
    return evento.type() == QEvent::StyleChange || evento.type() == QEvent::PaletteChange ||
        evento.type() == QEvent::FontChange;
}

}  // namespace

LienzoVideo::LienzoVideo(QWidget* parent, bool borde)
    : QFrame(parent)
    , borde_(borde)
{
    setObjectName(QStringLiteral("lienzoVideo"));
    auto* layout = new QVBoxLayout(this);
    const int margen = borde ? 1 : 0;
    layout->setContentsMargins(margen, margen, margen, margen);
    layout->setSpacing(0);

    video_ = new QVideoWidget(this);
    video_->setAspectRatioMode(Qt::KeepAspectRatio);
    video_->setAutoFillBackground(true);
    QPalette negro = video_->palette();
    negro.setColor(QPalette::Window, Qt::black);
    video_->setPalette(negro);

    reposo_ = new QLabel(this);
    reposo_->setObjectName(QStringLiteral("reposoVideo"));
    // Titles and artists come from tags: never rich text.
    reposo_->setTextFormat(Qt::PlainText);
    reposo_->setAlignment(Qt::AlignCenter);
    reposo_->setWordWrap(true);

    layout->addWidget(video_);
    layout->addWidget(reposo_);
    aplicar_estilo();
    mostrar_reposo({});
}

void LienzoVideo::aplicar_estilo()
{
    const QString fondo = QStringLiteral("background: #000000;");
    // Selectors keep the border on the frame: a bare rule would cascade it
    // onto the video widget and the label.
    QString estilo = QStringLiteral("#lienzoVideo { ") + fondo;
    if (borde_)
        estilo += QStringLiteral(" border: 1px solid %1; border-radius: %2px;").arg(p().borde).arg(px(12));
    estilo += QStringLiteral(" } QVideoWidget { ") + fondo + QStringLiteral(" }");
    // Setting a style sheet is itself a style change: only a new one.
    if (styleSheet() != estilo)
        setStyleSheet(estilo);
    const QString etiqueta =
        QStringLiteral("background: #000000; color: %1; font-size: %2;").arg(p().texto_tenue, fuente(26));
    if (reposo_->styleSheet() != etiqueta)
        reposo_->setStyleSheet(etiqueta);
}

void LienzoVideo::changeEvent(QEvent* evento)
{
    QFrame::changeEvent(evento);
    if (cambio_de_tema(*evento))
        aplicar_estilo();
}

void LienzoVideo::mostrar_reposo(const QString& texto)
{
    reposo_->setText(texto);
    video_->hide();
    reposo_->show();
}

void LienzoVideo::mostrar_video()
{
    reposo_->hide();
    video_->show();
}

bool LienzoVideo::en_video() const
{
    return !video_->isHidden();
}

VentanaVideo::VentanaVideo(const QString& titulo)
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("ventanaVideo"));
    setWindowTitle(titulo + QStringLiteral(" - Video"));
    setWindowFlag(Qt::FramelessWindowHint);
    // The cabinet's keypad belongs to the customer window: whatever monitor
    // this one lands on, it never takes the keyboard focus from it.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::BlankCursor);
    setStyleSheet(QStringLiteral("#ventanaVideo { background: #000000; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lienzo_ = new LienzoVideo(this);
    franja_ = new QLabel(this);
    franja_->setObjectName(QStringLiteral("franjaVideo"));
    franja_->setTextFormat(Qt::PlainText);
    franja_->setWordWrap(false);
    franja_->hide();
    aplicar_estilo();
    layout->addWidget(lienzo_, 1);
    layout->addWidget(franja_);

    temporizador_.setSingleShot(true);
    connect(&temporizador_, &QTimer::timeout, franja_, &QLabel::hide);
}

void VentanaVideo::aplicar_estilo()
{
    // The strip sits on black in both themes: the light theme's text colour
    // would vanish there, so it takes the dark theme's.
    const QString estilo = QStringLiteral("background: rgba(0,0,0,200); color: %1; font-size: %2; padding: %3px %4px;")
                               .arg(theme::OSCURO.texto, fuente(22))
                               .arg(px(10))
                               .arg(px(24));
    if (franja_->styleSheet() != estilo)
        franja_->setStyleSheet(estilo);
}

void VentanaVideo::changeEvent(QEvent* evento)
{
    QWidget::changeEvent(evento);
    if (franja_ && cambio_de_tema(*evento))
        aplicar_estilo();
}

QVideoWidget* VentanaVideo::video() const
{
    return lienzo_->video();
}

void VentanaVideo::mostrar_en_pantalla(int indice)
{
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    if (pantallas.isEmpty()) {
        showFullScreen();
        return;
    }
    QScreen* pantalla = pantallas[std::clamp(indice, 0, int(pantallas.size()) - 1)];
    setGeometry(pantalla->geometry());
    showFullScreen();
    // Some window managers place a new full-screen window on the primary
    // monitor whatever its geometry says: move the native window as well.
    if (QWindow* ventana = windowHandle())
        ventana->setScreen(pantalla);
    setGeometry(pantalla->geometry());
}

void VentanaVideo::anunciar(const QString& texto, int duracion_ms)
{
    franja_->setText(texto);
    franja_->show();
    temporizador_.start(duracion_ms);
}

}  // namespace tocalia::ui
