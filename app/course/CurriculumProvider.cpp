#include "course/CurriculumProvider.h"

#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "shell/RootAccess.h"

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
    return holderFromEngine<CurriculumProvider>(qmlEngine, "CurriculumProvider");
}

QList<ModuleItem> CurriculumProvider::filterModules(const QList<ModuleItem> &modules, const QString &query)
{
    if (query.trimmed().isEmpty())
        return modules;
    const QString needle = query.toLower();
    QList<ModuleItem> result;
    for (const ModuleItem &module : modules) {
        ModuleItem matching;
        for (const VideoItem &video : module.videos) {
            if (video.title.toLower().contains(needle))
                matching.videos.append(video);
        }
        if (matching.videos.isEmpty())
            continue;
        matching.key = module.key;
        matching.title = module.title;
        matching.totalVideos = matching.videos.size();
        result.append(std::move(matching));
    }
    return result;
}

void CurriculumProvider::refreshFiltered()
{
    m_filtered.setModules(filteredModules());
}

void CurriculumProvider::setSearchQuery(const QString &query)
{
    m_searchQuery = query;
    refreshFiltered();
    Q_EMIT searchQueryChanged();
}

QCoro::Task<> CurriculumProvider::loadCurriculum()
{
    QPointer<CurriculumProvider> self(this);
    ++m_loadsRunning;
    m_error.reset();
    Q_EMIT isLoadingChanged();
    Q_EMIT errorChanged();

    // Ends this load: loads overlap without coordination and the last one to finish decides
    // what is shown, but the spinner stays while any of them is still under way.
    const auto finish = [this] {
        --m_loadsRunning;
        Q_EMIT isLoadingChanged();
        Q_EMIT errorChanged();
    };

    std::optional<ApiResponse<CurriculumResponse>> online;
    try {
        online = co_await m_course.getCurriculum();
    } catch (const std::exception &e) {
        qCDebug(lcCurriculumProvider).noquote() << "Online fetch failed:" << e.what();
    }
    if (!self)
        co_return;

    if (online && online->success && online->data) {
        m_modules = std::move(online->data->modules);
        // A load that succeeds leaves no error behind, also one set by an overlapping load
        // that failed before it.
        m_error.reset();
        refreshFiltered();
        try {
            co_await m_storage.write(QString::fromLatin1(keys::cachedCurriculum),
                                     QString::fromUtf8(modulesToJson(m_modules)));
        } catch (const std::exception &e) {
            qCWarning(lcCurriculumProvider).noquote() << "Could not store the curriculum:" << e.what();
        }
        if (!self)
            co_return;
        co_await _loadSavedProgress();
        if (!self)
            co_return;
        finish();
        Q_EMIT modulesChanged();
        co_return;
    }

    const bool fromStore = co_await _loadStoredCopy();
    if (!self)
        co_return;
    if (fromStore) {
        co_await _loadSavedProgress();
        if (!self)
            co_return;
        finish();
        Q_EMIT modulesChanged();
        co_return;
    }

    m_error = kLoadFailed;
    finish();
}

QCoro::Task<bool> CurriculumProvider::_loadStoredCopy()
{
    std::optional<QString> stored;
    try {
        stored = co_await m_storage.read(QString::fromLatin1(keys::cachedCurriculum));
    } catch (const std::exception &e) {
        qCDebug(lcCurriculumProvider).noquote() << "Error parsing cached curriculum:" << e.what();
        co_return false;
    }
    if (!stored || stored->isEmpty())
        co_return false;
    try {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        if (!doc.isArray())
            throw std::runtime_error("the stored curriculum is not a JSON array");
        m_modules = modulesFromJson(doc.array());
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
    std::optional<QString> stored;
    try {
        stored = co_await m_storage.read(QString::fromLatin1(keys::userWatchProgress));
    } catch (const std::exception &) {
        co_return;
    }
    if (!stored || stored->isEmpty())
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

void CurriculumProvider::load()
{
    [](QPointer<CurriculumProvider> self) -> QCoro::Task<> {
        try {
            if (self)
                co_await self->loadCurriculum();
        } catch (const std::exception &e) {
            qCWarning(lcCurriculumProvider).noquote() << "Load ended unexpectedly:" << e.what();
        }
    }(this);
}

double CurriculumProvider::getProgress(const QString &moduleKey, const QString &videoId) const
{
    return m_watchProgress.value(progressKey(moduleKey, videoId), 0.0);
}

QCoro::Task<> CurriculumProvider::updateWatchProgress(QString moduleKey, QString videoId, double currentTime,
                                                      double duration)
{
    QPointer<CurriculumProvider> self(this);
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
        co_await m_course.syncWatchStatus(info.deviceFingerprint, std::move(report));
    } catch (...) {
        // A report that does not reach the service is kept only here; nothing retries it.
    }
}

} // namespace lumivesta
