// Visual pieces of the customer screen: the titled panel frame, a list row,
// the paged list the keypad pages with / and *, the now-playing panel, the
// compact queue panel and the transient notice. They hold no colours of their
// own (each asks theme::p() when it builds) and no engine: the customer
// window hands them plain records. GUI thread only.
#pragma once

#include "tocalia/core/aviso.h"
#include "tocalia/core/models.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

class QListWidget;
class QProgressBar;
class QStyledItemDelegate;
class QVBoxLayout;

namespace tocalia::ui {

// One item of a paged list; every field may be empty (no colour: `acento`).
// A row with a `marca` ("en cola", "sono hace poco") is drawn dimmed with
// that short mark beside its right-hand value; `cancion` is the song behind a
// row (0 for none), which marcar follows.
struct Elemento {
    QString codigo;
    QString titulo;
    QString subtitulo;
    QString derecha;
    QString color;
    QString marca = {};
    qint64 cancion = 0;
};

struct Panel {
    QFrame* marco = nullptr;
    QVBoxLayout* layout = nullptr;
};

namespace widgets {

// A frame named "panel" with its vertical layout; a given title becomes its
// first item, a label named "seccion".
Panel panel(const QString& titulo = {}, QWidget* parent = nullptr);

}  // namespace widgets

// One row of a paged list: the code large at the left, title and subtitle in
// the middle (cut at the edge, never widening the row), a short value at the
// right.
class FilaLista : public QWidget {
    Q_OBJECT
public:
    FilaLista(const QString& codigo, const QString& titulo, const QString& subtitulo = {}, const QString& derecha = {},
        const QString& color = {}, QWidget* parent = nullptr);
};

// A list shown one page at a time. With 0 rows per page the rows follow the
// list's height (at least 4). Its rows are painted by a delegate that draws
// exactly what a FilaLista shows, so turning a page only swaps item data.
class ListaPaginada : public QWidget {
    Q_OBJECT
public:
    // Each list item holds the index of its element in this role.
    static constexpr int ROL_ELEMENTO = Qt::UserRole;

    explicit ListaPaginada(int por_pagina = 0, QWidget* parent = nullptr);

    // Shows the elements from the first page; `vacio` is shown when there
    // are none.
    void set_elementos(const QList<Elemento>& elementos, const QString& vacio = QStringLiteral("No hay nada aqui"));
    // Each song row takes its song's mark (none when absent), page kept.
    void marcar(const QHash<qint64, QString>& marcas);
    int total_paginas() const;
    // With more than one page: one page on, wrapping around.
    void pagina_siguiente();
    void pagina_anterior();
    // Takes the rows that fit the viewport; a changed count returns to page 1.
    void ajustar_a_altura();
    // A fixed number of rows (ignored when not above 0), or automatic fitting;
    // returns to page 1. The theme refresh calls it with the new settings.
    void set_por_pagina(int filas, bool automatico);

    int pagina() const { return pagina_; }
    int por_pagina() const { return por_pagina_; }
    bool auto_por_pagina() const { return auto_por_pagina_; }
    const QList<Elemento>& elementos() const { return elementos_; }
    QListWidget* lista() const { return lista_; }
    QLabel* pie() const { return pie_; }
    QLabel* vacio() const { return vacio_; }

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void pintar();

    QList<Elemento> elementos_;
    int pagina_ = 0;
    int por_pagina_ = 12;
    bool auto_por_pagina_ = false;
    QListWidget* lista_ = nullptr;
    QStyledItemDelegate* delegado_ = nullptr;
    QLabel* pie_ = nullptr;
    QLabel* vacio_ = nullptr;
};

// "SONANDO AHORA": title, artist and genre, progress and time, origin tag.
class PanelSonando : public QFrame {
    Q_OBJECT
public:
    explicit PanelSonando(QWidget* parent = nullptr);

public slots:
    // Nothing: the idle texts. The bar and time wait for set_progreso.
    void set_cancion(const std::optional<tocalia::Song>& cancion, bool ambiental = false);
    // Seconds; a duration of 0 empties the bar.
    void set_progreso(double posicion, double duracion);

public:
    QLabel* titulo() const { return titulo_; }
    QLabel* artista() const { return artista_; }
    QLabel* tiempo() const { return tiempo_; }
    QLabel* origen() const { return origen_; }
    QProgressBar* barra() const { return barra_; }

private:
    QLabel* titulo_ = nullptr;
    QLabel* artista_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QLabel* tiempo_ = nullptr;
    QLabel* origen_ = nullptr;
};

// "EN ESPERA": the first `maximo` waiting songs and how many more there are.
class PanelCola : public QFrame {
    Q_OBJECT
public:
    explicit PanelCola(int maximo = 7, QWidget* parent = nullptr);

public slots:
    // Entries in play order.
    void set_cola(const QList<tocalia::QueueItem>& cola);

public:
    int maximo() const { return maximo_; }
    QLabel* encabezado() const { return encabezado_; }
    QLabel* resto() const { return resto_; }
    // The rows now shown, one widget per entry (or the empty-queue label).
    QList<QWidget*> filas() const { return filas_; }

private:
    int maximo_;
    QLabel* encabezado_ = nullptr;
    QVBoxLayout* columna_ = nullptr;
    QLabel* resto_ = nullptr;
    QList<QWidget*> filas_;
};

// A transient notice over its parent; a new one replaces the one on screen
// and gets the full time again.
class Aviso : public QLabel {
    Q_OBJECT
public:
    explicit Aviso(QWidget* parent = nullptr);

public slots:
    void mostrar(const QString& texto, NivelAviso nivel = NivelAviso::info, int duracion_ms = 2800);

public:
    const QTimer& temporizador() const { return temporizador_; }

private:
    QTimer temporizador_;
};

}  // namespace tocalia::ui
