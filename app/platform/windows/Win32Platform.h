#pragma once

// The Windows facilities as plain Win32 calls, without Qt: the Qt wrappers beside this file use
// them, and the Windows program's tests run them under Wine.
#include <optional>
#include <string>

namespace lumivesta::win32 {

// HKLM\SOFTWARE\Microsoft\SQMClient\MachineId; empty when the value is absent.
std::wstring readMachineId();
// The fully qualified DNS name of this computer; nothing when the system does not tell it.
std::optional<std::wstring> fullyQualifiedComputerName();

// Display and system stay on for this thread until released. False when refused.
bool requestDisplayAwake();
void releaseDisplayAwake();

struct CaptureExclusionResult {
    enum class Kind { NoWindow, Applied, Unavailable } kind;
    int result = 0;              // Applied: what the system call returned, non-zero on success
    unsigned long lastError = 0; // Applied with 0: why
    std::wstring error;          // Unavailable: what is missing
};

// The window that capture exclusion is applied to for window: the top-level window holding it.
void *captureTargetOf(void *window);

// Leaves the top-level window that holds window (itself when it is one) out of screen
// captures: the system applies display affinity to top-level windows only, and the app's view
// may sit inside the program's window.
CaptureExclusionResult excludeFromCapture(void *window);

} // namespace lumivesta::win32
