// The system's notifications on Windows: the notification-area icon's balloon, which
// Windows 10 and 11 show as a toast in the Action Center. Built for the Windows build only.
#include "platform/DesktopNotifier.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

Q_LOGGING_CATEGORY(lcDesktopNotifier, "DesktopNotifier")

namespace lumivesta {

namespace {

// WM_APP starts the range left to applications, so this cannot collide with a system message.
constexpr UINT kCallbackMessage = WM_APP + 41;
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"LumivestaNotifier";

class WindowsNotifier final : public DesktopNotifier {
public:
    WindowsNotifier()
    {
        // A message-only window receives the icon's clicks; it never shows.
        WNDCLASSW wc{};
        wc.lpfnWndProc = &WindowsNotifier::windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc); // a second notifier finds the class registered
        m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (!m_window) {
            qCDebug(lcDesktopNotifier) << "No message window: desktop notifications are off";
            return;
        }
        // Messages sent during CreateWindowExW arrive before this pointer is set, so windowProc
        // has to allow for null.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~WindowsNotifier() override
    {
        // The icon is identified by its window, so it is removed while that window still exists.
        if (m_iconAdded) {
            NOTIFYICONDATAW data = iconData();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (m_window)
            DestroyWindow(m_window);
    }

    // The icon is added on the first call and stays until destruction. If adding fails,
    // m_iconAdded stays false and the next call tries again.
    bool show(const QString &title, const QString &body, const QString &action) override
    {
        if (!m_window)
            return false;
        NOTIFYICONDATAW data = iconData();
        if (!m_iconAdded) {
            data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            data.uCallbackMessage = kCallbackMessage;
            data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
            // Falls back to the stock icon when the program carries no icon resource numbered 1.
            if (!data.hIcon)
                data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
            wcsncpy_s(data.szTip, L"Lumivesta", _TRUNCATE);
            m_iconAdded = Shell_NotifyIconW(NIM_ADD, &data);
            // The version can be set only once the icon exists. It decides how the callback packs
            // its parameters, which windowProc relies on.
            data.uVersion = NOTIFYICON_VERSION_4;
            Shell_NotifyIconW(NIM_SETVERSION, &data);
        }
        if (!m_iconAdded)
            return false;
        // Replaces the flags of the add, so that the modify below touches the balloon alone.
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        // Longer text is cut, not refused: the title field holds 64 characters with its
        // terminator, the body field 256.
        wcsncpy_s(data.szInfoTitle, reinterpret_cast<const wchar_t *>(title.utf16()), _TRUNCATE);
        wcsncpy_s(data.szInfo, reinterpret_cast<const wchar_t *>(body.utf16()), _TRUNCATE);
        m_action = action; // one balloon at a time: a newer one replaces the older
        return Shell_NotifyIconW(NIM_MODIFY, &data);
    }

private:
    // Window and id together name the icon, so add, modify and delete must all start from this
    // same pair.
    NOTIFYICONDATAW iconData() const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = kIconId;
        return data;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kCallbackMessage) {
            // NOTIFYICON_VERSION_4: the event is in the low word of lParam.
            const UINT event = LOWORD(lParam);
            auto *self = reinterpret_cast<WindowsNotifier *>(GetWindowLongPtrW(window, GWLP_USERDATA));
            // A click on the icon itself counts too, and repeats the action of the latest balloon.
            if (self && (event == NIN_BALLOONUSERCLICK || event == WM_LBUTTONUP)) {
                // Copied now, because another show() may replace m_action before the queued call
                // runs. With self as its context, the call is dropped if the notifier is destroyed
                // first.
                const QString action = self->m_action;
                QMetaObject::invokeMethod(
                    self, [self, action] { Q_EMIT self->activated(action); }, Qt::QueuedConnection);
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    bool m_iconAdded = false;
    QString m_action;
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_unique<WindowsNotifier>();
}

} // namespace lumivesta
