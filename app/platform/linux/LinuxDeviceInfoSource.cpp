/*
 * Reads the machine id from the system's id files and the computer name from the resolver. read()
 * combines the two and reports nothing only when both are missing, so either field alone may be
 * empty. Nothing is cached: each read() opens the files and asks the resolver again.
 */
#include "platform/DeviceInfoSource.h"

#include <QFile>
#include <QHostInfo>

#include <netdb.h>
#include <unistd.h>

namespace lumivesta {

namespace {

QString readMachineId(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The line read includes its newline, which trimmed() removes; an empty file gives the same
    // empty result as a missing one.
    return QString::fromLatin1(file.readLine(128)).trimmed();
}

// The canonical name the resolver gives for this host, as `hostname --fqdn` does; the plain
// host name when the resolver has none.
QString fullyQualifiedHostName()
{
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // fills the buffer.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without this flag the resolver leaves ai_canonname null and the plain host name would be
    // used.
    hints.ai_flags = AI_CANONNAME;
    addrinfo *result = nullptr;
    QString name = QString::fromLocal8Bit(host);
    if (getaddrinfo(host, nullptr, &hints, &result) == 0 && result) {
        if (result->ai_canonname && result->ai_canonname[0] != '\0')
            name = QString::fromLocal8Bit(result->ai_canonname);
        freeaddrinfo(result);
    }
    return name;
}

class LinuxDeviceInfoSource final : public DeviceInfoSource {
public:
    QString platformWord() const override { return QStringLiteral("linux"); }
    QString fingerprintPrefix() const override { return QStringLiteral("lnx_"); }

    std::optional<PlatformDeviceInfo> read() const override
    {
        QString machineId = readMachineId(QStringLiteral("/etc/machine-id"));
        // The D-Bus copy is consulted only when the first file gives no id.
        if (machineId.isEmpty())
            machineId = readMachineId(QStringLiteral("/var/lib/dbus/machine-id"));
        const QString computerName = fullyQualifiedHostName();
        if (machineId.isEmpty() && computerName.isEmpty())
            return std::nullopt;
        return PlatformDeviceInfo{machineId, computerName};
    }

    QString hostName() const override { return QHostInfo::localHostName(); }
};

} // namespace

std::unique_ptr<DeviceInfoSource> createSystemDeviceInfoSource()
{
    return std::make_unique<LinuxDeviceInfoSource>();
}

} // namespace lumivesta
