// The Lumivesta program on Windows: a window around the app's view. It holds no app logic.
#include "EngineLibrary.h"
#include "HostRules.h"
#include "Program.h"

#include <cstdio>
#include <iostream>

#include <objbase.h>
#include <windows.h>

namespace {

// Output goes to the console the program was started from; under a debugger without one a
// console is made. Started from the desktop, no console appears.
bool attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    if (!IsDebuggerPresent() || !AllocConsole())
        return false;
    FILE *unused = nullptr;
    freopen_s(&unused, "CONOUT$", "w", stdout);
    freopen_s(&unused, "CONOUT$", "w", stderr);
    std::ios::sync_with_stdio();
    return true;
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    // Before any library is loaded: never from the current folder or the PATH.
    lumivesta::host::restrictLibrarySearch();
    const bool consoleMade = attachConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring folder = lumivesta::host::programFolder();
    const int code = lumivesta::host::runProgram(
        folder, GetCommandLineW(),
        [](const std::wstring &reason) { MessageBoxW(nullptr, reason.c_str(), L"Lumivesta", MB_OK | MB_ICONERROR); },
        consoleMade);
    CoUninitialize();
    return code;
}
