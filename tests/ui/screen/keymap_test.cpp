/*
 * Pins the keymap's tables to literal values: the described commands, the operator-protected set,
 * the patrons' subset and the footer legend. The first test collects each described code in a set,
 * which catches repeats and then shows that the protected codes are described too. Adding,
 * removing or reordering a command therefore means updating the counts and lists here.
 */
#include "tocalia/ui/screen/keymap.h"

#include <gtest/gtest.h>

using namespace tocalia::ui;

TEST(Keymap, CommandsAreThreeDigitsFromZeroAndDescribed)
{
    ASSERT_EQ(keymap::DESCRIPCIONES.size(), 14);
    QSet<QString> vistos;
    for (const auto& [codigo, texto] : keymap::DESCRIPCIONES) {
        EXPECT_EQ(codigo.size(), 3) << codigo.toStdString();
        EXPECT_TRUE(codigo.startsWith(QLatin1Char('0'))) << codigo.toStdString();
        EXPECT_FALSE(texto.isEmpty());
        EXPECT_TRUE(!vistos.contains(codigo)) << "repeated " << codigo.toStdString();
        vistos.insert(codigo);
        // Operator commands say so; patrons' commands do not.
        EXPECT_EQ(texto.endsWith(QStringLiteral("(operador)")), keymap::COMANDOS_PROTEGIDOS.contains(codigo))
            << codigo.toStdString();
    }
    EXPECT_EQ(keymap::COMANDOS_PROTEGIDOS.size(), 8);
    for (const QString& codigo : keymap::COMANDOS_PROTEGIDOS)
        EXPECT_TRUE(vistos.contains(codigo)) << codigo.toStdString();
    EXPECT_EQ(keymap::descripcion(keymap::CMD_ADMIN), "Administracion (operador)");
    // A code outside the table gives an empty description, not an error.
    EXPECT_EQ(keymap::descripcion(QStringLiteral("005")), "");
}

TEST(Keymap, PatronsCommandsInDefinitionOrder)
{
    const QList<QString> esperados = {keymap::CMD_INICIO, keymap::CMD_COLA, keymap::CMD_PAUSA, keymap::CMD_AYUDA,
        keymap::CMD_BUSCAR_TOP, keymap::CMD_VIP};
    EXPECT_EQ(keymap::comandos_del_cliente(), esperados);
    EXPECT_EQ(keymap::CMD_INICIO, "000");
    EXPECT_EQ(keymap::CMD_VIP, "010");
}

TEST(Keymap, FooterLegendKeepsItsBlanks)
{
    const QStringList etiquetas = {"0-9", "ENTER", "SUPR .", "/  -", "*  +", "003"};
    // Stops here on a length mismatch, because the loop indexes AYUDA_RAPIDA by the label count.
    ASSERT_EQ(keymap::AYUDA_RAPIDA.size(), etiquetas.size());
    for (qsizetype i = 0; i < etiquetas.size(); ++i)
        EXPECT_EQ(keymap::AYUDA_RAPIDA[i].first, etiquetas[i]);
    EXPECT_EQ(keymap::AYUDA_RAPIDA[2].second, "Borrar / Atras");
}
