/*
 * Ties a native top-level window to an object and routes its messages there. create() passes the
 * object's pointer through CreateWindowExW; windowProcedure stores it in the window's user data at
 * WM_NCCREATE, and later messages find it there and reach the virtual messageHandler. WM_DESTROY
 * cuts that link before the hook for derived classes runs. The object count and the class flag are
 * shared by all windows without a lock, so the objects must be made and ended on one thread.
 */
#include "Win32Window.h"

#include "HostRules.h"

#include <dwmapi.h>

namespace lumivesta::host {

namespace {

// Must match the icon's number in the program's resources.
constexpr int kIconResource = 101;
constexpr DWORD kImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

// Counts objects, not native windows: one that never called create() still keeps the class
// registered.
int liveWindows = 0;
bool classIsRegistered = false;

// Bound by name: older systems lack these, and the host must run there all the same.
unsigned monitorDpi(POINT point)
{
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // 96 DPI means a scale of 1; it stands when the library or function is missing or the call
    // fails.
    unsigned dpi = 96;
    if (shcore) {
        using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void *>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0, y = 0;
        if (getDpi && SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0)
            dpi = x;
        FreeLibrary(shcore);
    }
    return dpi;
}

void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32)
        return;
    using EnableFn = BOOL(WINAPI *)(HWND);
    if (auto enable = reinterpret_cast<EnableFn>(
            reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(window);
    // Gives back only the reference taken above; the process goes on using user32.
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    // Counted down first, so that 0 below means this was the last object. The window must be
    // destroyed before its class can be unregistered. The derived part is already gone here, so a
    // class that needs its own onDestroy calls destroy() in its own destructor, as MainWindow
    // does.
    --liveWindows;
    destroy();
    if (liveWindows == 0 && classIsRegistered) {
        UnregisterClassW(className(), GetModuleHandleW(nullptr));
        classIsRegistered = false;
    }
}

const wchar_t *Win32Window::className()
{
    return L"LumivestaHostWindow";
}

bool Win32Window::classRegistered()
{
    return classIsRegistered;
}

bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    // A second create() replaces the window instead of leaving the first one without an owner.
    destroy();
    if (!classIsRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResource));
        windowClass.lpszClassName = className();
        if (!RegisterClassW(&windowClass))
            return false;
        classIsRegistered = true;
    }
    // No window exists yet to ask, so the origin picks the monitor. At 120 DPI the scale is 1.25,
    // and an origin of (10, 10) with a size of 1280 x 720 becomes (12, 12) and 1600 x 900.
    const unsigned dpi = monitorDpi(POINT{origin.x, origin.y});
    const WindowPlace place = scaleForDpi({origin.x, origin.y, size.width, size.height}, dpi);
    // The last argument is what WM_NCCREATE receives. m_window is set there, before this call
    // returns, so the local handle serves only as the success test.
    const HWND window = CreateWindowExW(0, className(), title.c_str(), WS_OVERLAPPEDWINDOW, place.x, place.y,
                                        place.width, place.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme();
    // When this step fails the native window still exists; destroy() or the destructor removes it.
    return onCreate();
}

void Win32Window::destroy()
{
    // WM_DESTROY is handled inside this call, so onDestroy has run by the time it returns.
    if (m_window)
        DestroyWindow(m_window);
    // WM_DESTROY forgot the handle; a window whose procedure never saw it is forgotten here.
    m_window = nullptr;
}

void Win32Window::setChildContent(HWND content)
{
    m_child = content;
    SetParent(content, m_window);
    const RECT area = clientArea();
    // WM_SIZE comes only at the next change of size, so the first fit is made here.
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientArea() const
{
    RECT area{};
    GetClientRect(m_window, &area);
    return area;
}

void Win32Window::applyTitleBarTheme()
{
    const auto theme = titleBarThemeFromRegistry();
    if (!theme)
        return;
    const BOOL dark = *theme == TitleBarTheme::Dark ? TRUE : FALSE;
    // A system that does not know this attribute returns an error, which is ignored: the title bar
    // keeps its look.
    DwmSetWindowAttribute(m_window, kImmersiveDarkMode, &dark, sizeof dark);
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // This call has effect only during WM_NCCREATE, which is why it is not left to onCreate.
        enableNonClientDpiScaling(window);
        // Set this early so that handlers of messages sent during creation can already use the
        // handle.
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Some messages arrive before WM_NCCREATE; the user data is still 0 then, and they get the
    // default handling.
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->messageHandler(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Messages that still come are not for this object any more.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // The hook runs with handle() already null but with childContent() still set.
        m_window = nullptr;
        onDestroy();
        m_child = nullptr;
        // This holds for any destruction, also one by destroy(), not just for a close by the user.
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        const auto *suggested = reinterpret_cast<RECT *>(lparam);
        // The suggested rectangle is already scaled for the new DPI. If the size changes, WM_SIZE
        // follows and fits the child.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (m_child) {
            const RECT area = clientArea();
            MoveWindow(m_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        // Keyboard input belongs to the view, so the focus is passed on when the frame is
        // activated.
        if (m_child)
            SetFocus(m_child);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace lumivesta::host
