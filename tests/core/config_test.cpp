/*
 * Checks the settings store, which keeps every value as text in the settings table and reads it
 * through a cache. The first load writes the defaults of the known keys; after that set changes
 * both table and cache, and reload reads the table again. The get calls take any key and a
 * fallback, while the attr calls accept only known keys and, in their typed forms, only the
 * matching type. Several tests edit rows behind the cache through db(), so what they see depends
 * on whether reload has run since.
 */
#include "tocalia/core/config.h"

#include "support/data_folder.h"

#include <gtest/gtest.h>

using namespace tocalia;

class ConfigTest : public tocalia::test::DataFolderTest { };

TEST_F(ConfigTest, FirstLoadStoresEveryDefault)
{
    Config& cfg = get_config();
    const auto keys = claves_conocidas();
    // A fixed number on purpose: adding or removing a known key means changing it here too.
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM settings").toInt(), static_cast<int>(keys.size()));
    for (const ClaveConfig& k : keys)
        EXPECT_EQ(db().get_setting(k.clave, "<none>"), QString::fromUtf8(k.defecto)) << k.clave;
    EXPECT_EQ(cfg.attr_int("max_cola"), 30);
    EXPECT_EQ(cfg.attr_int("nivel_objetivo"), -16);
    EXPECT_TRUE(cfg.attr_bool("modo_libre"));
    EXPECT_EQ(cfg.attr_text("titulo"), "TOCALIA");
    EXPECT_EQ(cfg.attr("clave_admin").toString(), "7264");
    EXPECT_EQ(cfg.attr("musica_ambiental").typeId(), QMetaType::Bool);
    EXPECT_EQ(cfg.attr("fade_ms").typeId(), QMetaType::Int);
}

TEST_F(ConfigTest, StoredTextsReadByType)
{
    // Numbers are cut towards zero, not rounded: "12.9" gives 12 and "-3.5" gives -3. As booleans
    // only a few words and "1" are true, so " 42 " is false.
    struct Case {
        const char* stored;
        bool as_bool;
        int as_int;  // with get_int's default of -99
    } cases[] = {
        {"yes", true, -99},
        {"SI", true, -99},
        {"  true  ", true, -99},
        {"1", true, 1},
        {"0", false, 0},
        {"no", false, -99},
        {"", false, -99},
        {"verdadero", false, -99},
        {"12.9", false, 12},
        {"-3.5", false, -3},
        {"abc", false, -99},
        {" 42 ", false, 42},
        {"-16", false, -16},
        {"nan", false, -99},
        {"1e3", false, 1000},
    };
    Config& cfg = get_config();
    for (const Case& c : cases) {
        // The same text goes under a boolean key and an integer key. set_setting bypasses the
        // cache, hence the reload.
        db().set_setting("monedero_usar_b", c.stored);
        db().set_setting("max_cola", c.stored);
        cfg.reload();
        EXPECT_EQ(cfg.get_bool("monedero_usar_b"), c.as_bool) << c.stored;
        EXPECT_EQ(cfg.get_int("max_cola", -99), c.as_int) << c.stored;
        // attr_int takes no fallback: unreadable text gives 0, not the key's default of 30.
        EXPECT_EQ(cfg.attr_int("max_cola"), c.as_int == -99 ? 0 : c.as_int) << c.stored;
    }
}

TEST_F(ConfigTest, SetIsSeenAtOnceAndStoredAsText)
{
    Config& cfg = get_config();
    cfg.set("volumen", 55);
    db().execute("UPDATE settings SET value = '1' WHERE key = 'volumen'");  // the cache is not re-read
    EXPECT_EQ(cfg.attr_int("volumen"), 55);
    cfg.reload();
    EXPECT_EQ(cfg.attr_int("volumen"), 1);

    // The reload above left 1 in the cache; 55 is also the value the refused write below must
    // leave in place.
    cfg.set("volumen", 55);
    cfg.set("modo_libre", false);
    cfg.set("escala_ui", 1.15);
    EXPECT_EQ(db().get_setting("volumen"), "55");
    EXPECT_EQ(db().get_setting("modo_libre"), "0");
    EXPECT_EQ(db().get_setting("escala_ui"), "1.15");

    cfg.set("creditos", "-7");
    EXPECT_EQ(cfg.attr_int("creditos"), -7);

    // A write the database refuses is not seen as saved.
    db().execute("PRAGMA query_only = ON");
    // query_only makes SQLite refuse writes on this connection. The cache may change only after
    // the write succeeds, or the next line would read 99.
    EXPECT_THROW(cfg.set("volumen", 99), DatabaseError);
    EXPECT_EQ(cfg.attr_int("volumen"), 55);
    db().execute("PRAGMA query_only = OFF");
}

TEST_F(ConfigTest, UnknownKeysAreKeptButNeverInvented)
{
    // Stored before the first get_config, so the first load already meets a key it does not know.
    db().set_setting("nube_youtube_clave", "abc");
    Config& cfg = get_config();
    EXPECT_EQ(cfg.get("nube_youtube_clave"), "abc");
    cfg.reload();
    EXPECT_EQ(cfg.get("nube_youtube_clave"), "abc");
    EXPECT_EQ(cfg.get("no_existe", "x"), "x");
    EXPECT_EQ(cfg.get_int("no_existe", 5), 5);
    EXPECT_FALSE(cfg.get_bool("no_existe"));
    // Being stored is not enough for attr: the first key has a row and get reads it, yet it throws
    // like the ones that do not exist.
    for (const char* name : {"nube_youtube_clave", "no_existe", "_cache", "_max_cola"})
        EXPECT_THROW(cfg.attr(name), std::out_of_range) << name;
    EXPECT_THROW(cfg.attr_int("titulo"), std::out_of_range);
    EXPECT_THROW(cfg.attr_bool("max_cola"), std::out_of_range);

    // A deleted row falls back to the built-in default, then reappears on reload.
    db().execute("DELETE FROM settings WHERE key = 'max_cola'");
    cfg.reload();
    EXPECT_EQ(cfg.attr_int("max_cola"), 30);
    EXPECT_EQ(db().get_setting("max_cola"), "30");
}
