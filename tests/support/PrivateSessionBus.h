#pragma once

// A session bus of the test program's own: the program starts again under dbus-run-session,
// which starts a bus for it alone and ends that bus when the program ends, however it ends.
// Called first thing in main, before anything in the process can reach a session bus.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace lumivesta::test {

inline void runOnPrivateSessionBus(int argc, char **argv)
{
    if (std::getenv("LV_PRIVATE_SESSION_BUS"))
        return;
    ::setenv("LV_PRIVATE_SESSION_BUS", "1", 1);
    // This program by its own path: "/proc/self/exe" would name dbus-run-session there.
    static char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("readlink /proc/self/exe");
        std::exit(70);
    }
    self[length] = '\0';
    std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("dbus-run-session (scripts/install-deps installs the dbus package)");
    std::exit(70);
}

} // namespace lumivesta::test
