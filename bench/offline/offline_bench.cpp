// Offline lessons against their anchors, one run each, printed as ratios:
//   offline_bench proxy <plain-file> <nginx-url-of-that-file>
//     the stream proxy decoding a stored copy of the file vs nginx serving it plain; both read
//     in 512 KiB ranges, one connection per range (Connection: close), as the player does.
//   offline_bench download <service-url> <subject> <videoId> <work-folder>
//     a lesson through DownloadManager vs `curl -o` from the same service, with the growth
//     of resident memory during the managed download.
#include "core/ApiService.h"
#include "core/Crypto.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "platform/IniPreferenceStore.h"
#include "platform/DeviceInfoSource.h"
#include "support/StoredLesson.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lumivesta;

namespace {

// The length of each closed range. With open-ended ranges the server decides how much to send.
constexpr qint64 kRange = 524288;

// Reads the whole resource with one connection per 512 KiB range; returns bytes read or -1.
qint64 readInRanges(quint16 port, const QByteArray &target, qint64 size, bool openEnded, QByteArray *sample)
{
    // One buffer serves all connections, so its allocation is not repeated for each range.
    std::vector<char> buffer(1 << 20);
    qint64 offset = 0;
    while (offset < size) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        // The last byte of a range is inclusive, hence the - 1. For 1200000 bytes the closed
        // ranges are 0-524287, 524288-1048575 and 1048576-1199999. An open-ended request names
        // only its start, and the next one begins where the answer stopped.
        const QByteArray range = openEnded ? QByteArray::number(offset) + '-'
                                           : QByteArray::number(offset) + '-'
                                                 + QByteArray::number(std::min(size, offset + kRange) - 1);
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + range
                                   + "\r\nConnection: close\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), 0);
        QByteArray head;
        qint64 body = 0;
        bool inBody = false;
        while (true) {
            // Zero means the server closed the connection and a negative value means an error;
            // both end this range. Because the request asks for Connection: close, the end of the
            // stream marks the end of the body and no Content-Length needs to be read.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            if (inBody) {
                // Copies only what fits into the sample, at the body's place in the whole
                // resource.
                if (sample && offset + body < sample->size())
                    std::memcpy(sample->data() + offset + body, buffer.data(),
                                size_t(std::min<qint64>(n, sample->size() - offset - body)));
                body += n;
                continue;
            }
            // The header may arrive in several pieces, so it is collected until the blank line is
            // found.
            head.append(buffer.data(), n);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end >= 0) {
                inBody = true;
                // The read that completes the header often carries the first body bytes too; they
                // are counted and sampled here, since the branch above sees only later reads.
                const QByteArray rest = head.mid(end + 4);
                // Only a partial answer will do: a plain 200 would send the resource from its
                // start for each range and spoil both the count and the sample.
                if (!head.startsWith("HTTP/1.1 206")) {
                    ::close(fd);
                    std::fprintf(stderr, "unexpected answer: %s\n", head.left(80).constData());
                    return -1;
                }
                if (sample && offset < sample->size())
                    std::memcpy(sample->data() + offset, rest.constData(),
                                size_t(std::min<qint64>(rest.size(), sample->size() - offset)));
                body = rest.size();
            }
        }
        ::close(fd);
        // An answer without a body would leave the offset where it is and repeat the same request
        // forever.
        if (body <= 0)
            return -1;
        offset += body;
    }
    // Callers compare this with the expected size, so too many bytes count as a failed run just as
    // too few do.
    return offset;
}

// Runs work on a thread while this thread's event loop serves the proxy.
template <typename F>
void withLoop(F work)
{
    // Written by the worker and read by the timer on this thread, so it has to be atomic. The loop
    // is left only from its own thread, at the first 5 ms tick after the work is done.
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // The worker uses this function's locals and the caller's captures by reference, so it must
    // have ended before they go out of scope.
    thread.join();
}

