// Reading QR pictures back with the zbarimg program (zbar-tools); a missing
// program fails the calling test.
#pragma once

#include <QString>

namespace tocalia::test {

// The text the QR code in the picture file carries ("" when none is read).
QString leer_qr(const QString& png);

}  // namespace tocalia::test
