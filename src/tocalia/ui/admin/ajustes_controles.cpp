/*
 * Creates the controls that edit one stored setting each, and the group base that keeps track of
 * them. Every maker follows the same order: build the widget, put in the stored value, bind it
 * with ligar_ajuste, and connect the slot that writes. Connecting earlier would turn the initial
 * value into a write. GrupoAjustes calls these makers and files each result under its setting's
 * key.
 */
#include "tocalia/ui/admin/ajustes_controles.h"

#include "tocalia/core/config.h"
#include "tocalia/library/library.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace tocalia::ui {

using theme::px;
namespace uh = uihelpers;

namespace ajustes {

// The range goes in before the value, because a new QSpinBox spans 0 to 99 and would cut a stored
// 500 down to 99. Clamping affects what is shown: with a range of 0 to 100, a stored 130 appears
// as 100 and stays 130 in the configuration until the box changes.
QSpinBox* caja_numerica(const QString& clave, int minimo, int maximo, int paso, int si_ilegible)
{
    auto* s = new QSpinBox;
    s->setRange(minimo, maximo);
    s->setSingleStep(paso);
    s->setValue(std::clamp(get_config().get_int(clave, si_ilegible), minimo, maximo));
    uh::ligar_ajuste(s, clave);
    QObject::connect(s, &QSpinBox::valueChanged, s, [s, clave](int v) {
        uh::a_salvo(s, QStringLiteral("No se pudo guardar el ajuste"), [&] { get_config().set(clave, v); });
    });
    return s;
}

QSpinBox* caja_numerica(const QString& clave, int minimo, int maximo, int paso)
{
    const ClaveConfig* c = buscar_clave(clave);
    // An unknown key, or a built-in default that is no integer, falls back to minimo. The result
    // still passes through the clamp of the other overload.
    const int defecto = c ? texto_a_entero(QString::fromUtf8(c->defecto)).value_or(minimo) : minimo;
    return caja_numerica(clave, minimo, maximo, paso, static_cast<int>(defecto));
}

QCheckBox* casilla(const QString& clave, const QString& texto)
{
    auto* c = new QCheckBox(texto);
    c->setChecked(get_config().get_bool(clave));
    uh::ligar_ajuste(c, clave);
    QObject::connect(c, &QCheckBox::toggled, c, [clave](bool si) { get_config().set(clave, si); });
    return c;
}

QComboBox* desplegable(const QString& clave, const QList<std::pair<QString, QString>>& entradas)
{
    auto* c = new QComboBox;
    for (const auto& [etiqueta, dato] : entradas)
        c->addItem(etiqueta, dato);
    // findData gives -1 when no entry carries the stored text, and max turns that into the first
    // entry. The setting itself is left as it was until the operator picks something.
    c->setCurrentIndex(std::max(0, c->findData(get_config().get(clave))));
    uh::ligar_ajuste(c, clave);
    // activated: the operator's choice only, never a programmatic change.
    QObject::connect(
        c, &QComboBox::activated, c, [c, clave](int i) { get_config().set(clave, c->itemData(i).toString()); });
    return c;
}

bool escala_cabe_en(double f, QSize disponible)
{
    // The same factor has to suit the administration and the customer window, so failing either
    // one rules it out.
    return theme::escala_cabe(f, theme::MINIMO_ADMIN, disponible) &&
        theme::escala_cabe(f, theme::MINIMO_CLIENTE, disponible);
}

QList<std::pair<QString, QString>> entradas_escala(QSize disponible, const QString& guardado)
{
    QList<std::pair<QString, QString>> e = {
        {QStringLiteral("Automatico segun la pantalla  (%1x)").arg(theme::escala_automatica(), 0, 'f', 2),
            QStringLiteral("auto")}};
    for (double f : {0.85, 1.0, 1.15, 1.3, 1.5}) {
        // The shortest text that reads back as the factor: 1.0, not 1.
        QString corto = QString::number(f, 'g', 3);
        if (!corto.contains(QLatin1Char('.')))
            corto += QStringLiteral(".0");
        // The comparison is between texts, which is why corto must have the stored form: 1.0
        // prints as "1" and becomes "1.0", while 1.3 stays "1.3" under the label "1.30x". A stored
        // "1.5" is kept although it does not fit; a stored factor outside these five gets no
        // entry.
        if (!escala_cabe_en(f, disponible) && corto != guardado)
            continue;
        e.append({QStringLiteral("%1x").arg(f, 0, 'f', 2), corto});
    }
    return e;
}

QList<std::pair<QString, QString>> entradas_de_generos(const QString& primera)
{
    QList<std::pair<QString, QString>> generos = {{primera, QString()}};
    for (const Genre& gen : library::list_genres(true))
        generos.append({gen.name, QString::number(gen.id)});
    return generos;
}

void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QWidget* control, const QString& ayuda)
{
    f->addRow(etiqueta, control);
    f->addRow(uh::nota(ayuda));
}

void fila_con_ayuda(QFormLayout* f, const QString& etiqueta, QLayout* controles, const QString& ayuda)
{
    f->addRow(etiqueta, controles);
    f->addRow(uh::nota(ayuda));
}

QHBoxLayout* fila_de_horas(QSpinBox* desde, QSpinBox* hasta, const QString& entre)
{
    auto* horas = new QHBoxLayout;
    horas->setSpacing(px(8));
    desde->setMaximumWidth(px(90));
    hasta->setMaximumWidth(px(90));
    horas->addWidget(desde);
    horas->addWidget(new QLabel(entre));
    horas->addWidget(hasta);
    horas->addStretch(1);
    return horas;
}

}  // namespace ajustes

GrupoAjustes::GrupoAjustes(const QString& titulo, QWidget* parent)
    : QGroupBox(titulo, parent)
{
}

// The key names the setting and is also the entry in controles(); registering a second control
// under the same key replaces the first there.
QSpinBox* GrupoAjustes::spin(const QString& clave, int minimo, int maximo, int paso)
{
    return registrar(clave, ajustes::caja_numerica(clave, minimo, maximo, paso));
}

QCheckBox* GrupoAjustes::check(const QString& clave, const QString& texto)
{
    return registrar(clave, ajustes::casilla(clave, texto));
}

QComboBox* GrupoAjustes::combo(const QString& clave, const QList<std::pair<QString, QString>>& entradas)
{
    return registrar(clave, ajustes::desplegable(clave, entradas));
}

QFormLayout* GrupoAjustes::formulario_simple()
{
    auto* v = new QVBoxLayout(this);
    auto* f = uh::formulario();
    v->addLayout(f);
    return f;
}

void GrupoAjustes::nota_bajo_formulario(const QString& texto)
{
    // The cast relies on formulario_simple having run first: that is what gives the group its
    // QVBoxLayout, and layout() is null before it. Notes are added in the order of the calls.
    static_cast<QVBoxLayout*>(layout())->addWidget(uh::nota(texto));
}

QVBoxLayout* GrupoAjustes::columna(int espaciado)
{
    return uh::columna_de_grupo(this, espaciado);
}

}  // namespace tocalia::ui
