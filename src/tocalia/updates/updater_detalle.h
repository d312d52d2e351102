// The version comparison's key, for the updater's own source and its tests.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace tocalia::updater {

// The comparison key of a version: numbers from the "."-pieces' digits, at
// least 3 and at most 4 of them. Absurdly long numbers saturate.
std::vector<quint64> clave_version(const QString& version);

}  // namespace tocalia::updater
