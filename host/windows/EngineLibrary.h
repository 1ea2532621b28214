#pragma once

#include "lumivesta_engine.h"

#include <string>

#include <windows.h>

namespace lumivesta::host {

// The engine's operations as found in the app library, all of them or none.
struct EngineApi {
    decltype(&LvEngineCreate) engineCreate = nullptr;
    decltype(&LvEngineDestroy) engineDestroy = nullptr;
    decltype(&LvEngineSetNextFrameCallback) setNextFrameCallback = nullptr;
    decltype(&LvEngineReloadSystemFonts) reloadSystemFonts = nullptr;
    decltype(&LvEngineReloadOutputStreams) reloadOutputStreams = nullptr;
    decltype(&LvViewControllerCreate) controllerCreate = nullptr;
    decltype(&LvViewControllerDestroy) controllerDestroy = nullptr;
    decltype(&LvViewControllerGetEngine) controllerEngine = nullptr;
    decltype(&LvViewControllerGetNativeWindow) controllerNativeWindow = nullptr;
    decltype(&LvViewControllerHandleTopLevelMessage) handleTopLevelMessage = nullptr;
    decltype(&LvViewControllerForceRedraw) forceRedraw = nullptr;
};

// The app library, loaded only from the given path; its own dependencies are searched in its
// folder, the program's folder and the system folder, never the current folder or the PATH.
class EngineLibrary {
public:
    explicit EngineLibrary(const std::wstring &path);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary &) = delete;
    EngineLibrary &operator=(const EngineLibrary &) = delete;

    bool loaded() const { return m_api.engineCreate != nullptr; }
    // Why the library is not usable, for the student.
    const std::wstring &error() const { return m_error; }
    const EngineApi &api() const { return m_api; }

private:
    HMODULE m_module = nullptr;
    EngineApi m_api;
    std::wstring m_error;
};

// Restricts where this process looks for libraries: the program's folder, the folders added
// with AddDllDirectory and the system folder.
void restrictLibrarySearch();

} // namespace lumivesta::host
