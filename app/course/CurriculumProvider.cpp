#include "course/CurriculumProvider.h"

#include "core/AppContext.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcCurriculumProvider, "CurriculumProvider")

namespace lumivesta {

namespace {
const QString kLoadFailed = QStringLiteral("Could not load course curriculum. Please check internet connection.");
}

CurriculumProvider::CurriculumProvider(ApiService &api, SecureStorageService &storage, DeviceService &devices,
                                       QObject *parent)
    : QObject(parent), m_course(api), m_storage(storage), m_devices(devices)
{
    m_filtered.setObjectName(QStringLiteral("filteredModules"));
}

CurriculumProvider *CurriculumProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<CurriculumProvider>(qmlEngine);
}

QList<ModuleItem> CurriculumProvider::filterModules(const QList<ModuleItem> &modules, const QString &query)
{
    return filterModules(modules, lowerTitles(modules), query);
}

// The result runs parallel to the modules: entry m holds the titles of module m in the order of
// its videos, and filterModules() uses these positions as indexes into both lists.
QList<QStringList> CurriculumProvider::lowerTitles(const QList<ModuleItem> &modules)
{
    QList<QStringList> titles;
    titles.reserve(modules.size());
    for (const ModuleItem &module : modules) {
        QStringList lower;
        lower.reserve(module.videos.size());
        for (const VideoItem &video : module.videos)
            lower.append(video.title.toLower());
        titles.append(std::move(lower));
    }
    return titles;
}

QList<ModuleItem> CurriculumProvider::filterModules(const QList<ModuleItem> &modules,
                                                    const QList<QStringList> &lowerTitles, const QString &query)
{
    // Blanks alone count as no filter and give the list back unchanged, modules without videos
    // included. With a real query such modules drop out, as they have no title to match.
    if (query.trimmed().isEmpty())
        return modules;
    // lowerTitles must have been made from these same modules, since both are indexed together
    // below. The assertion compares only the number of modules and is absent from release builds.
    Q_ASSERT(lowerTitles.size() == modules.size());
    // Unlike the test above, the needle keeps its blanks: "intro " finds "Intro to cells" but not
    // "Intro".
    const QString needle = query.toLower();
    QList<ModuleItem> result;
    QList<qsizetype> matches;
    for (qsizetype m = 0; m < modules.size(); ++m) {
        const ModuleItem &module = modules[m];
        const QStringList &titles = lowerTitles[m];
        matches.clear();
        for (qsizetype v = 0; v < titles.size(); ++v) {
            if (titles[v].contains(needle))
                matches.append(v);
        }
        if (matches.isEmpty())
            continue;
        ModuleItem matching;
        matching.key = module.key;
        matching.title = module.title;
        if (matches.size() == module.videos.size()) {
            matching.videos = module.videos; // shared, not copied
        } else {
            matching.videos.reserve(matches.size());
            for (const qsizetype v : std::as_const(matches))
                matching.videos.append(module.videos[v]);
        }
        // The count follows the matches, not the figure of the original module: with 3 of 10
        // videos matching it is 3.
        matching.totalVideos = matching.videos.size();
        result.append(std::move(matching));
    }
    return result;
}

void CurriculumProvider::setModules(QList<ModuleItem> modules)
{
    // The titles are taken before the move empties the argument; the other order would leave
    // m_lowerTitles out of step with m_modules.
    m_lowerTitles = lowerTitles(modules);
    m_modules = std::move(modules);
}

void CurriculumProvider::refreshFiltered()
{
    m_filtered.setModules(filteredModules());
}

void CurriculumProvider::setSearchQuery(const QString &query)
{
    // The model is refreshed before the signal, so a handler already finds the rows of the new
    // query. The signal also goes out when the text is unchanged.
    m_searchQuery = query;
    refreshFiltered();
    Q_EMIT searchQueryChanged();
}

QCoro::Task<> CurriculumProvider::loadCurriculum()
{
    // Turns null if the object is destroyed during a co_await. After each one, self has to be
    // tested before any member is touched.
    QPointer<CurriculumProvider> self(this);
    // If this is 2 at the start and a sign-out happens during the fetch, m_student is 3 on
    // resuming and the answer is dropped.
    const int student = m_student;
    ++m_loadsRunning;
    m_error.reset();
    Q_EMIT isLoadingChanged();
    Q_EMIT errorChanged();

    // Ends this load: loads overlap without coordination and the last one to finish decides
    // what is shown, but the spinner stays while any of them is still under way.
    const auto finish = [this] {
        // Has to run once on every path that ends with the object alive, or m_loadsRunning does
        // not get back to 0. Paths that find self null must skip it, because it uses this.
        --m_loadsRunning;
        Q_EMIT isLoadingChanged();
        Q_EMIT errorChanged();
    };

    std::optional<ApiResponse<CurriculumResponse>> online;
    try {
        online = co_await m_course.getCurriculum();
    } catch (const std::exception &e) {
        // An exception leaves online empty, which leads to the stored copy just as a failure
        // result does.
        qCDebug(lcCurriculumProvider).noquote() << "Online fetch failed:" << e.what();
    }
    if (!self)
        co_return;
    if (student != m_student) {
        finish();
        co_return;
    }

    bool loaded = false;
    // A successful answer with an empty module list still counts as loaded and replaces what was
    // there.
    if (online && online->success && online->data) {
        setModules(std::move(online->data->modules));
        // A load that succeeds leaves no error behind, also one set by an overlapping load
        // that failed before it.
        m_error.reset();
        refreshFiltered();
        try {
            // The model already shows the new modules here, so a slow or failing store does not
            // hold them back.
            co_await m_storage.write(QString::fromLatin1(keys::cachedCurriculum),
                                     QString::fromUtf8(modulesToJson(m_modules)));
        } catch (const std::exception &e) {
            qCWarning(lcCurriculumProvider).noquote() << "Could not store the curriculum:" << e.what();
        }
        loaded = true;
    } else {
        // The stored copy only after the service failed, never to fill gaps in an answer.
        loaded = co_await _loadStoredCopy();
    }
    if (!self)
        co_return;
    if (student != m_student) {
        finish();
        co_return;
    }
    if (loaded) {
        // The saved positions are merged before modulesChanged goes out, so a handler of that
        // signal can read them through getProgress(). The merge itself emits nothing.
        co_await _loadSavedProgress();
        if (!self)
            co_return;
        finish();
        Q_EMIT modulesChanged();
        co_return;
    }

    // Neither source gave a list. m_modules keeps its earlier content, and the error is set before
    // finish() because that emits errorChanged.
    m_error = kLoadFailed;
    finish();
}

