#pragma once

// The host's rules that need no window: what the tests check as plain functions.
#include <optional>
#include <string>
#include <vector>

namespace lumivesta::host {

struct WindowPlace {
    int x;
    int y;
    int width;
    int height;
};

// Logical place and size scaled by a monitor's DPI / 96, truncated to whole pixels.
WindowPlace scaleForDpi(const WindowPlace &logical, unsigned dpi);

// UTF-16 to UTF-8, refusing invalid text (a lone surrogate): nothing when it does not convert.
std::optional<std::string> utf8FromWide(const std::wstring &text);
std::wstring wideFromUtf8(const std::string &text);

// The command line split as the system splits it, without the program path; an item that
// does not convert to UTF-8 becomes an empty text, so the others keep their positions.
std::vector<std::string> argumentsFromCommandLine(const wchar_t *commandLine);

// The title bar follows the app mode of the current user: dark when AppsUseLightTheme is 0,
// light for any other value, nothing when the value cannot be read.
enum class TitleBarTheme { Dark, Light };
std::optional<TitleBarTheme> titleBarThemeFromRegistry();

// The folder of this program, also beyond MAX_PATH.
std::wstring programFolder();

} // namespace lumivesta::host
