/*
 * Holds the keypad's command codes, their texts and the footer legend as constants, with two
 * lookups over them. descripcion() scans the description table for a code. comandos_del_cliente()
 * walks the same table and leaves out the codes in the protected set, so those two tables decide
 * between them what counts as a patron's command. A new command therefore needs its constant, its
 * description and, if it is the operator's, its entry in the protected set.
 */
#include "tocalia/ui/screen/keymap.h"

namespace tocalia::ui::keymap {

const QString CMD_INICIO = QStringLiteral("000");
const QString CMD_COLA = QStringLiteral("001");
const QString CMD_PAUSA = QStringLiteral("002");
const QString CMD_AYUDA = QStringLiteral("003");
const QString CMD_BUSCAR_TOP = QStringLiteral("007");
const QString CMD_VIP = QStringLiteral("010");
const QString CMD_VOLUMEN = QStringLiteral("040");
const QString CMD_SALTAR = QStringLiteral("020");
const QString CMD_QUITAR_ULTIMA = QStringLiteral("021");
const QString CMD_LIMPIAR_COLA = QStringLiteral("022");
const QString CMD_CREDITO = QStringLiteral("050");
const QString CMD_ADMIN = QStringLiteral("009");
const QString CMD_APAGAR = QStringLiteral("098");
const QString CMD_SALIR = QStringLiteral("099");

// Literals rather than the constants above: the order in which constants of
// different translation units are built is unspecified.
const QSet<QString> COMANDOS_PROTEGIDOS = {
    QStringLiteral("020"),
    QStringLiteral("021"),
    QStringLiteral("022"),
    QStringLiteral("050"),
    QStringLiteral("009"),
    QStringLiteral("098"),
    QStringLiteral("099"),
    QStringLiteral("040"),
};

// The order here is the order comandos_del_cliente() returns. The "(operador)" in a text is only
// wording: the protection comes from COMANDOS_PROTEGIDOS, so the two have to be kept in step by
// hand.
const QList<std::pair<QString, QString>> DESCRIPCIONES = {
    {QStringLiteral("000"), QStringLiteral("Volver al inicio")},
    {QStringLiteral("001"), QStringLiteral("Ver la cola")},
    {QStringLiteral("002"), QStringLiteral("Pausar / continuar")},
    {QStringLiteral("003"), QStringLiteral("Ayuda")},
    {QStringLiteral("007"), QStringLiteral("Las mas pedidas")},
    {QStringLiteral("010"), QStringLiteral("Siguiente seleccion VIP")},
    {QStringLiteral("040"), QStringLiteral("Manejar el volumen con + y - (operador)")},
    {QStringLiteral("020"), QStringLiteral("Saltar cancion (operador)")},
    {QStringLiteral("021"), QStringLiteral("Quitar ultima de la cola (operador)")},
    {QStringLiteral("022"), QStringLiteral("Vaciar cola (operador)")},
    {QStringLiteral("050"), QStringLiteral("Sumar credito (operador)")},
    {QStringLiteral("009"), QStringLiteral("Administracion (operador)")},
    {QStringLiteral("098"), QStringLiteral("Apagar el equipo (operador)")},
    {QStringLiteral("099"), QStringLiteral("Salir sin apagar (operador)")},
};

// The customer window puts the first half of these pairs on the legend's first line and the rest
// on the second, so moving an entry can change its line.
const QList<std::pair<QString, QString>> AYUDA_RAPIDA = {
    {QStringLiteral("0-9"), QStringLiteral("Digitar")},
    {QStringLiteral("ENTER"), QStringLiteral("Confirmar")},
    {QStringLiteral("SUPR ."), QStringLiteral("Borrar / Atras")},
    {QStringLiteral("/  -"), QStringLiteral("Pagina anterior")},
    {QStringLiteral("*  +"), QStringLiteral("Pagina siguiente")},
    {QStringLiteral("003"), QStringLiteral("Ayuda")},
};

QString descripcion(const QString& codigo)
{
    for (const auto& [c, texto] : DESCRIPCIONES)
        if (c == codigo)
            return texto;
    return {};
}

QList<QString> comandos_del_cliente()
{
    // With the tables above this gives 000, 001, 002, 003, 007 and 010. A code described but not
    // in the protected set ends up here, even one meant for the operator.
    QList<QString> codigos;
    for (const auto& entrada : DESCRIPCIONES)
        if (!COMANDOS_PROTEGIDOS.contains(entrada.first))
            codigos.append(entrada.first);
    return codigos;
}

}  // namespace tocalia::ui::keymap
