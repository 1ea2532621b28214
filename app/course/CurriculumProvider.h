#pragma once

#include "course/CourseApi.h"
#include "course/CurriculumModels.h"
#include "course/ModuleListModel.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class ApiService;
class DeviceService;
class SecureStorageService;

// The course curriculum, the search filter of the lecture lists and the watch position of
// every lesson. One instance for the life of the process; screens call its operations and
// read its state, never the service directly.
class CurriculumProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY modulesChanged)
    Q_PROPERTY(lumivesta::ModuleListModel *filteredModules READ filteredModulesModel CONSTANT)

public:
    CurriculumProvider(ApiService &api, SecureStorageService &storage, DeviceService &devices,
                       QObject *parent = nullptr);

    // Hands QML the root's instance, created the first time a screen reads it.
    static CurriculumProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const QList<ModuleItem> &modules() const { return m_modules; }
    int moduleCount() const { return int(m_modules.size()); }
    bool isLoading() const { return m_loadsRunning > 0; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    const QString &searchQuery() const { return m_searchQuery; }
    const QMap<QString, double> &watchProgress() const { return m_watchProgress; }

    // The modules the lecture lists show for the current query (computed on every read).
    QList<ModuleItem> filteredModules() const { return filterModules(m_modules, m_lowerTitles, m_searchQuery); }
    // The same rows as a model that follows every change of the modules or the query.
    ModuleListModel *filteredModulesModel() { return &m_filtered; }
    // Only video titles are searched; the needle is the query lower-cased as typed.
    static QList<ModuleItem> filterModules(const QList<ModuleItem> &modules, const QString &query);
    // The same with every video title already lower-cased, module by module (lowerTitles()),
    // so that a keystroke does not lower-case the whole course again.
    static QList<ModuleItem> filterModules(const QList<ModuleItem> &modules, const QList<QStringList> &lowerTitles,
                                           const QString &query);
    static QList<QStringList> lowerTitles(const QList<ModuleItem> &modules);

    // The service first, the stored copy only after the service failed. Never throws.
    QCoro::Task<> loadCurriculum();
    Q_INVOKABLE void load();

    Q_INVOKABLE void setSearchQuery(const QString &query);

    Q_INVOKABLE double getProgress(const QString &moduleKey, const QString &videoId) const;
    // Keeps the position in memory and in the encrypted store, then reports it to the service
    // once. A failed report is never passed to the caller.
    QCoro::Task<> updateWatchProgress(QString moduleKey, QString videoId, double currentTime, double duration);

    // Merges the stored positions into the ones in memory.
    QCoro::Task<> _loadSavedProgress();

    // Sign-out (also a forced one): drops everything held for the student who left (the
    // curriculum, the positions, the search, the error), and loads and reports under way
    // change nothing when they end. Until studentSignedIn(), reported positions are neither
    // kept nor stored nor sent: a player left open by a forced sign-out still reports.
    void forgetStudent();
    void studentSignedIn();

Q_SIGNALS:
    void modulesChanged();
    void isLoadingChanged();
    void errorChanged();
    void searchQueryChanged();
    void watchProgressChanged();

private:
    QCoro::Task<bool> _loadStoredCopy();
    void refreshFiltered();
    void setModules(QList<ModuleItem> modules);

    CourseApi m_course;
    SecureStorageService &m_storage;
    DeviceService &m_devices;

    QList<ModuleItem> m_modules;
    QList<QStringList> m_lowerTitles; // follows m_modules
    int m_loadsRunning = 0;
    std::optional<QString> m_error;
    QString m_searchQuery;
    QMap<QString, double> m_watchProgress;
    ModuleListModel m_filtered;
    // Counts sign-outs: work started before one belongs to the student who left.
    int m_student = 0;
    bool m_hasStudent = true;
};

} // namespace lumivesta