QCoro::Task<bool> CurriculumProvider::_loadStoredCopy()
{
    QPointer<CurriculumProvider> self(this);
    const int student = m_student;
    std::optional<QString> stored;
    try {
        stored = co_await m_storage.read(QString::fromLatin1(keys::cachedCurriculum));
    } catch (const std::exception &e) {
        qCDebug(lcCurriculumProvider).noquote() << "Error parsing cached curriculum:" << e.what();
        co_return false;
    }
    // A missing or empty entry gives false without a log line. The caller tells a sign-out apart
    // by its own check of m_student.
    if (!self || student != m_student || !stored || stored->isEmpty())
        co_return false;
    try {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        if (!doc.isArray())
            throw std::runtime_error("the stored curriculum is not a JSON array");
        // The whole list is read before setModules() runs, so a copy that is rejected halfway
        // leaves the current modules untouched.
        setModules(modulesFromJson(doc.array()));
    } catch (const std::exception &e) {
        qCDebug(lcCurriculumProvider).noquote() << "Error parsing cached curriculum:" << e.what();
        co_return false;
    }
    m_error.reset();
    refreshFiltered();
    co_return true;
}

QCoro::Task<> CurriculumProvider::_loadSavedProgress()
{
    QPointer<CurriculumProvider> self(this);
    const int student = m_student;
    std::optional<QString> stored;
    try {
        stored = co_await m_storage.read(QString::fromLatin1(keys::userWatchProgress));
    } catch (const std::exception &e) {
        qCWarning(lcCurriculumProvider).noquote() << "Could not read the saved watch progress:" << e.what();
        co_return;
    }
    if (!self || student != m_student || !stored || stored->isEmpty())
        co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject())
        co_return;
    const QJsonObject record = doc.object();
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        if (!it.value().isDouble())
            co_return; // what was merged before stays merged
        m_watchProgress.insert(it.key(), it.value().toDouble());
    }
}

void CurriculumProvider::forgetStudent()
{
    // m_loadsRunning is left alone on purpose: loads under way still lower it in finish(), and a
    // reset to 0 here would take it below zero.
    ++m_student;
    m_hasStudent = false;
    m_watchProgress.clear();
    setModules({});
    m_error.reset();
    // The lecture lists' fields show this query: it goes with the student who typed it.
    m_searchQuery.clear();
    refreshFiltered();
    // Signals go out only after everything is cleared, so no handler sees remains of the student
    // who left.
    Q_EMIT modulesChanged();
    Q_EMIT errorChanged();
    Q_EMIT searchQueryChanged();
    Q_EMIT watchProgressChanged();
}

void CurriculumProvider::studentSignedIn()
{
    // m_student stays as it is, so a load begun between sign-out and sign-in remains valid.
    m_hasStudent = true;
}

void CurriculumProvider::load()
{
    // For callers that cannot await a task: the outcome shows in isLoading, error and the modules.
    detach(loadCurriculum(), this, lcCurriculumProvider(), "Load");
}

double CurriculumProvider::getProgress(const QString &moduleKey, const QString &videoId) const
{
    // A lesson without a position gives 0.0, the same as one stopped at its very start.
    return m_watchProgress.value(progressKey(moduleKey, videoId), 0.0);
}

QCoro::Task<> CurriculumProvider::updateWatchProgress(QString moduleKey, QString videoId, double currentTime,
                                                      double duration)
{
    QPointer<CurriculumProvider> self(this);
    if (!m_hasStudent)
        co_return; // nobody to keep it for, and no session to report it with
    m_watchProgress.insert(progressKey(moduleKey, videoId), currentTime);

    QJsonObject record;
    for (auto it = m_watchProgress.constBegin(); it != m_watchProgress.constEnd(); ++it)
        record.insert(it.key(), it.value());
    try {
        co_await m_storage.write(QString::fromLatin1(keys::userWatchProgress),
                                 QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    } catch (const std::exception &e) {
        // The position still counts for this run and still goes to the service.
        qCWarning(lcCurriculumProvider).noquote() << "Could not store the watch progress:" << e.what();
    }
    if (!self)
        co_return;
    Q_EMIT watchProgressChanged();

    try {
        const DeviceInfo info = co_await m_devices.getDeviceInfo();
        if (!self)
            co_return;
        QList<WatchStatusEntry> report;
        report.append(WatchStatusEntry{moduleKey, videoId, currentTime, duration});
        const ApiResponse<QJsonObject> answer = co_await m_course.syncWatchStatus(info.deviceFingerprint,
                                                                                  std::move(report));
        if (!answer.success)
            qCDebug(lcCurriculumProvider).noquote() << "The watch status did not reach the service:" << answer.error;
    } catch (...) {
        // A report that does not reach the service is kept only here; nothing retries it.
        logFailure(lcCurriculumProvider(), "Sending the watch status", std::current_exception());
    }
}

} // namespace lumivesta
