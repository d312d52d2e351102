/*
 * Builds the queue tab: a table of the waiting songs beside a scrolling column of playback and
 * queue buttons. The table is a snapshot that is rebuilt whole from playqueue::listar() and not
 * patched row by row. Moving a song or making it VIP goes straight to playqueue by the selected
 * row's id, after which the tab itself emits the engine's queue_changed. Skipping, removing and
 * emptying go through the engine instead. The handlers run inside a_salvo under one shared title.
 */
#include "tocalia/ui/admin/admin_cola.h"

#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;
using uihelpers::a_salvo;
using uihelpers::boton;

namespace {
const QString NO_SE_PUDO = QStringLiteral("No se pudo cambiar la cola");
}

PestanaCola::PestanaCola(VentanaAdmin& admin, QWidget* parent)
    : PestanaAdmin(parent)
    , admin_(admin)
{
    auto* h = new QHBoxLayout(this);
    h->setSpacing(px(12));

    lista_ = new QTreeWidget;
    lista_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Codigo"), QStringLiteral("Cancion"),
        QStringLiteral("Artista"), QStringLiteral("Dur."), QStringLiteral("Tipo")});
    lista_->setRootIsDecorated(false);
    lista_->setUniformRowHeights(true);
    lista_->setAlternatingRowColors(true);
    lista_->setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* cabecera = lista_->header();
    // Without this the last column would stretch too and share the spare width that is meant for
    // the title, column 2.
    cabecera->setStretchLastSection(false);
    for (int c = 0; c < lista_->columnCount(); ++c)
        cabecera->setSectionResizeMode(c, c == 2 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    h->addWidget(lista_, 1);

    auto [columna, botones] = uihelpers::columna_con_scroll(280, 350);
    // Playback goes through the engine, which tells the customer screen.
    auto motor = [this](void (*f)(Engine&)) {
        // The parameter is a plain function pointer, so only lambdas without captures fit it; the
        // engine is asked for at the click, not while the buttons are built.
        return [this, f] { a_salvo(this, NO_SE_PUDO, [this, f] { f(admin_.engine()); }); };
    };

    auto [reproduccion, rv] = uihelpers::grupo(QStringLiteral("Reproduccion"));
    rv->addWidget(boton(QStringLiteral("Pausar / continuar"), motor([](Engine& e) { e.pausar_o_seguir(); })));
    rv->addWidget(boton(QStringLiteral("Saltar cancion"), [this] { saltar(); }));
    rv->addWidget(boton(QStringLiteral("Detener"), motor([](Engine& e) { e.detener(); })));
    auto* volumen = new QHBoxLayout;
    volumen->setSpacing(px(6));
    volumen->addWidget(boton(QStringLiteral("Vol -"), motor([](Engine& e) { e.bajar_volumen(5); })));
    volumen->addWidget(boton(QStringLiteral("Silencio"), motor([](Engine& e) { e.silenciar(); })));
    volumen->addWidget(boton(QStringLiteral("Vol +"), motor([](Engine& e) { e.subir_volumen(5); })));
    rv->addLayout(volumen);
    botones->addWidget(reproduccion);

    auto [cola, cv] = uihelpers::grupo(QStringLiteral("Cola"));
    cv->addWidget(
        boton(QStringLiteral("Actualizar"), [this] { a_salvo(this, NO_SE_PUDO, [this] { cargar_cola(); }); }));
    // The step is relative to the queue order: -1 moves the song one place towards the front, +1
    // one place back.
    cv->addWidget(boton(QStringLiteral("Adelantar seleccionada"),
        [this] { cambiar_seleccionada([](qint64 id) { return playqueue::mover(id, -1); }); }));
    cv->addWidget(boton(QStringLiteral("Atrasar seleccionada"),
        [this] { cambiar_seleccionada([](qint64 id) { return playqueue::mover(id, +1); }); }));
    cv->addWidget(boton(QStringLiteral("Marcar como VIP"),
        [this] { cambiar_seleccionada([](qint64 id) { return playqueue::subir_a_vip(id); }); }));
    cv->addWidget(boton(
        QStringLiteral("Quitar seleccionada"), [this] { quitar(); }, false, true));
    cv->addWidget(boton(
        QStringLiteral("Vaciar la cola"), [this] { vaciar(); }, false, true));
    botones->addWidget(cola);
    botones->addStretch(1);
    h->addWidget(columna);

    a_salvo(this, NO_SE_PUDO, [this] { cargar_cola(); });
}

