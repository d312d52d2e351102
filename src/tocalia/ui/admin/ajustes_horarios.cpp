/*
 * Builds three groups of settings controls that depend on the clock and does nothing with the
 * stored values beyond editing them. Each constructor fills a form row by row, pairing a control
 * tied to a setting key with a line of help. The price slots share one layout routine, which puts
 * the slot number into its keys, so the number passed in decides which settings a row edits. Slot
 * names and weekday boxes are wired by hand here, because they clean up or combine what was
 * entered before writing it to the configuration.
 */
#include "tocalia/ui/admin/ajustes_horarios.h"

#include "tocalia/core/config.h"
#include "tocalia/playback/credits.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tocalia::ui {

using ajustes::fila_con_ayuda;
using ajustes::fila_de_horas;
using theme::px;
namespace uh = uihelpers;

GrupoAmbientalTiempos::GrupoAmbientalTiempos(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Musica ambiental: tiempos y horario"), parent)
{
    QFormLayout* f = formulario_simple();
    // Turns a plain literal into the QString key that spin() takes, and steps by 1 unless a row
    // asks for more.
    const auto s = [this](const char* clave, int minimo, int maximo, int paso = 1) {
        return spin(QString::fromLatin1(clave), minimo, maximo, paso);
    };
    // The range runs to ten minutes, so this row steps by 5 s instead of 1.
    fila_con_ayuda(f, QStringLiteral("Espera tras la musica pedida (s):"), s("ambiental_espera_s", 0, 600, 5),
        QStringLiteral("Segundos de silencio entre la ultima cancion pedida y la musica ambiental. 0: sigue al "
                       "instante."));
    fila_con_ayuda(f, QStringLiteral("Silencio entre canciones de ambiental (s):"), s("ambiental_pausa_s", 0, 60),
        QStringLiteral("Pausa entre una cancion de fondo y la siguiente. 0: una tras otra."));
    fila_con_ayuda(f, QStringLiteral("Pedido durante la ambiental:"),
        check(
            QStringLiteral("ambiental_pedido_corta"), QStringLiteral("Cortar la cancion de fondo (con la atenuacion)")),
        QStringLiteral("Sin marcar, la cancion pedida espera a que termine la de fondo."));
    // Both boxes stop at 23, so midnight can only be entered as 0. Equal hours are a valid choice
    // with a meaning of their own, given in the help text.
    fila_con_ayuda(f, QStringLiteral("Ambiental desde las:"),
        fila_de_horas(s("ambiental_desde", 0, 23), s("ambiental_hasta", 0, 23)),
        QStringLiteral("Fuera de ese horario no suena musica de fondo; lo pedido suena siempre. Las dos horas "
                       "iguales: todo el dia."));
    fila_con_ayuda(f, QStringLiteral("No repetir y ambiental:"),
        check(QStringLiteral("ambiental_cuenta_para_repetir"),
            QStringLiteral("Lo que sono de fondo cuenta como \"sono hace poco\"")),
        QStringLiteral("Sin marcar, un cliente puede pedir una cancion que sono de fondo. La musica ambiental igual "
                       "evita sus ultimas 25 canciones."));
}

GrupoPreciosPorHorario::GrupoPreciosPorHorario(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Precios por horario"), parent)
{
    QVBoxLayout* v = columna(10);
    v->addWidget(uh::nota(QStringLiteral(
        "Hasta cuatro franjas semanales con su propio precio, o libres (happy hour, tardes gratis). Vale la primera "
        "franja activa que abarque la hora; fuera de todas rigen los precios de la pestana de creditos. Una franja "
        "que pasa la medianoche pertenece al dia en que empieza; con las dos horas iguales dura todo el dia.")));
    // Counts from 1 through MAX_FRANJAS inclusive because n goes straight into the setting keys
    // and the visible labels. Starting at 0 would address keys of a slot that the rest of this
    // class never names.
    for (int n = 1; n <= credits::MAX_FRANJAS; ++n)
        v->addLayout(franja(n));
}

// Returns the slot's form without installing it; the constructor adds it to its column, which then
// owns it. The order of the calls below is the order of the rows on screen.
QFormLayout* GrupoPreciosPorHorario::franja(int n)
{
    // Composes the key of one field: n = 2 with "desde" gives franja2_desde.
    const auto clave = [n](const char* campo) { return QStringLiteral("franja%1_%2").arg(n).arg(campo); };
    auto* f = uh::formulario();

    auto* cabecera = new QHBoxLayout;
    cabecera->setSpacing(px(10));
    cabecera->addWidget(check(clave("activa"), QStringLiteral("Activa")));
    const QString por_defecto = QStringLiteral("Franja %1").arg(n);
    auto* nombre = registrar(clave("nombre"), new QLineEdit(get_config().get(clave("nombre"))));
    nombre->setPlaceholderText(por_defecto);
    // editingFinished comes on Enter or when focus leaves, so a half-typed name is not stored. The
    // key and the default are captured by value because the locals are gone once franja() returns.
    connect(nombre, &QLineEdit::editingFinished, this, [nombre, k = clave("nombre"), por_defecto] {
        QString valor = nombre->text().trimmed();
        // A name left empty or made only of spaces falls back to the default, so clearing slot 2
        // stores "Franja 2".
        if (valor.isEmpty())
            valor = por_defecto;
        // Leaving the box untouched also ends an edit; comparing first avoids a pointless write.
        if (valor != get_config().get(k))
            get_config().set(k, valor);
        // Shows the trimmed or default name that was kept. setText() does not emit
        // editingFinished, so this does not call the handler again.
        if (nombre->text() != valor)
            nombre->setText(valor);
    });
    cabecera->addWidget(nombre, 1);
    fila_con_ayuda(f, QStringLiteral("Franja %1:").arg(n), cabecera,
        QStringLiteral("El nombre queda anotado en cada cobro hecho con el precio de la franja."));

    agregar_dias(f, n);
    fila_con_ayuda(f, QStringLiteral("Desde las:"),
        fila_de_horas(spin(clave("desde"), 0, 23), spin(clave("hasta"), 0, 23)),
        QStringLiteral("Horas enteras; la franja termina al empezar la hora final."));

    auto* precios = new QHBoxLayout;
    precios->setSpacing(px(8));
    // The two prices have separate keys and ranges, 0 to 20 and 0 to 50, and neither box limits
    // the other.
    auto* cancion = spin(clave("costo_cancion"), 0, 20);
    auto* vip = spin(clave("costo_vip"), 0, 50);
    cancion->setMaximumWidth(px(90));
    vip->setMaximumWidth(px(90));
    precios->addWidget(cancion);
    precios->addWidget(new QLabel(QStringLiteral("VIP")));
    precios->addWidget(vip);
    // Kept under its own key instead of setting the prices to 0, so the two costs are still there
    // when the slot stops being free.
    precios->addWidget(check(clave("libre"), QStringLiteral("Libre")));
    precios->addStretch(1);
    fila_con_ayuda(f, QStringLiteral("Creditos por cancion:"), precios,
        QStringLiteral("Libre: en esta franja nada se cobra, como el modo libre."));
    return f;
}

// Stores the days of a slot as one string of digits, 1 for Monday to 7 for Sunday: Monday,
// Wednesday and Friday give "135". The boxes are filled from that string, and a change to one of
// them rebuilds it whole.
void GrupoPreciosPorHorario::agregar_dias(QFormLayout* f, int n)
{
    // A layout, not a widget: a plain widget would paint the window's
    // background across the group.
    auto* fila_dias = new QHBoxLayout;
    fila_dias->setSpacing(px(6));
    const QString k = QStringLiteral("franja%1_dias").arg(n);
    const QString guardados = get_config().get(k);
    QList<QCheckBox*> casillas;
    const char* iniciales[] = {"L", "M", "X", "J", "V", "S", "D"};
    for (int d = 1; d <= 7; ++d) {
        auto* c = new QCheckBox(QString::fromLatin1(iniciales[d - 1]));
        c->setObjectName(QStringLiteral("franja%1_dia%2").arg(n).arg(d));
        // Searching for the digit is enough because each day is a single character, so the order
        // of the stored digits does not matter. This runs before the signals are connected, so
        // loading the boxes writes nothing back.
        c->setChecked(guardados.contains(QString::number(d)));
        casillas.push_back(c);
        fila_dias->addWidget(c);
    }
    fila_dias->addStretch(1);
    // Needs its own loop: the lambda copies the list, and the copy must already hold all seven
    // boxes. Connecting in the loop above would capture a shorter list and index past its end.
    for (QCheckBox* c : casillas) {
        connect(c, &QCheckBox::toggled, this, [casillas, k] {
            // Walking the days from 1 to 7 keeps the text sorted whatever the order of the clicks:
            // ticking Sunday and then Monday still gives "17". With no box ticked the text is
            // empty.
            QString texto;
            for (int d = 1; d <= 7; ++d)
                if (casillas[d - 1]->isChecked())
                    texto += QString::number(d);
            get_config().set(k, texto);
        });
    }
    fila_con_ayuda(f, QStringLiteral("Dias:"), fila_dias, QStringLiteral("De lunes (L) a domingo (D)."));
}

GrupoLimitesPorHora::GrupoLimitesPorHora(QWidget* parent)
    : GrupoAjustes(QStringLiteral("Limites por hora"), parent)
{
    QFormLayout* f = formulario_simple();
    const auto s = [this](const char* clave, int minimo, int maximo) {
        return spin(QString::fromLatin1(clave), minimo, maximo);
    };
    fila_con_ayuda(f, QStringLiteral("Canciones largas (minutos):"), s("largas_minutos", 0, 60),
        QStringLiteral("Las canciones que duran mas que esto tienen limite. 0: sin limite."));
    // Each entry pairs the text on screen with the word that is stored, so the wording can change
    // without touching saved settings, while "rechazar" and "recargo" must stay as they are.
    fila_con_ayuda(f, QStringLiteral("Con las largas:"),
        combo(QStringLiteral("largas_accion"),
            {{QStringLiteral("No se pueden pedir"), QStringLiteral("rechazar")},
                {QStringLiteral("Cuestan 1 credito mas"), QStringLiteral("recargo")}}),
        QStringLiteral("El credito de mas se suma al precio normal o VIP; en modo libre no se cobra."));
    fila_con_ayuda(f, QStringLiteral("Limite de largas desde las:"),
        fila_de_horas(s("largas_desde", 0, 23), s("largas_hasta", 0, 23)),
        QStringLiteral("Las dos horas iguales: todo el dia."));
    fila_con_ayuda(f, QStringLiteral("Genero cerrado a pedidos:"),
        combo(QStringLiteral("genero_cerrado"), ajustes::entradas_de_generos(QStringLiteral("Ninguno"))),
        QStringLiteral("Entre esas horas el genero no se puede pedir y la musica ambiental lo deja de lado; el "
                       "cliente lee desde que hora se puede pedir."));
    // Equal hours mean the opposite of what they mean in the long-song row above: there the limit
    // lasts all day, here the genre is not closed at all.
    fila_con_ayuda(f, QStringLiteral("Cerrado desde las:"),
        fila_de_horas(s("genero_cerrado_desde", 0, 23), s("genero_cerrado_hasta", 0, 23)),
        QStringLiteral("Las dos horas iguales: no se cierra."));
}

}  // namespace tocalia::ui
