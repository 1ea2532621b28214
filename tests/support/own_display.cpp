// Runs a window-test program on an X display and a session bus of its own, which end with it:
//   lv_own_display <program> [arguments...]
// ctest starts every window test (and the listing of its cases) through this program, so that
// window tests can run side by side: a window that another test activates takes the keyboard
// focus of its display only, and the clipboard, the bus names (MPRIS) and the accessibility
// bridge's bus are each test's own.
//
// Xvfb picks a free display itself (-displayfd), so two starts at once never race for one.
// Both servers are killed when this program ends, however it ends: at the end of the test, on
// a signal passed on to the test, and, by the kernel (PR_SET_PDEATHSIG), when ctest kills this
// program for a timeout.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kServerStartMs = 30000;

// A bus with nothing on it but what the test puts there: no service directories, so that no
// call (the accessibility bridge's, a notification) starts a daemon that could outlive it.
constexpr const char *kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

volatile sig_atomic_t g_test = 0;
// A signal that came before the test was started, passed on once it is.
volatile sig_atomic_t g_early = 0;

void passOn(int signal)
{
    if (g_test > 0)
        ::kill(g_test, signal);
    else
        g_early = signal;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "lv_own_display: %s\n", what.c_str());
    std::exit(70);
}

std::string errorText()
{
    return std::strerror(errno);
}

// Forks a child that the kernel kills when this process ends; the child runs setup, then
// execs args.
template <typename Setup>
pid_t spawn(const std::vector<std::string> &args, int deathSignal, Setup setup)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + errorText());
    if (pid > 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, deathSignal);
    if (::getppid() != parent)
        ::_exit(70); // this program ended before the request was made
    setup();
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "lv_own_display: cannot run %s: %s (scripts/install-deps installs it)\n", argv[0],
                 std::strerror(errno));
    ::_exit(70);
}

// The first line a server writes to fd once it is ready (its display number, its address);
// empty if it ended or said nothing in time.
std::string readLine(int fd, pid_t server)
{
    std::string line;
    for (int waited = 0; waited < kServerStartMs;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0) {
            waited += 100;
            if (::waitpid(server, nullptr, WNOHANG) == server)
                break;
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        line.append(chunk, static_cast<size_t>(got));
        if (const auto end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end);
    }
    return {};
}

// What a server wrote to its log, for the message that it could not start.
std::string logOf(int log)
{
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    ::lseek(log, 0, SEEK_SET);
    while ((got = ::read(log, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

void end(pid_t &server)
{
    if (server <= 0)
        return;
    const pid_t pid = server;
    server = 0;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(100 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Servers {
    pid_t display = 0;
    pid_t bus = 0;
    ~Servers()
    {
        end(bus);
        end(display);
    }
};

// A server's output goes to the log. It is marked with this program's path (this build's), by
// which scripts/test finds one that outlived its test.
void serverSetup(int readyFd, int log)
{
    ::fcntl(readyFd, F_SETFD, 0);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) > 0)
        ::setenv("LV_OWN_DISPLAY_SERVER", self, 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lv_own_display <program> [arguments...]\n");
        return 64;
    }
    // Xvfb writes its warnings (the socket folder's owner, missing fonts) to a log that is shown
    // only if it does not start: the test's own output stays readable.
    const int log = ::memfd_create("lv_own_display-log", MFD_CLOEXEC);
    if (log < 0)
        fail("memfd_create: " + errorText());

    Servers servers;
    std::array<int, 2> displayPipe{};
    if (::pipe2(displayPipe.data(), O_CLOEXEC) != 0)
        fail("pipe: " + errorText());
    servers.display = spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"},
                            SIGKILL, [&] { serverSetup(displayPipe[1], log); });
    ::close(displayPipe[1]);
    const std::string display = readLine(displayPipe[0], servers.display);
    ::close(displayPipe[0]);
    if (display.empty())
        fail("Xvfb named no display:\n" + logOf(log));

    const int config = ::memfd_create("lv_own_display-bus.conf", 0);
    if (config < 0 || ::write(config, kBusConfig, std::strlen(kBusConfig)) < 0)
        fail("bus configuration: " + errorText());
    std::array<int, 2> busPipe{};
    if (::pipe2(busPipe.data(), O_CLOEXEC) != 0)
        fail("pipe: " + errorText());
    servers.bus = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--print-address=" + std::to_string(busPipe[1]),
                         "--config-file=/proc/self/fd/" + std::to_string(config)},
                        SIGKILL, [&] { serverSetup(busPipe[1], log); });
    ::close(busPipe[1]);
    const std::string address = readLine(busPipe[0], servers.bus);
    ::close(busPipe[0]);
    ::close(config);
    if (address.empty())
        fail("dbus-daemon gave no address:\n" + logOf(log));

    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // A bus of the program's own already (support/PrivateSessionBus.h): it need not start another.
    ::setenv("LV_PRIVATE_SESSION_BUS", "1", 1);

    // ctest's interrupt (Ctrl+C) and termination reach the test, which ends before the servers.
    struct sigaction handler {};
    handler.sa_handler = passOn;
    sigemptyset(&handler.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal, &handler, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    g_test = spawn(args, SIGKILL, [] {});
    if (g_early != 0)
        ::kill(g_test, g_early);
    int status = 0;
    while (::waitpid(g_test, &status, 0) < 0 && errno == EINTR) {
    }
    g_test = 0;
    ::close(log);
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (WIFSIGNALED(status)) {
        // End as the test ended (ctest names a crash by its signal), once the servers are gone.
        const int signal = WTERMSIG(status);
        end(servers.bus);
        end(servers.display);
        ::signal(signal, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::raise(signal);
    }
    return result;
}
