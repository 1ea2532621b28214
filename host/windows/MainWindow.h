#pragma once

#include "EngineLibrary.h"
#include "Win32Window.h"

#include <string>
#include <vector>

namespace lumivesta::host {

// What the engine is made from: paths under the program's data folder, and the arguments.
struct EngineProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::vector<std::string> arguments;

    static EngineProject fromDataFolder(const std::string &dataFolder, std::vector<std::string> arguments);
};

// The program's window: the engine's view fills its client area.
class MainWindow final : public Win32Window {
public:
    MainWindow(const EngineApi &engine, EngineProject project);
    ~MainWindow() override;

    // Why the engine or its view could not be made; empty when nothing failed.
    const std::string &failure() const { return m_failure; }
    // Another run of the app took this start over: the program ends quietly.
    bool handedOver() const { return m_handedOver; }

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    static void LV_ENGINE_CALL showOnFirstFrame(void *self);
    void releaseController();

    const EngineApi &m_api;
    EngineProject m_project;
    LvViewController *m_controller = nullptr;
    std::string m_failure;
    bool m_handedOver = false;
};

} // namespace lumivesta::host
