#pragma once

#include "platform/CaptureExclusion.h"
#include "platform/DesktopNotifier.h"
#include "platform/DeviceInfoSource.h"
#include "platform/PreferenceStore.h"

#include <QString>
#include <QUrl>
#include <memory>

namespace lumivesta {

// Opens addresses in the system browser. Only http and https addresses are ever opened:
// anything else the service might send (file:, javascript:, custom schemes) is refused.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool canOpen(const QUrl &url) const;
    virtual bool open(const QUrl &url) = 0;
};

// The platform's standard folders.
class StandardFolders {
public:
    virtual ~StandardFolders() = default;
    virtual QString documentsFolder() const = 0;
};

// Where the facilities keep their data; empty values mean the per-user defaults.
struct FacilityLocations {
    QString preferencesFile;
    QString documentsFolder;
};

// The facilities the app calls. A facility whose registration failed is null; the features
// that need it fail in their own place.
struct PlatformFacilities {
    std::unique_ptr<DeviceInfoSource> deviceInfo;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<StandardFolders> folders;
    std::unique_ptr<CaptureExclusion> captureExclusion;
    std::unique_ptr<DesktopNotifier> notifier;
};

// Registers each facility under its own guard: one failure is logged and the rest go on.
PlatformFacilities registerPlatformFacilities(const FacilityLocations &locations);

} // namespace lumivesta
