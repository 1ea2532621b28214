// The app's Windows facilities without Qt: capture exclusion on the app's own top-level window,
// the display kept awake. The machine id and computer name are printed for the calling script
// to compare with what `wine reg query` and `wine hostname` say.
#include "TestRunner.h"
#include "platform/windows/Win32Platform.h"

#include <cstdio>

#include <windows.h>

using namespace lumivesta;

namespace lvtest {

std::vector<Case> win32PlatformCases()
{
    return {
        {"capture exclusion acts on the top-level window that holds the app's view",
         [] {
             WNDCLASSW windowClass{};
             windowClass.lpfnWndProc = DefWindowProcW;
             windowClass.hInstance = GetModuleHandleW(nullptr);
             windowClass.lpszClassName = L"LumivestaCaptureTest";
             RegisterClassW(&windowClass);
             const HWND top = CreateWindowExW(0, windowClass.lpszClassName, L"top", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                              nullptr, nullptr, windowClass.hInstance, nullptr);
             const HWND view = CreateWindowExW(0, windowClass.lpszClassName, L"view", WS_CHILD | WS_VISIBLE, 0, 0, 300,
                                               200, top, nullptr, windowClass.hInstance, nullptr);
             // Another window is active: it is not the one excluded.
             const HWND other = CreateWindowExW(0, windowClass.lpszClassName, L"other", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                                200, nullptr, nullptr, windowClass.hInstance, nullptr);
             ShowWindow(other, SW_SHOW);
             SetActiveWindow(other);
             LV_CHECK(top && view && other);
             LV_CHECK(win32::captureTargetOf(view) == top);
             LV_CHECK(win32::captureTargetOf(top) == top);
             const auto result = win32::excludeFromCapture(view);
             LV_CHECK(result.kind == win32::CaptureExclusionResult::Kind::Applied);
             const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
             if (result.result == 0 && wine) {
                 // Wine has the call but refuses it always: the affinity itself is for Windows.
                 std::printf("  note: SetWindowDisplayAffinity is not implemented here (Wine); affinity not checked\n");
             } else {
                 LV_CHECK_EQ(result.lastError, 0ul);
                 LV_CHECK_EQ(result.result, 1);
                 DWORD affinity = 0;
                 LV_CHECK(GetWindowDisplayAffinity(top, &affinity));
                 LV_CHECK_EQ(affinity, DWORD(0x11));
                 DWORD otherAffinity = 0xFF;
                 LV_CHECK(GetWindowDisplayAffinity(other, &otherAffinity));
                 LV_CHECK_EQ(otherAffinity, DWORD(0));
             }
             LV_CHECK(win32::excludeFromCapture(nullptr).kind == win32::CaptureExclusionResult::Kind::NoWindow);
             DestroyWindow(other);
             DestroyWindow(top);
             UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
         }},
        {"the display is kept awake until released",
         [] {
             LV_CHECK(win32::requestDisplayAwake());
             // What the thread asked for is what the next change reports as the earlier state.
             const EXECUTION_STATE held = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED
                                                                  | ES_SYSTEM_REQUIRED);
             LV_CHECK((held & ES_DISPLAY_REQUIRED) != 0);
             win32::releaseDisplayAwake();
             const EXECUTION_STATE released = SetThreadExecutionState(ES_CONTINUOUS);
             LV_CHECK_EQ(released & (ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED), EXECUTION_STATE(0));
         }},
    };
}

// machine-id <id> and computer-name <name>, UTF-8, one a line.
int printDeviceInformation()
{
    const auto toUtf8 = [](const std::wstring &text) {
        std::string utf8(text.size() * 4 + 1, '\0');
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, nullptr);
        utf8.resize(n > 0 ? n : 0);
        return utf8;
    };
    const auto name = win32::fullyQualifiedComputerName();
    std::printf("machine-id %s\n", toUtf8(win32::readMachineId()).c_str());
    std::printf("computer-name %s\n", name ? toUtf8(*name).c_str() : "");
    return name ? 0 : 1;
}

} // namespace lvtest