// Returns 2 when the stored lesson cannot be made, 1 when the proxy's bytes differ from the plain
// file and 0 otherwise. The speed goal is printed but does not affect the result.
int benchProxy(const QString &plainPath, const QUrl &nginx)
{
    const auto lesson = bench::StoredLesson::make(plainPath, false);
    if (!lesson)
        return 2;
    // A reference into the lesson, which must therefore outlive every comparison below.
    const QByteArray &plain = lesson->plain;
    DrmStreamProxy proxy(lesson->keyOpener());
    const QUrl url(QCoro::waitFor(proxy.preparePlaybackSession(lesson->path, QString())));
    // The request line needs the query as well as the path, since the session's address is used
    // exactly as the proxy gave it.
    const QByteArray target = url.path().toLatin1() + '?' + url.query().toLatin1();
    const qint64 size = plain.size();

    // Once with the bytes checked, then timed.
    QByteArray check(size, '\0');
    // The proxy lives on this thread, so the blocking reader has to run on another one or neither
    // could proceed.
    withLoop([&] { readInRanges(quint16(url.port()), target, size, true, &check); });
    if (check != plain) {
        std::fprintf(stderr, "the proxy served wrong bytes\n");
        return 1;
    }
    const double mb = double(size) / 1e6;
    // A run that did not deliver exactly size bytes rates 0, so it can never become the best.
    // Otherwise the rate is in decimal megabytes: 500 MB in 0.25 s gives 2000 MB/s.
    const auto proxyOnce = [&] {
        QElapsedTimer t;
        t.start();
        qint64 got = 0;
        withLoop([&] { got = readInRanges(quint16(url.port()), target, size, true, nullptr); });
        return got == size ? mb / (double(t.nsecsElapsed()) / 1e9) : 0.0;
    };
    const QByteArray nginxTarget = nginx.path().toLatin1();
    const auto nginxOnce = [&] {
        QElapsedTimer t;
        t.start();
        // No event loop is needed here, as nginx runs in its own process. Its ranges are closed
        // because an open-ended one would make it send the whole rest of the file over one
        // connection.
        const qint64 got = readInRanges(quint16(nginx.port()), nginxTarget, size, false, nullptr);
        return got == size ? mb / (double(t.nsecsElapsed()) / 1e9) : 0.0;
    };
    // Taken in turns, so that a change in the machine's load between them weighs on both.
    // LV_BENCH_PROXY_RUNS sets the number of turns (a profiler wants many).
    const int runs = std::max(5, qEnvironmentVariableIntValue("LV_BENCH_PROXY_RUNS"));
    // An unset variable reads as 0, so there are at least five turns, and a smaller setting is
    // raised to five.
    double proxyRate = 0;
    double nginxRate = 0;
    for (int i = 0; i < runs; ++i) {
        proxyRate = std::max(proxyRate, proxyOnce());
        nginxRate = std::max(nginxRate, nginxOnce());
    }
    std::printf("proxy  %.0f MB/s (open-ended ranges capped at 512 KiB, decoding)\n", proxyRate);
    std::printf("nginx  %.0f MB/s (closed 512 KiB ranges, plain file)\n", nginxRate);
    // A proxy at 1800 MB/s against nginx at 2000 MB/s prints 0.90x. Rates count in units of
    // 1000000 bytes, but the size printed here is in MiB.
    std::printf("ratio  %.2fx (goal >= 0.9x), %.0f MiB, best of %d each, taken in turns\n", proxyRate / nginxRate,
                double(size) / 1048576.0, runs);
    return 0;
}

// Gives DeviceService fixed answers in place of the real machine's, so the benchmark's device
// identity does not depend on where it runs.
class BenchDevice final : public DeviceInfoSource {
public:
    QString platformWord() const override { return QStringLiteral("linux"); }
    QString fingerprintPrefix() const override { return QStringLiteral("lnx_"); }
    std::optional<PlatformDeviceInfo> read() const override
    {
        return PlatformDeviceInfo{QStringLiteral("bench-machine"), QStringLiteral("bench.local")};
    }
    QString hostName() const override { return QStringLiteral("bench"); }
};

// Reads one figure from Linux's own account of this process. The field includes its colon: for
// "VmRSS:" the line "VmRSS: 12345 kB" gives 12345, and a field that is not listed gives -1.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The time covers the whole curl process, its start included. --fail turns an HTTP error into a
// non-zero exit code, which is reported as -1 so that a quick refusal is not taken for a quick
// download.
double curlSeconds(const QString &url, const QByteArray &token, const QString &out)
{
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-H"),
                QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(token), QStringLiteral("-o"), out, url});
    // No time limit, since a large lesson may take longer than the default 30 seconds.
    curl.waitForFinished(-1);
    return curl.exitCode() == 0 ? double(t.nsecsElapsed()) / 1e9 : -1;
}

