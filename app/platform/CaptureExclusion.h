#pragma once

#include <QString>
#include <memory>
#include <variant>

namespace lumivesta {

// Asks the window system to leave the app's own windows out of screen captures and
// recordings.
class CaptureExclusion {
public:
    struct NoAppWindow {};
    struct Applied {
        int result; // what the system call returned; non-zero on success
    };
    struct Failed {
        QString error;
    };
    using Outcome = std::variant<NoAppWindow, Applied, Failed>;

    virtual ~CaptureExclusion() = default;
    virtual Outcome excludeAppWindows() = 0;
};

// Windows: SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) on the top-level window of each of
// the app's windows, applied again when one is remade (WindowCaptureGuard); the call is bound at
// run time from user32.dll. Elsewhere: a facility that reports that no exclusion exists.
std::unique_ptr<CaptureExclusion> createSystemCaptureExclusion();

} // namespace lumivesta
