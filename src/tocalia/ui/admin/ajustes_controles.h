// Controls bound to one setting each, for every administration tab, and the
// base of the settings tab's groups. The stored value is put in before the
// binding, so building a control writes nothing. GUI thread only.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <utility>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLayout;
class QSpinBox;
class QVBoxLayout;

namespace tocalia::ui {

namespace ajustes {

// A spin box over [minimo, maximo] showing the stored number clamped, or
// `si_ilegible` (clamped) when the stored text is no number; every change
// stores the new number.
QSpinBox* caja_numerica(const QString& clave, int minimo, int maximo, int paso, int si_ilegible);
// The same with the setting's built-in default for unreadable text.
QSpinBox* caja_numerica(const QString& clave, int minimo, int maximo, int paso = 1);
// A check box storing "1" or "0" at every toggle.
QCheckBox* casilla(const QString& clave, const QString& texto);
// A list of (label, stored text) entries showing the entry whose text equals
// the stored one, else the first; the operator's choice stores its text.
QComboBox* desplegable(const QString& clave, const QList<std::pair<QString, QString>>& entradas);

// Whether both windows' minimum fits `disponible` at factor f.
bool escala_cabe_en(double f, QSize disponible);
// The entries of the size list: automatic first, then the fixed factors at
// which both windows' minimum fits `disponible`, plus `guardado` when it is a
// factor that no longer fits (shown rather than silently replaced).
QList<std::pair<QString, QString>> entradas_escala(QSize disponible, const QString& guardado);
// `primera` (storing the empty text), then every active genre by display
// order storing its id.
QList<std::pair<QString, QString>> entradas_de_generos(const QString& primera);

// A form row, then its help line across the whole width.
void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QWidget* control, const QString& ayuda);
void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QLayout* controles, const QString& ayuda);
// The two hour boxes of a window, "[..] hasta las [..]", each px(90) wide at most.
QHBoxLayout* fila_de_horas(QSpinBox* desde, QSpinBox* hasta, const QString& entre = QStringLiteral("hasta las"));

}  // namespace ajustes

// One group of the settings tab: a titled box whose controls it registers
// by the setting each edits.
class GrupoAjustes : public QGroupBox {
    Q_OBJECT
public:
    explicit GrupoAjustes(const QString& titulo, QWidget* parent = nullptr);

    const QMap<QString, QWidget*>& controles() const { return controles_; }
    // Before the tab shows the stored values again: lists read again and
    // whatever the bound controls do not show.
    virtual void recargar() { }

protected:
    template <typename T> T* registrar(const QString& clave, T* control)
    {
        controles_.insert(clave, control);
        return control;
    }
    QSpinBox* spin(const QString& clave, int minimo, int maximo, int paso = 1);
    QCheckBox* check(const QString& clave, const QString& texto);
    QComboBox* combo(const QString& clave, const QList<std::pair<QString, QString>>& entradas);

    // A plain group: a form in a column; notes go under the form (inside it
    // they would be sized for its narrowest width and leave a tall blank).
    QFormLayout* formulario_simple();
    void nota_bajo_formulario(const QString& texto);
    // A group holding more than a form (uihelpers::grupo's margins).
    QVBoxLayout* columna(int espaciado = 8);

private:
    QMap<QString, QWidget*> controles_;
};

}  // namespace tocalia::ui
