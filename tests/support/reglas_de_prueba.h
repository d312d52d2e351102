// The settings an engine test starts from: the admission rules (no repeat
// window, no cap per artist) that would get in the way of most cases are off;
// the cases about them set them again.
#pragma once

namespace tocalia::test {

void sin_reglas_de_admision(int fade_ms);

}  // namespace tocalia::test
