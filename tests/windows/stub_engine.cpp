// A stand-in for the app library on the engine interface: its view is a plain Win32 child
// window, and it writes down what it was given in stub-record.txt beside itself, one line a
// fact, for the tests to read. Arguments it understands: --stub-fail (the engine cannot
// start), --stub-handed-over (another run took over), --stub-close-after-frame (closes the
// top-level window once its first frame was reported).
#define LV_ENGINE_IMPLEMENTATION
#include "lumivesta_engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

struct LvEngine {
    std::vector<std::string> arguments;
    // Good for one frame: the draw message takes it out before calling it.
    LvFrameCallback frameCallback = nullptr;
    void *frameUserData = nullptr;
};

// Once created it owns the engine too: LvViewControllerDestroy deletes both, so LvEngineDestroy
// must not be called for that engine as well.
struct LvViewController {
    LvEngine *engine = nullptr;
    HWND view = nullptr;
};

namespace {

constexpr UINT kDrawFrame = WM_APP + 1;
constexpr const wchar_t *kViewClass = L"LumivestaStubView";

std::wstring recordPath()
{
    HMODULE self = nullptr;
    // Finds the module by the address of this function, since a null handle would name the running
    // program instead of this library. The reference count stays as it was, so there is nothing to
    // free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&recordPath), &self);
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\')) + L"\\stub-record.txt";
}

void record(const std::string &line, bool fresh = false)
{
    // Opened and closed for each line, so a test can read the facts while the host still runs, and
    // they outlast a sudden end. A fresh record drops what an earlier run wrote.
    FILE *file = _wfopen(recordPath().c_str(), fresh ? L"wb" : L"ab");
    if (!file)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

bool hasArgument(const LvEngine &engine, const char *argument)
{
    for (const auto &item : engine.arguments)
        if (item == argument)
            return true;
    return false;
}

LRESULT CALLBACK viewProcedure(HWND view, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null for messages that arrive while CreateWindowExW is still running, as the pointer is
    // stored only after it returns. Sizes are recorded even then; drawing needs the controller.
    auto *controller = reinterpret_cast<LvViewController *>(GetWindowLongPtrW(view, GWLP_USERDATA));
    if (message == WM_SIZE) {
        record("view-size " + std::to_string(LOWORD(lparam)) + "x" + std::to_string(HIWORD(lparam)));
    } else if (message == kDrawFrame && controller) {
        LvEngine &engine = *controller->engine;
        const HWND top = GetAncestor(view, GA_ROOT);
        // Together with the line recorded after the callback this shows when the host reveals its
        // window: a host that does so inside the callback leaves 0, then 1.
        record(std::string("visible-before-frame ") + (IsWindowVisible(top) ? "1" : "0"));
        if (auto callback = engine.frameCallback) {
            // Cleared before the call, so that a callback set from inside it stays in place for
            // the next frame.
            engine.frameCallback = nullptr;
            callback(engine.frameUserData);
        }
        record(std::string("visible-after-frame ") + (IsWindowVisible(top) ? "1" : "0"));
        // Posted, not sent, so this procedure is finished with the view and the engine before the
        // close is handled.
        if (hasArgument(engine, "--stub-close-after-frame"))
            PostMessageW(top, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(view, message, wparam, lparam);
}

void copyMessage(const char *text, char *message, size_t size)
{
    if (message && size > 0) {
        // strncpy adds no terminator when the text fills the space, so the last character is set
        // by hand: a size of 8 keeps at most 7 characters.
        std::strncpy(message, text, size - 1);
        message[size - 1] = '\0';
    }
}

} // namespace

extern "C" {

LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvEngineCreate(const LvEngineProject *project, LvEngineStatus *status,
                                                      char *message, size_t messageSize)
{
    auto engine = new LvEngine;
    // Starts the record afresh, so it has to come before all other lines of this run.
    record("engine", true);
    record(std::string("app-library ") + project->app_library_path);
    for (int i = 0; i < project->argument_count; ++i) {
        engine->arguments.emplace_back(project->arguments[i]);
        record("argument [" + engine->arguments.back() + "]");
    }
    // Both arguments end without an engine, and the status tells the host which it was. Handed
    // over wins when both are given, and it carries an empty message.
    if (hasArgument(*engine, "--stub-fail") || hasArgument(*engine, "--stub-handed-over")) {
        const bool handedOver = hasArgument(*engine, "--stub-handed-over");
        *status = handedOver ? LV_ENGINE_HANDED_OVER : LV_ENGINE_FAILED;
        copyMessage(handedOver ? "" : "The stub engine was told to fail.", message, messageSize);
        delete engine;
        return nullptr;
    }
    *status = LV_ENGINE_CREATED;
    return engine;
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineDestroy(LvEngine *engine)
{
    record("engine-destroyed");
    delete engine;
}

LV_ENGINE_API int LV_ENGINE_CALL LvEngineSetNextFrameCallback(LvEngine *engine, LvFrameCallback callback,
                                                              void *userData)
{
    engine->frameCallback = callback;
    engine->frameUserData = userData;
    return 1;
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadSystemFonts(LvEngine *)
{
    record("fonts-reloaded");
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadOutputStreams(void) {}

LV_ENGINE_API LvViewController *LV_ENGINE_CALL LvViewControllerCreate(int width, int height, LvEngine *engine)
{
    record("view " + std::to_string(width) + "x" + std::to_string(height));
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass);
    auto controller = new LvViewController{engine, nullptr};
    // A child of the message-only parent until the host adopts it.
    controller->view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, HWND_MESSAGE,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    // The engine is not deleted here: without a controller it still belongs to the caller.
    if (!controller->view) {
        delete controller;
        return nullptr;
    }
    SetWindowLongPtrW(controller->view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
    return controller;
}

LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerDestroy(LvViewController *controller)
{
    record("view-destroyed");
    // The window goes first: its procedure can still reach the controller while it is destroyed,
    // and its class cannot be unregistered while a window uses it.
    DestroyWindow(controller->view);
    UnregisterClassW(kViewClass, GetModuleHandleW(nullptr));
    delete controller->engine;
    delete controller;
}

LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvViewControllerGetEngine(LvViewController *controller)
{
    return controller->engine;
}

LV_ENGINE_API void *LV_ENGINE_CALL LvViewControllerGetNativeWindow(LvViewController *controller)
{
    return controller->view;
}

LV_ENGINE_API int LV_ENGINE_CALL LvViewControllerHandleTopLevelMessage(LvViewController *, void *, unsigned int,
                                                                       uintptr_t, intptr_t, intptr_t *)
{
    return 0;
}

LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerForceRedraw(LvViewController *controller)
{
    record("redraw");
    // Posted, so the frame callback runs later from the message loop and not inside the host's own
    // call.
    PostMessageW(controller->view, kDrawFrame, 0, 0);
}

} // extern "C"
