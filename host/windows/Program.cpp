/*
 * Runs the program from loading the app library to the exit code of its message loop. Each step
 * needs the one before: the library supplies the engine functions, the window uses them, and the
 * loop serves the window. A failed step is reported and ends with 1, but a start handed over to
 * another run ends quietly with 0.
 */
#include "Program.h"

#include "EngineLibrary.h"
#include "HostRules.h"
#include "MainWindow.h"

namespace lumivesta::host {

int runProgram(const std::wstring &programFolder, const wchar_t *commandLine, const FailureReport &report,
               bool consoleMade)
{
    const std::wstring dataFolder = programFolder + L"\\data";
    // The app library's own dependencies may sit beside it.
    AddDllDirectory(dataFolder.c_str());
    // Declared before the window, so it is destroyed after it; the window keeps a reference to its
    // functions.
    EngineLibrary library(dataFolder + L"\\app.dll");
    if (!library.loaded()) {
        report(library.error());
        return 1;
    }
    if (consoleMade)
        library.api().reloadOutputStreams();
    const std::string dataFolderUtf8 = utf8FromWide(dataFolder).value_or(std::string());
    // The text always ends in "\data", so empty can only mean that the conversion failed.
    if (dataFolderUtf8.empty()) {
        report(L"The program's folder name cannot be read.");
        return 1;
    }
    MainWindow window(library.api(),
                      EngineProject::fromDataFolder(dataFolderUtf8, argumentsFromCommandLine(commandLine)));
    if (!window.create(L"Lumivesta", {10, 10}, {1280, 720})) {
        if (window.handedOver())
            return 0;
        const std::string &failure = window.failure();
        report(failure.empty() ? L"The window could not be made (error " + std::to_wstring(GetLastError()) + L")."
                               : wideFromUtf8(failure));
        return 1;
    }
    // Set only after creation succeeded, so destroying a half-made window posts no quit message.
    window.setQuitOnClose(true);
    MSG message{};
    // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // 0 when the window was closed; the engine ends the loop with 1 when the app cannot go on.
    return static_cast<int>(message.wParam);
}

} // namespace lumivesta::host
