/*
 * Connects the Win32 capture call to WindowCaptureGuard and presents the pair as the Windows
 * facility. The guard picks the windows and calls excludeWindow() for each, which translates the
 * Win32 result into an Outcome.
 */
#include "platform/CaptureExclusion.h"
#include "platform/WindowCaptureGuard.h"
#include "platform/windows/Win32Platform.h"

namespace lumivesta {

namespace {

CaptureExclusion::Outcome excludeWindow(WId window)
{
    const win32::CaptureExclusionResult result = win32::excludeFromCapture(reinterpret_cast<void *>(window));
    switch (result.kind) {
    case win32::CaptureExclusionResult::Kind::NoWindow:
        return CaptureExclusion::NoAppWindow{};
    case win32::CaptureExclusionResult::Kind::Unavailable:
        return CaptureExclusion::Failed{QString::fromStdWString(result.error)};
    case win32::CaptureExclusionResult::Kind::Applied:
        break;
    }
    // A result of 0 is passed on as Applied, so callers must look at the number too.
    return CaptureExclusion::Applied{result.result};
}

class WindowsCaptureExclusion final : public CaptureExclusion {
public:
    Outcome excludeAppWindows() override { return m_guard.guardAppWindows(); }

private:
    // The guard is the windows' event filter, so remade windows are covered only while this object
    // lives.
    WindowCaptureGuard m_guard{excludeWindow};
};

} // namespace

std::unique_ptr<CaptureExclusion> createSystemCaptureExclusion()
{
    return std::make_unique<WindowsCaptureExclusion>();
}

} // namespace lumivesta
