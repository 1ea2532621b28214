#include "platform/CaptureExclusion.h"

namespace lumivesta {

namespace {

// X11 and Wayland offer no way for a window to keep itself out of captures.
class NoCaptureExclusion final : public CaptureExclusion {
public:
    Outcome excludeAppWindows() override
    {
        return Failed{QStringLiteral("no capture exclusion exists on this platform")};
    }
};

} // namespace

std::unique_ptr<CaptureExclusion> createSystemCaptureExclusion()
{
    return std::make_unique<NoCaptureExclusion>();
}

} // namespace lumivesta
