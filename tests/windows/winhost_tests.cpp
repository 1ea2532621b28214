// The Windows program's window, start-up and loading rules, run under Wine with the stub
// engine (data\app.dll beside this test). The theme case reads what the calling script put in
// the registry: winhost_tests --expect-theme dark|light|none.
#include "EngineLibrary.h"
#include "HostRules.h"
#include "MainWindow.h"
#include "Program.h"
#include "TestRunner.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include <windows.h>

using namespace lumivesta::host;

namespace {

// Reads the lines the stub engine left in the folder's data directory. A file that cannot be
// opened gives an empty list, so a later recorded() check fails instead of the test crashing.
std::vector<std::string> stubRecord(const std::wstring &folder)
{
    std::vector<std::string> lines;
    // Opened in binary, so no line-ending translation takes place: a carriage return would stay at
    // the end of its line and defeat the exact comparison in recorded().
    FILE *file = _wfopen((folder + L"\\data\\stub-record.txt").c_str(), L"rb");
    if (!file)
        return lines;
    std::string text;
    char buffer[4096];
    // Only the n bytes just read are appended, so a short last block brings no stale bytes from
    // the buffer.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The whole line has to match: "visible-after-frame 1" is not found by asking for
// "visible-after-frame".
bool recorded(const std::vector<std::string> &lines, const std::string &line)
{
    for (const auto &item : lines)
        if (item == line)
            return true;
    return false;
}

std::wstring freshFolder(const std::wstring &name)
{
    wchar_t temp[MAX_PATH] = {};
    // GetTempPathW ends its result with a backslash, so the folder name can be appended directly.
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"lv-winhost-" + name;
    // The result is ignored because the folder may already exist from an earlier run.
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
    // An app.dll left by an earlier run would make the missing-library case load it, so it is
    // removed here.
    DeleteFileW((folder + L"\\data\\app.dll").c_str());
    return folder;
}

// Runs the program on the given folder and command line; what it would show the student is kept.
struct Run {
    int code;
    std::wstring message;
};

Run runFrom(const std::wstring &folder, const wchar_t *commandLine)
{
    // -1 is neither of the exit codes the cases expect, 0 and 1. The message stays empty unless
    // the program reports a reason, which is how a silent end is recognised.
    Run run{-1, {}};
    run.code = runProgram(folder, commandLine, [&run](const std::wstring &reason) { run.message = reason; });
    return run;
}

bool contains(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

// Handles the window's messages until the condition holds or nothing more comes.
template <typename Condition>
bool pumpUntil(Condition condition)
{
    // Bounded at 200 rounds of at most 50 ms waiting each, so about 10 seconds when no messages
    // arrive; a condition that never holds fails the check rather than hanging the test.
    for (int round = 0; round < 200 && !condition(); ++round) {
        MSG message;
        // The queue is emptied before waiting, so the wait below is for new messages.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Tested again so that no 50 ms wait follows the message that fulfilled the condition.
        if (!condition())
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    // Evaluated once more after the loop, so what the last round's messages changed still counts.
    // The condition is therefore called several times and must bear repeating.
    return condition();
}

// Kept at file level because the cases are lambdas without captures; wmain sets it before any of
// them runs.
std::wstring testFolder;

} // namespace

namespace lvtest {
// Declared by hand to match the definitions in win32_platform_tests.cpp; a changed signature there
// has to be repeated here.
std::vector<Case> win32PlatformCases();
int printDeviceInformation();
} // namespace lvtest

int wmain(int argc, wchar_t **argv)
{
    testFolder = programFolder();
    if (argc == 3 && std::wstring(argv[1]) == L"--expect-theme") {
        const std::wstring expected = argv[2];
        const auto theme = titleBarThemeFromRegistry();
        const std::wstring got = !theme ? L"none" : *theme == TitleBarTheme::Dark ? L"dark" : L"light";
        return lvtest::run({{"title bar follows AppsUseLightTheme", [&] { LV_CHECK_EQ(got, expected); }}}, {});
    }
    if (argc == 2 && std::wstring(argv[1]) == L"--print-device")
        return lvtest::printDeviceInformation();

    std::vector<lvtest::Case> cases = {
        {"window place scales with the monitor DPI",
         [] {
             struct Row {
                 unsigned dpi;
                 WindowPlace expected;
             };
             const Row rows[] = {{96, {10, 10, 1280, 720}},
                                 {120, {12, 12, 1600, 900}},
                                 {144, {15, 15, 1920, 1080}},
                                 {192, {20, 20, 2560, 1440}},
                                 {108, {11, 11, 1440, 810}}}; // 112.5 %: truncated, not rounded
             for (const auto &row : rows) {
                 const WindowPlace got = scaleForDpi({10, 10, 1280, 720}, row.dpi);
                 LV_CHECK_EQ(got.x, row.expected.x);
                 LV_CHECK_EQ(got.y, row.expected.y);
                 LV_CHECK_EQ(got.width, row.expected.width);
                 LV_CHECK_EQ(got.height, row.expected.height);
             }
         }},
        {"arguments are split as the system splits them and refused when not text",
         [] {
             const auto arguments = argumentsFromCommandLine(
                 L"\"C:\\Program Files\\Lumivesta\\lumivesta_app.exe\" \"two words\" say\\\"hi\\\" "
                 L"\x00e9l\x00e8ve\x4e2d \"\xD800\" last");
             const std::vector<std::string> expected = {"two words", "say\"hi\"", "\xc3\xa9l\xc3\xa8ve\xe4\xb8\xad", "",
                                                        "last"};
             LV_CHECK_EQ(arguments.size(), expected.size());
             for (size_t i = 0; i < expected.size() && i < arguments.size(); ++i)
                 LV_CHECK_EQ(arguments[i], expected[i]);
             LV_CHECK(!utf8FromWide(L"a\xDC00z").has_value());
             LV_CHECK(!utf8FromWide(L"\xD83D").has_value());
             LV_CHECK_EQ(utf8FromWide(L"\xD83D\xDE00").value_or(""), std::string("\xf0\x9f\x98\x80"));
             LV_CHECK(argumentsFromCommandLine(L"lumivesta_app.exe").empty());
         }},
        {"a missing app library ends with 1 and says why",
         [] {
             const Run run = runFrom(freshFolder(L"missing"), L"lumivesta_app.exe");
             LV_CHECK_EQ(run.code, 1);
             LV_CHECK(contains(run.message, L"app.dll"));
             LV_CHECK(contains(run.message, L"could not be loaded"));
         }},
        {"a library without the engine interface ends with 1 and says why",
         [] {
             const std::wstring folder = freshFolder(L"no-engine");
             LV_CHECK(
                 CopyFileW((testFolder + L"\\lv_no_engine.dll").c_str(), (folder + L"\\data\\app.dll").c_str(), FALSE));
             const Run run = runFrom(folder, L"lumivesta_app.exe");
             LV_CHECK_EQ(run.code, 1);
             LV_CHECK(contains(run.message, L"lacks the engine interface"));
             LV_CHECK(contains(run.message, L"LvEngineCreate"));
         }},
        {"an engine that cannot start ends with 1 and its reason, a handed-over start with 0",
         [] {
             Run run = runFrom(testFolder, L"lumivesta_app.exe --stub-fail");
             LV_CHECK_EQ(run.code, 1);
             LV_CHECK_EQ(run.message, std::wstring(L"The stub engine was told to fail."));
             run = runFrom(testFolder, L"lumivesta_app.exe --stub-handed-over");
             LV_CHECK_EQ(run.code, 0);
             LV_CHECK(run.message.empty());
         }},
        {"arguments reach the engine unchanged and the window shows only after the first frame",
         [] {
             const Run run = runFrom(testFolder,
                                     L"lumivesta_app.exe \"two words\" say\\\"hi\\\" \x00e9l\x00e8ve \"\xD800\" "
                                     L"--stub-close-after-frame");
             LV_CHECK_EQ(run.code, 0);
             LV_CHECK(run.message.empty());
             const auto lines = stubRecord(testFolder);
             const std::vector<std::string> expected = {"argument [two words]", "argument [say\"hi\"]",
                                                        "argument [\xc3\xa9l\xc3\xa8ve]", "argument []",
                                                        "argument [--stub-close-after-frame]"};
             std::vector<std::string> arguments;
             for (const auto &line : lines)
                 if (line.rfind("argument ", 0) == 0)
                     arguments.push_back(line);
             LV_CHECK(arguments == expected);
             LV_CHECK(recorded(lines, "app-library " + utf8FromWide(testFolder).value_or("?") + "\\data\\app.dll"));
             LV_CHECK(recorded(lines, "visible-before-frame 0"));
             LV_CHECK(recorded(lines, "visible-after-frame 1"));
             LV_CHECK(recorded(lines, "view-destroyed"));
         }},
        {"the view fills the client area as the window is resized or its DPI changes, takes the keyboard, hears of "
         "font changes; the class goes with the last window",
         [] {
             EngineLibrary library(testFolder + L"\\data\\app.dll");
             LV_CHECK(library.loaded());
             auto first = std::make_unique<MainWindow>(library.api(),
                                                       EngineProject::fromDataFolder("data", {"--first"}));
             auto second = std::make_unique<MainWindow>(library.api(),
                                                        EngineProject::fromDataFolder("data", {"--second"}));
             LV_CHECK(first->create(L"Lumivesta", {10, 10}, {1280, 720}));
             LV_CHECK(Win32Window::classRegistered());
             wchar_t title[64] = {};
             GetWindowTextW(first->handle(), title, 64);
             LV_CHECK_EQ(std::wstring(title), std::wstring(L"Lumivesta"));
             LV_CHECK(!IsWindowVisible(first->handle()));
             LV_CHECK(GetParent(first->childContent()) == first->handle());
             LV_CHECK(pumpUntil([&] { return IsWindowVisible(first->handle()) != FALSE; }));

             for (const SIZE size : {SIZE{900, 600}, SIZE{640, 480}, SIZE{1400, 800}}) {
                 SetWindowPos(first->handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
                 RECT client{}, child{};
                 GetClientRect(first->handle(), &client);
                 GetClientRect(first->childContent(), &child);
                 LV_CHECK_EQ(child.right - child.left, client.right - client.left);
                 LV_CHECK_EQ(child.bottom - child.top, client.bottom - client.top);
             }
             // The system's suggested place after a DPI change is taken as it is.
             RECT suggested{40, 30, 40 + 1000, 30 + 700};
             SendMessageW(first->handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
             RECT placed{};
             GetWindowRect(first->handle(), &placed);
             LV_CHECK_EQ(placed.left, 40L);
             LV_CHECK_EQ(placed.top, 30L);
             LV_CHECK_EQ(placed.right - placed.left, 1000L);
             LV_CHECK_EQ(placed.bottom - placed.top, 700L);
             // Activation gives the view the keyboard; a font change reaches the engine.
             SetFocus(nullptr);
             SendMessageW(first->handle(), WM_ACTIVATE, WA_ACTIVE, 0);
             LV_CHECK(GetFocus() == first->childContent());
             SendMessageW(first->handle(), WM_FONTCHANGE, 0, 0);
             LV_CHECK(recorded(stubRecord(testFolder), "fonts-reloaded"));

             LV_CHECK(second->create(L"Lumivesta", {10, 10}, {1280, 720}));
             first.reset();
             WNDCLASSW info{};
             LV_CHECK(Win32Window::classRegistered());
             LV_CHECK(GetClassInfoW(GetModuleHandleW(nullptr), Win32Window::className(), &info));
             second.reset();
             LV_CHECK(!Win32Window::classRegistered());
             LV_CHECK(!GetClassInfoW(GetModuleHandleW(nullptr), Win32Window::className(), &info));
         }},
        {"the program starts from a folder whose path is longer than MAX_PATH",
         [] {
             std::wstring folder = L"\\\\?\\" + freshFolder(L"long");
             while (folder.size() < MAX_PATH + 40) {
                 folder += L"\\a-folder-name-of-some-length";
                 CreateDirectoryW(folder.c_str(), nullptr);
             }
             CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
             LV_CHECK(
                 CopyFileW((testFolder + L"\\data\\app.dll").c_str(), (folder + L"\\data\\app.dll").c_str(), FALSE));
             const Run run = runFrom(folder, L"lumivesta_app.exe --stub-close-after-frame");
             LV_CHECK_EQ(run.code, 0);
             LV_CHECK(recorded(stubRecord(folder), "visible-after-frame 1"));
         }},
    };
    for (auto &platformCase : lvtest::win32PlatformCases())
        cases.push_back(std::move(platformCase));
    return lvtest::run(cases, argc > 1 ? std::string(argv[1], argv[1] + wcslen(argv[1])) : std::string());
}
