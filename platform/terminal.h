// Whether a person is watching: a view that redraws itself in place (status --watch) does so
// only on a terminal, and follows the last one as plain text anywhere else.
#pragma once

namespace aeridon::platform {

// True when standard output is a terminal. On the simulated machine the simulator may say so in
// its place, so that a test can see both forms.
bool outputIsTerminal();

} // namespace aeridon::platform
