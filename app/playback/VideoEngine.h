#pragma once

namespace lumivesta {

// Prepares the process for libmpv so that players can be created later: mpv_create fails
// under a numeric locale other than "C", which Qt may have set.
void initialiseVideoEngine();

} // namespace lumivesta
