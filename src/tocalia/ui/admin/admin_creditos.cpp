/*
 * Builds the credits page and carries its controls' requests to the engine, the ledger and the
 * settings. Except for free play, each button handler works the same way: inside a_salvo it
 * changes the balance, then calls refrescar, which reads balance and history again, so the page
 * shows stored values and not sums of its own. Credits and simulated coins go through the engine,
 * while clearing the balance writes to the ledger directly and has to emit the engine's
 * credits_changed itself. The free-play box saves a setting instead, and goes back to the stored
 * value when saving fails.
 */
#include "tocalia/ui/admin/admin_creditos.h"

#include "tocalia/core/config.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_ajustes.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <utility>

namespace tocalia::ui {

using theme::px;
using uihelpers::a_salvo;
using uihelpers::boton;

namespace {
// Shared by the balance handlers and by the first fill in the constructor; only the free-play box
// passes a text of its own.
const QString NO_SE_PUDO = QStringLiteral("No se pudo cambiar el saldo");
constexpr int MOVIMIENTOS = 60;
}  // namespace

PestanaCreditos::PestanaCreditos(VentanaAdmin& admin, QWidget* parent)
    : PestanaAdmin(parent)
    , admin_(admin)
{
    QVBoxLayout* columna = uihelpers::pestana_con_scroll(this);

    auto [estado, ev] = uihelpers::grupo(QStringLiteral("Estado"));
    QFormLayout* fe = uihelpers::formulario();
    saldo_ = new QLabel(QStringLiteral("0"));
    saldo_->setObjectName(QStringLiteral("saldoActual"));
    saldo_->setStyleSheet(
        QStringLiteral("font-size: %1; font-weight: 800; color: %2;").arg(theme::fuente(32), theme::p().ok));
    fe->addRow(QStringLiteral("Saldo actual:"), saldo_);
    ev->addLayout(fe);
    libre_ = new QCheckBox(QStringLiteral("Modo libre (la tocalia no cobra creditos)"));
    // Set before toggled is connected below, so showing the stored value does not run
    // cambiar_modo_libre, which would save it again and emit credits_changed while the tab is
    // still being built.
    libre_->setChecked(get_config().get_bool(QStringLiteral("modo_libre")));
    uihelpers::ligar_ajuste(libre_, QStringLiteral("modo_libre"));
    connect(libre_, &QCheckBox::toggled, this, &PestanaCreditos::cambiar_modo_libre);
    ev->addWidget(libre_);
    columna->addWidget(estado);

    auto [tarifas, tv] = uihelpers::grupo(QStringLiteral("Tarifas"));
    QFormLayout* ft = uihelpers::formulario();
    // Each pair is a row's label and the settings key its box edits; one more price needs only one
    // more pair here.
    for (const auto& [etiqueta, clave] :
        {std::pair{"Creditos por cancion:", "costo_cancion"}, std::pair{"Creditos por cancion VIP:", "costo_vip"},
            std::pair{"Creditos por moneda:", "creditos_por_moneda"}}) {
        QSpinBox* precio = ajustes::caja_numerica(QLatin1String(clave), 1, 99);
        precio->setMaximumWidth(px(160));  // a number, not a line of text
        ft->addRow(QLatin1String(etiqueta), precio);
    }
    tv->addLayout(ft);
    columna->addWidget(tarifas);

    auto [operaciones, ov] = uihelpers::grupo(QStringLiteral("Operaciones"));
    ov->addLayout(uihelpers::fila_botones({
        boton(QStringLiteral("+1 credito"), [this] { acreditar(1); }),
        boton(QStringLiteral("+5 creditos"), [this] { acreditar(5); }),
        boton(QStringLiteral("+10 creditos"), [this] { acreditar(10); }),
        boton(
            QStringLiteral("Simular moneda"), [this] { simular_moneda(); }, true),
    }));
    ov->addLayout(uihelpers::fila_botones({
        boton(
            QStringLiteral("Poner saldo en cero"), [this] { saldo_en_cero(); }, false, true),
    }));
    columna->addWidget(operaciones);

    auto [ultimos, uv] = uihelpers::grupo(QStringLiteral("Ultimos movimientos"));
    movimientos_ = new QPlainTextEdit;
    movimientos_->setReadOnly(true);
    movimientos_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The application style sheet gives every text box a button's height;
    // the ledger keeps room for several lines even on a small screen.
    movimientos_->setStyleSheet(QStringLiteral("QPlainTextEdit { min-height: %1px; }").arg(px(150)));
    uv->addWidget(movimientos_);
    columna->addWidget(ultimos, 1);

    // Last, because refrescar writes to saldo_ and movimientos_, which must exist by now. Behind
    // a_salvo a ledger that cannot be read still leaves a complete tab.
    a_salvo(this, NO_SE_PUDO, [this] { refrescar(); });
}

QString PestanaCreditos::linea_de_movimiento(const QString& at, int delta, int balance, const QString& razon)
{
    // The plus flag keeps the sign on additions too: a delta of 5 that leaves 12 reads "+5   saldo
    // 12". Passing all four texts in one arg call fills them in a single pass, so a "%1" inside
    // the reason stays as it is.
    return QStringLiteral("%1   %2   saldo %3   (%4)")
        .arg(at, QString::asprintf("%+d", delta), QString::number(balance), razon);
}

void PestanaCreditos::recargar()
{
    PestanaAdmin::recargar();
    refrescar();
}

void PestanaCreditos::refrescar()
{
    // Nothing is caught here: the handlers call this inside a_salvo, while recargar lets an
    // exception through to its own caller.
    saldo_->setText(QString::number(credits::balance()));
    QStringList lineas;
    for (const credits::Movimiento& m : credits::historial(MOVIMIENTOS))
        lineas << linea_de_movimiento(m.at, m.delta, m.balance, m.reason);
    movimientos_->setPlainText(lineas.join(QLatin1Char('\n')));
}

void PestanaCreditos::cambiar_modo_libre(bool libre)
{
    // The order counts: the setting is stored before the signal goes out, so a listener that reads
    // it finds the new mode. The balance sent is the current one, unchanged. If storing throws,
    // nothing is announced.
    const bool ok = a_salvo(this, QStringLiteral("No se pudo guardar el ajuste"), [this, libre] {
        get_config().set(QStringLiteral("modo_libre"), libre);
        // The customer screen switches its credit display at once.
        emit admin_.engine().credits_changed(credits::balance());
    });
    if (!ok) {
        // Show what is stored, not what was asked for.
        const QSignalBlocker quieto(libre_);
        // With the box's signals blocked this does not enter the slot again, which would try to
        // save once more.
        libre_->setChecked(get_config().get_bool(QStringLiteral("modo_libre")));
    }
}

void PestanaCreditos::acreditar(int cantidad)
{
    a_salvo(this, NO_SE_PUDO, [this, cantidad] {
        admin_.engine().acreditar(cantidad, QStringLiteral("administracion"));
        refrescar();
    });
}

void PestanaCreditos::simular_moneda()
{
    a_salvo(this, NO_SE_PUDO, [this] {
        // One coin, not one credit: the engine is told of the coin and no amount is worked out
        // here.
        admin_.engine().moneda(1);
        refrescar();
    });
}

void PestanaCreditos::saldo_en_cero()
{
    a_salvo(this, NO_SE_PUDO, [this] {
        // If this throws, neither the signal nor the refresh happens and the page keeps its former
        // figures.
        credits::poner_saldo(0, QStringLiteral("administracion"));
        emit admin_.engine().credits_changed(0);
        refrescar();
    });
}

}  // namespace tocalia::ui
