#pragma once

#include <functional>
#include <string>

namespace lumivesta::host {

// Tells the student why the program cannot start (a message box in the program).
using FailureReport = std::function<void(const std::wstring &reason)>;

// The program from its folder and command line to its exit code: loads data\app.dll, makes the
// window around the engine's view and runs the message loop until the window is closed.
// 1, after a report, when the library, the engine or the window cannot be made. consoleMade:
// a console was made after the start, which the library's output must follow.
int runProgram(const std::wstring &programFolder, const wchar_t *commandLine, const FailureReport &report,
               bool consoleMade = false);

} // namespace lumivesta::host
