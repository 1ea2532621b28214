/*
 * Finds libmpv at run time and turns its exported functions into a table of pointers. get() goes
 * through the candidate names under a lock, fills a fresh table from each library that loads, and
 * keeps the first one that has every function. Nothing is stored for a candidate that fails, so a
 * later call starts the search again; the reasons collected on the way become the text of the
 * exception.
 */
#include "playback/MpvApi.h"

#include <memory>

#include <QLibrary>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMpvApi, "VideoEngine")

namespace lumivesta {

namespace {

struct Loaded {
    MpvApi api;
    bool ready = false;
    // Kept with static storage: destroying a QLibrary does not unload it, so players and
    // their render threads keep its functions until the process ends.
    std::unique_ptr<QLibrary> library;
};

// Names of the library on each system, newest first.
const QList<QPair<QString, int>> &candidates()
{
#ifdef Q_OS_WIN
    // The major version is part of these file names, so -1 asks QLibrary for no version suffix.
    static const QList<QPair<QString, int>> names{
        {QStringLiteral("libmpv-2"), -1}, {QStringLiteral("mpv-2"), -1}, {QStringLiteral("mpv-1"), -1}};
#else
    // The number selects the versioned file: on Linux, "mpv" with 2 stands for libmpv.so.2.
    static const QList<QPair<QString, int>> names{{QStringLiteral("mpv"), 2}, {QStringLiteral("mpv"), 1}};
#endif
    return names;
}

} // namespace

const MpvApi &MpvApi::get()
{
    static Loaded loaded;
    static QMutex mutex;
    // Held during the whole load, so a second thread waits and then finds the table ready. Once
    // ready is true the table is not written again, and callers can read the returned reference
    // without the lock.
    const QMutexLocker lock(&mutex);
    if (loaded.ready)
        return loaded.api;
    QStringList tried;
    for (const auto &[name, version] : candidates()) {
        // Never unloaded: players and their render threads hold its functions until exit.
        auto library = std::make_unique<QLibrary>(name, version);
        if (!library->load()) {
            tried << library->errorString();
            continue;
        }
        MpvApi api;
        QStringList missing;
// The member's name gives the symbol: create is looked up as "mpv_create". A symbol not found is
// noted and the lookup goes on, so the error names all that are absent.
#define LV_MPV_RESOLVE(member)                                                                                         \
    api.member = reinterpret_cast<decltype(api.member)>(library->resolve("mpv_" #member));                             \
    if (!api.member)                                                                                                   \
        missing << QStringLiteral("mpv_" #member);
        LV_MPV_FUNCTIONS(LV_MPV_RESOLVE)
#undef LV_MPV_RESOLVE
        if (!missing.isEmpty()) {
            tried << QStringLiteral("%1 lacks %2").arg(library->fileName(), missing.join(QStringLiteral(", ")));
            library->unload();
            continue;
        }
        // The major version is in the upper 16 bits: 0x20001 is logged as 2.1.
        const unsigned long clientApi = api.client_api_version();
        qCDebug(lcMpvApi).noquote() << QStringLiteral("libmpv client API %1.%2 loaded from %3")
                                           .arg(clientApi >> 16)
                                           .arg(clientApi & 0xffff)
                                           .arg(library->fileName());
        loaded.api = api;
        loaded.library = std::move(library);
        loaded.ready = true;
        return loaded.api;
    }
    throw std::runtime_error(
        ("the video engine library (libmpv) could not be loaded: " + tried.join(QStringLiteral("; "))).toStdString());
}

} // namespace lumivesta
