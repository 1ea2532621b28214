#pragma once

#include <string>

#include <windows.h>

namespace lumivesta::host {

// A top-level window of the host. The window class is registered at the first creation and
// unregistered when the last window object is gone.
class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden at origin and size in logical pixels, scaled by the DPI of the
    // nearest monitor. False when the window or its on-create step fails.
    bool create(const std::wstring &title, Point origin, Size size);
    void destroy();

    HWND handle() const { return m_window; }
    HWND childContent() const { return m_child; }
    // Closing the window then ends the message loop.
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }
    void setChildContent(HWND content);

    static const wchar_t *className();
    static bool classRegistered();

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreate() { return true; }
    virtual void onDestroy() {}

    RECT clientArea() const;
    void applyTitleBarTheme();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    bool m_quitOnClose = false;
    HWND m_window = nullptr;
    HWND m_child = nullptr;
};

} // namespace lumivesta::host
