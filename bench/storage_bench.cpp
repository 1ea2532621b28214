// The encrypted preference store: sealing and opening one entry, and a whole write and read
// through the INI store (which flushes the file on every write).
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "platform/DeviceInfoSource.h"
#include "platform/IniPreferenceStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace lumivesta;

namespace {

// Derived once before main runs, so the cost of deriving the key falls outside every timing loop.
const QByteArray kKey = SecureStorageService::deriveKey(QStringLiteral("0123456789abcdefghijklmnopqr"),
                                                        QStringLiteral("lnx_0123456789abcdef01234567"));

QString valueOfSize(int size)
{
    return QString(size, QLatin1Char('v'));
}

void BM_Encrypt(benchmark::State &state)
{
    // Built before the loop, so filling the string isn't timed along with the sealing.
    const QString value = valueOfSize(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureStorageService::_encrypt(kKey, value));
    // The rate counts the plain value, not the longer sealed text; each 'v' is one byte in UTF-8,
    // so Arg(4096) adds 4096 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Encrypt)->Arg(64)->Arg(4096)->Arg(256 * 1024);

void BM_Decrypt(benchmark::State &state)
{
    // Sealed once up front; every iteration then opens this same text.
    const QString stored = SecureStorageService::_encrypt(kKey, valueOfSize(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureStorageService::decodeStored(kKey, stored));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(64)->Arg(4096)->Arg(256 * 1024);

// Member order matters: the file path needs dir, devices needs source and prefs, and secure needs
// prefs and devices. Destruction runs the other way, so the directory is removed last.
struct Store {
    QTemporaryDir dir;
    std::unique_ptr<DeviceInfoSource> source = createSystemDeviceInfoSource();
    IniPreferenceStore prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    DeviceService devices{source.get(), &prefs};
    SecureStorageService secure{&prefs, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                                QStringLiteral("salt-of-21-characters")};
    explicit Store(int entries)
    {
        QCoro::waitFor(secure.init());
        // A store about as full as a signed-in student's.
        for (int i = 0; i < entries; ++i)
            QCoro::waitFor(secure.write(QStringLiteral("entry_%1").arg(i), valueOfSize(512)));
    }
};

void BM_StoreWrite(benchmark::State &state)
{
    // The fill runs before the loop and isn't timed. The argument is how many entries of 512
    // characters already sit in the file: 10 or 200.
    Store store(int(state.range(0)));
    const QString value = valueOfSize(64);
    for (auto _ : state)
        QCoro::waitFor(store.secure.write(QStringLiteral("auth_token"), value));
}
BENCHMARK(BM_StoreWrite)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_StoreRead(benchmark::State &state)
{
    Store store(int(state.range(0)));
    // The entry has to exist first, or the loop would time a lookup that finds nothing.
    QCoro::waitFor(store.secure.write(QStringLiteral("auth_token"), valueOfSize(64)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(store.secure.read(QStringLiteral("auth_token"))));
}
BENCHMARK(BM_StoreRead)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

// The application object comes first because QCoro::waitFor runs a Qt event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
