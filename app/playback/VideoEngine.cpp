#include "playback/VideoEngine.h"

#include <clocale>

namespace lumivesta {

void initialiseVideoEngine()
{
    // libmpv itself is loaded when the first lesson opens; its numbers must read the same
    // whatever the student's locale, from the start.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace lumivesta
