/*
 * Reads two identifiers of the machine, keeps the display on, and takes a window out of screen
 * captures through plain Win32 calls. Both readers ask for the needed size first, then fill a
 * buffer and cut it to the text. The functions hold no state of their own: the awake request
 * belongs to the calling thread, and failures come back as values.
 */
#include "Win32Platform.h"

#include <windows.h>

namespace lumivesta::win32 {

namespace {

constexpr DWORD kExcludeFromCapture = 0x11; // WDA_EXCLUDEFROMCAPTURE

} // namespace

std::wstring readMachineId()
{
    constexpr const wchar_t *key = L"SOFTWARE\\Microsoft\\SQMClient";
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"MachineId", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS
        || size < sizeof(wchar_t))
        return {};
    // The size is in bytes and counts the terminator: 78 bytes make 39 characters, of which the
    // loop below drops the closing null.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"MachineId", RRF_RT_REG_SZ, nullptr, value.data(), &size)
        != ERROR_SUCCESS)
        return {};
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
}

std::optional<std::wstring> fullyQualifiedComputerName()
{
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    if (size == 0)
        return std::nullopt;
    // The first call reports a length with the terminator, the second one without it: a
    // ten-character name gives 11, then 10.
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name.data(), &size))
        return std::nullopt;
    name.resize(size);
    return name;
}

bool requestDisplayAwake()
{
    // ES_CONTINUOUS makes the request last beyond this call. The return value is the previous
    // state, zero on failure.
    return SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
}

void releaseDisplayAwake()
{
    // Without the other flags this clears the request, and only for the calling thread.
    SetThreadExecutionState(ES_CONTINUOUS);
}

void *captureTargetOf(void *window)
{
    return window ? GetAncestor(static_cast<HWND>(window), GA_ROOT) : nullptr;
}

CaptureExclusionResult excludeFromCapture(void *window)
{
    const HWND top = static_cast<HWND>(captureTargetOf(window));
    if (!top)
        return {CaptureExclusionResult::Kind::NoWindow};
    // Bound by name at run time: older systems lack the affinity call, and the app must start
    // there all the same.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetWindowDisplayAffinityFn = BOOL(WINAPI *)(HWND, DWORD);
    const auto setAffinity = user32 ? reinterpret_cast<SetWindowDisplayAffinityFn>(
                                 reinterpret_cast<void *>(GetProcAddress(user32, "SetWindowDisplayAffinity")))
                                    : nullptr;
    if (!setAffinity)
        return {CaptureExclusionResult::Kind::Unavailable, 0, 0, L"SetWindowDisplayAffinity not found in user32.dll"};
    const BOOL applied = setAffinity(top, kExcludeFromCapture);
    return {CaptureExclusionResult::Kind::Applied, int(applied), applied ? 0 : GetLastError(), {}};
}

} // namespace lumivesta::win32
