// Fixture: every test gets a fresh temporary data folder (TOCALIA_HOME) and a
// fresh Database in it; process-wide instances are dropped before and after.
#pragma once

#include "tocalia/core/db.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia::test {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The data folder of this test.
    QString home() const { return dir_.path(); }
    // A path inside the data folder.
    QString file(const QString& name) const { return dir_.filePath(name); }
    Database& db() { return get_db(); }

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
};

}  // namespace tocalia::test
