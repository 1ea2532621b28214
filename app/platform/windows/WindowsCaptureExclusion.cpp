#include "platform/CaptureExclusion.h"

#include <windows.h>

namespace lumivesta {

namespace {

constexpr DWORD kExcludeFromCapture = 0x11; // WDA_EXCLUDEFROMCAPTURE

QString lastError(const char *what)
{
    return QStringLiteral("%1 (error %2)").arg(QLatin1String(what)).arg(::GetLastError());
}

class WindowsCaptureExclusion final : public CaptureExclusion {
public:
    Outcome excludeActiveWindow() override
    {
        // Bound by name at run time: older systems lack the affinity call, and the app must
        // start there all the same.
        HMODULE user32 = ::LoadLibraryW(L"user32.dll");
        if (!user32)
            return Failed{lastError("user32.dll could not be loaded")};
        using GetActiveWindowFn = HWND(WINAPI *)();
        using SetWindowDisplayAffinityFn = BOOL(WINAPI *)(HWND, DWORD);
        const auto getActiveWindow =
            reinterpret_cast<GetActiveWindowFn>(reinterpret_cast<void *>(::GetProcAddress(user32, "GetActiveWindow")));
        const auto setAffinity = reinterpret_cast<SetWindowDisplayAffinityFn>(
            reinterpret_cast<void *>(::GetProcAddress(user32, "SetWindowDisplayAffinity")));
        Outcome outcome = Failed{QStringLiteral("GetActiveWindow or SetWindowDisplayAffinity not found in user32.dll")};
        if (getActiveWindow && setAffinity) {
            if (HWND window = getActiveWindow(); !window) {
                outcome = NoActiveWindow{};
            } else {
                // Zero means the system refused; the caller logs the value either way.
                outcome = Applied{int(setAffinity(window, kExcludeFromCapture))};
            }
        }
        ::FreeLibrary(user32);
        return outcome;
    }
};

} // namespace

std::unique_ptr<CaptureExclusion> createSystemCaptureExclusion()
{
    return std::make_unique<WindowsCaptureExclusion>();
}

} // namespace lumivesta