void PestanaCola::recargar()
{
    PestanaAdmin::recargar();
    cargar_cola();
}

void PestanaCola::cargar_cola()
{
    // The selection goes with the old rows, so after a reload the buttons that need a selected
    // song do nothing until one is chosen again.
    lista_->clear();
    int posicion = 0;
    QList<QTreeWidgetItem*> filas;
    for (const QueueItem& q : playqueue::listar()) {
        auto* fila = new QTreeWidgetItem({QString::number(++posicion), q.song.code, q.song.title, q.song.artist_name,
            q.song.duration_str(), q.is_vip() ? QStringLiteral("VIP") : QStringLiteral("Normal")});
        // The queue id travels with the row, so an edit targets that entry even if its position
        // has changed since the table was filled; the "#" column is only a count from 1.
        fila->setData(0, Qt::UserRole, q.id);
        if (q.is_vip()) {
            fila->setForeground(5, QColor(theme::p().vip));
            QFont negrita = fila->font(5);
            negrita.setBold(true);
            fila->setFont(5, negrita);
        }
        filas << fila;
    }
    lista_->addTopLevelItems(filas);
}

std::optional<qint64> PestanaCola::seleccionada() const
{
    const QList<QTreeWidgetItem*> elegidas = lista_->selectedItems();
    if (elegidas.isEmpty())
        return std::nullopt;
    // Single selection mode means the first item is the only one. The role and column must match
    // those written by cargar_cola().
    return elegidas.first()->data(0, Qt::UserRole).toLongLong();
}

void PestanaCola::cambiar_seleccionada(const std::function<bool(qint64)>& cambio)
{
    const std::optional<qint64> id = seleccionada();
    if (!id)
        return;
    a_salvo(this, NO_SE_PUDO, [&] {
        if (!cambio(*id))
            return;  // edge of its band, or no longer queued
        // playqueue was called directly, so the engine's listeners are told here; a refused change
        // returns earlier and leaves both table and selection as they were.
        emit admin_.engine().queue_changed();
        cargar_cola();
    });
}

void PestanaCola::saltar()
{
    a_salvo(this, NO_SE_PUDO, [this] {
        Engine& engine = admin_.engine();
        // The next song leaves the queue only after the fade: reload again
        // when it starts, so the list shows the queue after the skip.
        disconnect(tras_salto_);
        // Connected before saltar() so that a song change signalled during that call is caught
        // too. Keeping the handle lets a second skip replace a pending reload instead of adding
        // another.
        tras_salto_ = connect(&engine, &Engine::now_playing_changed, this, [this] {
            // One use only: later song changes must not trigger this reload.
            disconnect(tras_salto_);
            a_salvo(this, NO_SE_PUDO, [this] { cargar_cola(); });
        });
        engine.saltar();
        cargar_cola();
    });
}

void PestanaCola::quitar()
{
    const std::optional<qint64> id = seleccionada();
    if (!id)
        return;
    a_salvo(this, NO_SE_PUDO, [&] {
        admin_.engine().quitar_de_cola(*id);
        cargar_cola();
    });
}

void PestanaCola::vaciar()
{
    // Any answer but Yes, closing the box included, leaves the queue untouched.
    if (QMessageBox::question(this, QStringLiteral("Vaciar cola"),
            QStringLiteral("Se quitaran todas las canciones en espera. Continuar?")) != QMessageBox::Yes)
        return;
    a_salvo(this, NO_SE_PUDO, [this] {
        admin_.engine().limpiar_cola();
        cargar_cola();
    });
}

}  // namespace tocalia::ui
