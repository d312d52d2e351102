/*
 * Points TOCALIA_HOME at a temporary folder around each test and opens a new database there, after
 * dropping the hardware and config state left by earlier code.
 */
#include "support/data_folder.h"

#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"

namespace tocalia::test {

void DataFolderTest::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    old_home_ = qgetenv("TOCALIA_HOME");
    qputenv("TOCALIA_HOME", dir_.path().toUtf8());
    reset_hardware();
    reset_config();
    set_db(std::make_unique<Database>(dir_.filePath(QStringLiteral("tocalia.db"))));
}

void DataFolderTest::TearDown()
{
    reset_hardware();
    reset_config();
    set_db(nullptr);
    qputenv("TOCALIA_HOME", old_home_);
}

}  // namespace tocalia::test
