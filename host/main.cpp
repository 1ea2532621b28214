// The Lumivesta program. It holds no app logic: it loads the app library from the data
// folder beside itself and hands it the command line.
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

using EntryPoint = int (*)(int, char **);
constexpr const char *kEntryName = "lumivesta_app_main";

#if defined(_WIN32)
std::wstring programDir()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L"\\/"));
}
#else
std::string programDir()
{
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string full(path, static_cast<size_t>(n));
    return full.substr(0, full.find_last_of('/'));
}
#endif

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    const std::wstring library = programDir() + L"\\data\\app.dll";
    HMODULE handle = LoadLibraryW(library.c_str());
    if (!handle) {
        std::fprintf(stderr, "Lumivesta: cannot load data\\app.dll (error %lu)\n", GetLastError());
        return 1;
    }
    auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(handle, kEntryName));
#else
    const std::string library = programDir() + "/data/app.so";
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Lumivesta: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kEntryName));
#endif
    if (!entry) {
        std::fprintf(stderr, "Lumivesta: the app library has no entry point %s\n", kEntryName);
        return 1;
    }
    return entry(argc, argv);
}
