// The help pages of the settings tab's "?" buttons. GUI thread or any.
#pragma once

#include <QString>

namespace tocalia::ui::ayuda_ajustes {

// Command 040: the volume without the remote control.
QString volumen_sin_control();
// Loudness levelling: why songs differ, what it does, how it measures, the target.
QString volumen_parejo();
// One monitor, two monitors, no video, video durations.
QString video();
// Self-update: download, checksum, when it installs, what survives.
QString actualizaciones();

}  // namespace tocalia::ui::ayuda_ajustes
