/*
 * Turns what Windows supplies into the forms the host and the engine work with: scaled pixels,
 * UTF-8 text, an argument list, the theme setting and the program's folder. The functions keep no
 * state and can be called in any order. Failure shows in the returned value, as an empty optional,
 * text or list.
 */
#include "HostRules.h"

#include <windows.h>
#include <shellapi.h>

namespace lumivesta::host {

WindowPlace scaleForDpi(const WindowPlace &logical, unsigned dpi)
{
    // At 144 DPI the scale is 1.5: a width of 1281 gives 1921.5 and becomes 1921. The cast cuts
    // toward zero, so an x of -101 becomes -151.
    const double scale = dpi / 96.0;
    return {static_cast<int>(logical.x * scale), static_cast<int>(logical.y * scale),
            static_cast<int>(logical.width * scale), static_cast<int>(logical.height * scale)};
}

std::optional<std::string> utf8FromWide(const std::wstring &text)
{
    // The system call refuses a length of 0, so empty text would otherwise look like a failed
    // conversion.
    if (text.empty())
        return std::string();
    const int wideLength = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wideLength, nullptr, 0, nullptr,
                                         nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wideLength, utf8.data(), size, nullptr, nullptr)
        != size)
        return std::nullopt;
    return utf8;
}

std::wstring wideFromUtf8(const std::string &text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // Without the strict flag, malformed bytes become replacement characters; only the other
    // direction refuses bad text.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t *commandLine)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **items = CommandLineToArgvW(commandLine, &count);
    if (!items)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromWide(items[i]).value_or(std::string()));
    // The list and its texts are one block, so this single call frees them all; the items were
    // copied before.
    LocalFree(items);
    return arguments;
}

std::optional<TitleBarTheme> titleBarThemeFromRegistry()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value == 0 ? TitleBarTheme::Dark : TitleBarTheme::Light;
}

std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // A path that does not fit is cut and the buffer's full size returned, so only a smaller
        // count proves that the path is whole. The buffer grows from 260 to 520, 1040 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

} // namespace lumivesta::host
