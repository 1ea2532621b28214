/*
 * Puts the engine's view into the host window and ties their lifetimes together. On creation it
 * makes the engine, gives it to a view controller, adopts the controller's native window as the
 * child and waits for the first frame before showing anything. While the controller exists,
 * messages go to the view first and to the base class only if the view leaves them. The EngineApi
 * is held by reference, so the library object must outlive this window.
 */
#include "MainWindow.h"

#include <cstdio>

namespace lumivesta::host {

EngineProject EngineProject::fromDataFolder(const std::string &dataFolder, std::vector<std::string> arguments)
{
    return {dataFolder + "\\assets", dataFolder + "\\icudtl.dat", dataFolder + "\\app.dll", std::move(arguments)};
}

MainWindow::MainWindow(const EngineApi &engine, EngineProject project) : m_api(engine), m_project(std::move(project)) {}

MainWindow::~MainWindow()
{
    // The window goes first, while this object can still answer its last messages.
    destroy();
    releaseController();
}

bool MainWindow::onCreate()
{
    if (!Win32Window::onCreate())
        return false;
    // These pointers borrow the texts in m_project; they and the array need to last only through
    // the engineCreate call.
    std::vector<const char *> arguments;
    for (const auto &argument : m_project.arguments)
        arguments.push_back(argument.c_str());
    LvEngineProject project{
        sizeof(LvEngineProject),          m_project.assetsPath.c_str(),       m_project.icuDataPath.c_str(),
        m_project.appLibraryPath.c_str(), static_cast<int>(arguments.size()), arguments.data()};
    // Starts as failed, so a call that sets no status is not taken for a handover.
    LvEngineStatus status = LV_ENGINE_FAILED;
    char message[1024] = {};
    LvEngine *engine = m_api.engineCreate(&project, &status, message, sizeof message);
    if (!engine) {
        m_handedOver = status == LV_ENGINE_HANDED_OVER;
        m_failure = message[0] ? message : "The app could not start.";
        return false;
    }
    const RECT area = clientArea();
    m_controller = m_api.controllerCreate(area.right - area.left, area.bottom - area.top, engine);
    if (!m_controller) {
        std::fputs("Failed to create view controller.\n", stderr);
        // No controller took the engine over, so it is ended here; the later failure releases the
        // controller, and the engine ends with it.
        m_api.engineDestroy(engine);
        m_failure = "Failed to create view controller.";
        return false;
    }
    const HWND view = static_cast<HWND>(m_api.controllerNativeWindow(m_controller));
    if (!m_api.controllerEngine(m_controller) || !view) {
        m_failure = "The app's view could not be made.";
        releaseController();
        return false;
    }
    setChildContent(view);
    // Shown only once the engine has drawn: never an empty frame.
    m_api.setNextFrameCallback(m_api.controllerEngine(m_controller), &MainWindow::showOnFirstFrame, this);
    // Asked for after the callback is set, so the frame it causes is the one that shows the
    // window.
    m_api.forceRedraw(m_controller);
    return true;
}

void LV_ENGINE_CALL MainWindow::showOnFirstFrame(void *self)
{
    if (HWND window = static_cast<MainWindow *>(self)->handle())
        ShowWindow(window, SW_SHOWNORMAL);
}

void MainWindow::onDestroy()
{
    // At WM_DESTROY the child windows still exist, so the controller goes before the system tears
    // down its view.
    releaseController();
}

// Clearing the pointer makes a later call do nothing: WM_DESTROY, a failed creation and the
// destructor all lead here.
void MainWindow::releaseController()
{
    if (m_controller) {
        m_api.controllerDestroy(m_controller);
        m_controller = nullptr;
    }
}

LRESULT MainWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_controller) {
        intptr_t result = 0;
        if (m_api.handleTopLevelMessage(m_controller, window, message, wparam, lparam, &result))
            return result;
    }
    // The controller is tested again: if handling the message destroyed the window, onDestroy has
    // already cleared it.
    if (message == WM_FONTCHANGE && m_controller)
        m_api.reloadSystemFonts(m_api.controllerEngine(m_controller));
    return Win32Window::messageHandler(window, message, wparam, lparam);
}

} // namespace lumivesta::host
