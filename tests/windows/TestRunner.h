#pragma once

// A small runner for the Win32 tests (GoogleTest is not built for mingw-w64 here): named
// cases, checks that print where and what failed, a non-zero exit when any failed.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lvtest {

struct Case {
    const char *name;
    std::function<void()> body;
};

inline int &failures()
{
    static int count = 0;
    return count;
}

inline bool check(bool ok, const char *file, int line, const std::string &what)
{
    if (!ok) {
        ++failures();
        std::printf("  FAILED %s:%d: %s\n", file, line, what.c_str());
        std::fflush(stdout);
    }
    return ok;
}

// Runs the cases whose name contains filter (all when empty); 0 when every check passed.
inline int run(const std::vector<Case> &cases, const std::string &filter)
{
    int ran = 0;
    for (const auto &test : cases) {
        if (!filter.empty() && std::string(test.name).find(filter) == std::string::npos)
            continue;
        const int before = failures();
        std::printf("[ RUN  ] %s\n", test.name);
        std::fflush(stdout);
        test.body();
        std::printf("[ %s ] %s\n", failures() == before ? " OK " : "FAIL", test.name);
        std::fflush(stdout);
        ++ran;
    }
    std::printf("%d cases, %d failed checks\n", ran, failures());
    return ran > 0 && failures() == 0 ? 0 : 1;
}

} // namespace lvtest

#define LV_CHECK(condition) ::lvtest::check((condition), __FILE__, __LINE__, #condition)
#define LV_CHECK_EQ(actual, expected)                                                                                  \
    ::lvtest::check((actual) == (expected), __FILE__, __LINE__,                                                        \
                    std::string(#actual " == " #expected " (got ") + ::lvtest::show(actual) + ")")

namespace lvtest {
inline std::string show(const std::string &text)
{
    return "\"" + text + "\"";
}
inline std::string show(const std::wstring &text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 128 ? static_cast<char>(c) : '?';
    return "\"" + narrow + "\"";
}
template <typename T>
std::string show(const T &value)
{
    return std::to_string(value);
}
} // namespace lvtest
