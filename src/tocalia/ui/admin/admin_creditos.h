// The administration's "Creditos" tab: the balance, free play, the prices and
// credits added or cleared by hand, with the last 60 ledger rows. Changes the
// customer screen must show go through the engine or its credits signal. The
// balance and ledger are a snapshot, refreshed after each of the tab's own
// actions. GUI thread only.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace tocalia::ui {

class VentanaAdmin;

class PestanaCreditos : public PestanaAdmin {
    Q_OBJECT
public:
    explicit PestanaCreditos(VentanaAdmin& admin, QWidget* parent = nullptr);
    void recargar() override;

    // "{at}   {+delta}   saldo {balance}   ({reason})"
    static QString linea_de_movimiento(const QString& at, int delta, int balance, const QString& razon);

    QLabel* saldo() const { return saldo_; }
    QCheckBox* modo_libre() const { return libre_; }
    QPlainTextEdit* movimientos() const { return movimientos_; }

private:
    // Shows the current balance and reloads the ledger lines.
    void refrescar();

    void cambiar_modo_libre(bool libre);
    void acreditar(int cantidad);
    void simular_moneda();
    void saldo_en_cero();

    VentanaAdmin& admin_;
    QLabel* saldo_ = nullptr;
    QCheckBox* libre_ = nullptr;
    QPlainTextEdit* movimientos_ = nullptr;
};

}  // namespace tocalia::ui
