// The one table of what can be typed on the customer screen's keypad: the
// three-digit system commands, their descriptions, which need the operator's
// code, and the footer legend. Data only; the customer window interprets it.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <utility>

namespace tocalia::ui::keymap {

// Commands begin with 0 so they never clash with a list number ("09" vs "009").
extern const QString CMD_INICIO;
extern const QString CMD_COLA;
extern const QString CMD_PAUSA;
extern const QString CMD_AYUDA;
extern const QString CMD_BUSCAR_TOP;
extern const QString CMD_VIP;
extern const QString CMD_VOLUMEN;
extern const QString CMD_SALTAR;
extern const QString CMD_QUITAR_ULTIMA;
extern const QString CMD_LIMPIAR_COLA;
extern const QString CMD_CREDITO;
extern const QString CMD_ADMIN;
extern const QString CMD_APAGAR;
extern const QString CMD_SALIR;

// Codes that ask for the operator's code before they run.
extern const QSet<QString> COMANDOS_PROTEGIDOS;

// Code and description of every command, in definition order.
extern const QList<std::pair<QString, QString>> DESCRIPCIONES;

// Footer legend: key label and text, in display order.
extern const QList<std::pair<QString, QString>> AYUDA_RAPIDA;

// The description of a code, or an empty text for an unknown one.
QString descripcion(const QString& codigo);

// The patrons' commands (not protected), in definition order.
QList<QString> comandos_del_cliente();

}  // namespace tocalia::ui::keymap
