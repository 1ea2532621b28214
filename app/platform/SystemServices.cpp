/*
 * Assembles the set of platform facilities the app calls, making them one after another and
 * handing the filled struct to the caller. Each maker runs inside guarded(), which turns an
 * exception into a log line and a null pointer, so the makers after it still run. Web addresses
 * and the documents folder are served by two small classes here, while the rest come from
 * factories or the INI store. An empty location is replaced by its default before the facility is
 * built.
 */
#include "platform/SystemServices.h"

#include "platform/IniPreferenceStore.h"

#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <exception>

Q_LOGGING_CATEGORY(lcPlatform, "Platform")

namespace lumivesta {

bool UrlOpener::canOpen(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

namespace {

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        // Checked here as well, so a caller that skips canOpen() still cannot hand another scheme
        // to the desktop.
        if (!canOpen(url))
            return false;
        return QDesktopServices::openUrl(url);
    }
};

class SystemStandardFolders final : public StandardFolders {
public:
    explicit SystemStandardFolders(QString documents) : m_documents(std::move(documents)) {}
    QString documentsFolder() const override { return m_documents; }

private:
    QString m_documents;
};

// Make must return something that nullptr converts to, because that is the result after a throw.
template <typename Make>
auto guarded(const char *facility, Make make) -> decltype(make())
{
    try {
        return make();
    } catch (const std::exception &e) {
        qCWarning(lcPlatform).noquote() << "Could not register" << facility << ":" << e.what();
    } catch (...) {
        qCWarning(lcPlatform).noquote() << "Could not register" << facility << ": unknown error";
    }
    return nullptr;
}

} // namespace

PlatformFacilities registerPlatformFacilities(const FacilityLocations &locations)
{
    PlatformFacilities f;
    f.deviceInfo = guarded("device information", [] { return createSystemDeviceInfoSource(); });
    f.preferences = guarded("preference store", [&]() -> std::unique_ptr<PreferenceStore> {
        const QString path = locations.preferencesFile.isEmpty() ? IniPreferenceStore::defaultPath()
                                                                 : locations.preferencesFile;
        return std::make_unique<IniPreferenceStore>(path);
    });
    f.urlOpener = guarded("URL opening",
                          []() -> std::unique_ptr<UrlOpener> { return std::make_unique<DesktopUrlOpener>(); });
    f.folders = guarded("standard folders", [&]() -> std::unique_ptr<StandardFolders> {
        QString documents = locations.documentsFolder;
        if (documents.isEmpty())
            documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // An empty path would otherwise look like a usable folder; throwing inside the guard
        // leaves f.folders null instead.
        if (documents.isEmpty())
            throw std::runtime_error("the system names no documents folder");
        return std::make_unique<SystemStandardFolders>(QDir::cleanPath(documents));
    });
    f.captureExclusion = guarded("capture exclusion", [] { return createSystemCaptureExclusion(); });
    f.notifier = guarded("desktop notifications", [] { return createDesktopNotifier(); });
    return f;
}

} // namespace lumivesta
