/*
 * Supplies the Windows platform words and device information, converting the wide strings of the
 * Win32 helpers to QString.
 */
#include "platform/DeviceInfoSource.h"
#include "platform/windows/Win32Platform.h"

#include <QHostInfo>

namespace lumivesta {

namespace {

class WindowsDeviceInfoSource final : public DeviceInfoSource {
public:
    QString platformWord() const override { return QStringLiteral("windows"); }
    QString fingerprintPrefix() const override { return QStringLiteral("win_"); }

    std::optional<PlatformDeviceInfo> read() const override
    {
        // The computer name decides whether there is an answer at all. A missing machine id does
        // not: it is returned as an empty string beside the name, unlike a missing name.
        const auto computerName = win32::fullyQualifiedComputerName();
        if (!computerName)
            return std::nullopt;
        return PlatformDeviceInfo{QString::fromStdWString(win32::readMachineId()),
                                  QString::fromStdWString(*computerName)};
    }

    QString hostName() const override { return QHostInfo::localHostName(); }
};

} // namespace

std::unique_ptr<DeviceInfoSource> createSystemDeviceInfoSource()
{
    return std::make_unique<WindowsDeviceInfoSource>();
}

} // namespace lumivesta
