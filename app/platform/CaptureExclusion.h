#pragma once

#include <QString>
#include <memory>
#include <variant>

namespace lumivesta {

// Asks the window system to leave the app's active window out of screen captures and
// recordings.
class CaptureExclusion {
public:
    struct NoActiveWindow {};
    struct Applied {
        int result; // what the system call returned; non-zero on success
    };
    struct Failed {
        QString error;
    };
    using Outcome = std::variant<NoActiveWindow, Applied, Failed>;

    virtual ~CaptureExclusion() = default;
    virtual Outcome excludeActiveWindow() = 0;
};

// Windows: SetWindowDisplayAffinity(GetActiveWindow(), WDA_EXCLUDEFROMCAPTURE), both bound at
// run time from user32.dll. Elsewhere: a facility that reports that no exclusion exists.
std::unique_ptr<CaptureExclusion> createSystemCaptureExclusion();

} // namespace lumivesta