// Signs in, then times curl and the manager on the same lesson. Returns 2 when no token is
// obtained, 1 when a download fails or the two files differ, and 0 otherwise; missing a speed or
// memory goal does not change the result.
int benchDownload(const QUrl &service, const QString &subject, const QString &videoId, const QString &folder)
{
    QDir().mkpath(folder);
    BenchDevice source;
    IniPreferenceStore store(folder + QStringLiteral("/prefs.ini"));
    DeviceService devices(&source, &store);
    SecureStorageService secure(&store, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                                QStringLiteral("salt-of-21-characters"));
    QCoro::waitFor(secure.init());
    ApiService api(secure, ApiService::Options{service});
    // Taken from the same DeviceService that the manager is given later, so sign-in and download
    // speak for one device.
    const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
    const QJsonObject body{{QStringLiteral("email"), QStringLiteral("student@lumivesta.dev")},
                           {QStringLiteral("password"), QStringLiteral("learn-trading-2026")},
                           {QStringLiteral("deviceFingerprint"), fingerprint},
                           {QStringLiteral("deviceName"), QStringLiteral("bench")},
                           {QStringLiteral("platform"), QStringLiteral("linux")}};
    const ApiReply reply = QCoro::waitFor(api.send("POST", QStringLiteral("/api/v1/app/auth/email"), body));
    // An answer that is not an object, or has no text token, ends up as an empty token and is
    // caught by one test.
    const QByteArray token = reply.object().value_or(QJsonObject()).value(QLatin1String("token")).toString().toLatin1();
    if (token.isEmpty())
        return 2;
    // Curl gets the token as an argument, but the manager is handed only the secure store and a
    // client built on it, so the token has to be stored before any managed download.
    QCoro::waitFor(secure.write(QString::fromLatin1(keys::authToken), QString::fromLatin1(token)));

    const QString path = QStringLiteral("/api/v1/app/drm/download?subject=%1&videoId=%2").arg(subject, videoId);
    const QString url = service.toString() + path;
    const QString curlOut = folder + QStringLiteral("/curl.enc");
    curlSeconds(url, token, curlOut); // the service encrypts the lesson on the first request

    DownloadManager manager(secure, devices, std::make_unique<OfflineApi>(api), folder);
    QCoro::waitFor(manager.init());
    // Carries the same service path as curl's address, so both sides ask for the same resource.
    const OfflineLesson lesson{videoId, subject, QStringLiteral("bench"), QString(), 0, path};
    // One managed download from an empty folder: seconds and the growth of resident memory.
    const auto managedOnce = [&](qint64 &growthKiB) {
        // Removes the copy left by an earlier turn, so the download starts from nothing.
        QCoro::waitFor(manager.deleteDownload(subject, videoId));
        // Taken after the deletion and just before the peak is reset, so that only the download's
        // own growth is measured.
        const qint64 rssBefore = statusKiB("VmRSS:");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets the peak
        clear.close();
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(manager.startDownload(lesson));
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        // Peak minus starting level, keeping the largest over the turns: 40000 KiB before and a
        // peak of 52288 KiB give 12288 KiB, or 12 MiB.
        growthKiB = std::max(growthKiB, statusKiB("VmHWM:") - rssBefore);
        const auto item = manager.getItem(subject, videoId);
        // startDownload returning does not by itself mean success, so the item's status decides;
        // anything but completed gives -1.
        return item && item->status == DownloadStatus::completed ? seconds : -1.0;
    };
    // Taken in turns, so that a change in the machine's load between them weighs on both.
    double curlBest = 1e9;
    // Starts above any real time, so the first turn replaces it.
    double managedBest = 1e9;
    qint64 growthKiB = 0;
    // Each starts with nothing waiting to be written back: the kernel's write-back of earlier
    // gigabytes would otherwise fall on whichever run comes next.
    for (int i = 0; i < 3; ++i) {
        QFile::remove(curlOut);
        ::sync();
        const double c = curlSeconds(url, token, curlOut);
        // managedOnce deletes the copy too, but only after the sync; deleting it here lets the
        // sync cover that work as well, outside the timed part.
        QCoro::waitFor(manager.deleteDownload(subject, videoId));
        ::sync();
        const double m = managedOnce(growthKiB);
        if (c < 0 || m < 0) {
            std::fprintf(stderr, "a download did not complete\n");
            return 1;
        }
        std::fprintf(stderr, "turn %d: curl %.2f s, manager %.2f s\n", i + 1, c, m);
        curlBest = std::min(curlBest, c);
        managedBest = std::min(managedBest, m);
    }
    // The last turn completed, or the function would have returned, so the item exists and its
    // copy is still on disk.
    const auto item = manager.getItem(subject, videoId);
    const double mb = double(item->totalBytes) / 1e6;
    std::printf("manager %.0f MB/s (%.2f s, best of 3)\n", mb / managedBest, managedBest);
    std::printf("curl    %.0f MB/s (%.2f s, best of 3, taken in turns)\n", mb / curlBest, curlBest);
    // Times stand the other way round from rates, so curl's goes on top: curl at 2.0 s and the
    // manager at 2.5 s give 0.80x, and a value above 1 means the manager was faster.
    std::printf("ratio   %.2fx (goal >= 0.8x), %.0f MiB\n", curlBest / managedBest,
                double(item->totalBytes) / 1048576.0);
    std::printf("resident memory growth during a download: %.1f MiB at most (goal <= 16 MiB)\n",
                double(growthKiB) / 1024.0);
    // Compares the files left by the last turn. cmp -s prints nothing and exits with 0 only when
    // they are identical, which shows that the manager stored the bytes just as curl received
    // them.
    const bool same = QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), curlOut, item->localEncPath})
                      == 0;
    std::printf("file identical to curl's: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Keeps debug messages from the classes under test out of the output and out of the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QStringList args = app.arguments();
    // The counts include the program's name, so proxy takes two arguments of its own and download
    // takes four.
    if (args.size() == 4 && args[1] == u"proxy")
        return benchProxy(args[2], QUrl(args[3]));
    if (args.size() == 6 && args[1] == u"download")
        return benchDownload(QUrl(args[2]), args[3], args[4], args[5]);
    std::fprintf(stderr, "usage: offline_bench proxy PLAIN NGINX_URL | download SERVICE_URL SUBJECT VIDEO_ID FOLDER\n");
    return 2;
}
