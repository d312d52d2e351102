// Waiting in tests: runs the event loop until a condition holds or the time
// is up, so timers, queued signals and the media backend get to run.
#pragma once

#include <functional>

namespace tocalia::test {

// True as soon as `condicion` holds; false when `ms` pass first.
bool esperar_hasta(const std::function<bool()>& condicion, int ms = 5000);

// Runs the event loop for `ms`.
void esperar(int ms);

}  // namespace tocalia::test
