// The Lumivesta program on Linux. It holds no app logic: it loads the app library from the data
// folder beside itself and hands it the command line. (Windows has its own program in windows/.)
#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

using EntryPoint = int (*)(int, char **);
constexpr const char *kEntryName = "lumivesta_app_main";

std::string programDir()
{
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string full(path, static_cast<size_t>(n));
    return full.substr(0, full.find_last_of('/'));
}

} // namespace

int main(int argc, char **argv)
{
    const std::string library = programDir() + "/data/app.so";
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Lumivesta: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kEntryName));
    if (!entry) {
        std::fprintf(stderr, "Lumivesta: the app library has no entry point %s\n", kEntryName);
        return 1;
    }
    return entry(argc, argv);
}
