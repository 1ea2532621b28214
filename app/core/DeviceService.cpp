#include "core/DeviceService.h"

#include "core/Crypto.h"
#include "core/StorageKeys.h"
#include "platform/DeviceInfoSource.h"
#include "platform/PreferenceStore.h"

#include <QHostInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDeviceService, "DeviceService")

namespace lumivesta {

namespace {
// Every system other than Windows is reported as linux.
QString ownPlatformWord()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}
} // namespace

QJsonObject DeviceInfo::toJson() const
{
    return QJsonObject{{QStringLiteral("platform"), platform},
                       {QStringLiteral("deviceFingerprint"), deviceFingerprint},
                       {QStringLiteral("deviceName"), deviceName}};
}

DeviceService::DeviceService(const DeviceInfoSource *source, PreferenceStore *preferences)
    : m_source(source), m_preferences(preferences)
{}

QString DeviceService::fingerprintFrom(const QString &prefix, const QString &machineId, const QString &computerName)
{
    return prefix + crypto::sha256Hex(machineId + QLatin1Char('_') + computerName).left(24);
}

QString DeviceService::fallbackFingerprint(const QString &platformWord, const QString &hostName)
{
    return QStringLiteral("dev_") + platformWord + QLatin1Char('_')
           + crypto::sha256Hex(platformWord + QLatin1Char('_') + hostName).left(16);
}

// The fingerprint is left empty for getDeviceInfo to fill in. A null source and a failed reading
// both end at the same fixed words.
QCoro::Task<DeviceInfo> DeviceService::_getBasicInfo() const
{
    if (m_source) {
        if (const auto info = m_source->read())
            co_return DeviceInfo{m_source->platformWord(), {}, info->computerName};
    }
    co_return DeviceInfo{QStringLiteral("linux"), {}, QStringLiteral("Lumivesta Device")};
}

QString DeviceService::computeFingerprint() const
{
    if (m_source) {
        if (const auto info = m_source->read()) {
            qCDebug(lcDeviceService) << "New device fingerprint from the device information";
            return fingerprintFrom(m_source->fingerprintPrefix(), info->machineId, info->computerName);
        }
        // The source can still name its platform and host when its reading fails, so both are
        // taken from it here.
        qCWarning(lcDeviceService) << "Device information unreadable; fingerprint from the host name";
        return fallbackFingerprint(m_source->platformWord(), m_source->hostName());
    }
    qCWarning(lcDeviceService) << "No device information facility; fingerprint from the host name";
    return fallbackFingerprint(ownPlatformWord(), QHostInfo::localHostName());
}

QCoro::Task<DeviceInfo> DeviceService::getDeviceInfo()
{
    if (m_cachedFingerprint.isEmpty() && m_preferences) {
        const auto stored = m_preferences->value(QString::fromLatin1(keys::devicePersistentFingerprint));
        // An empty stored value counts as none and is replaced by a new fingerprint.
        if (stored && !stored->isEmpty())
            m_cachedFingerprint = *stored;
    }
    if (m_cachedFingerprint.isEmpty()) {
        const QString fingerprint = computeFingerprint();
        // Stored before it is cached: if setValue throws, the member stays empty and the next call
        // starts over. Without a store the fingerprint is kept only in this object.
        if (m_preferences)
            m_preferences->setValue(QString::fromLatin1(keys::devicePersistentFingerprint), fingerprint);
        m_cachedFingerprint = fingerprint;
    }
    // Platform and name come from the same reading on every start, so the first start
    // reports the same words as later ones.
    DeviceInfo info = co_await _getBasicInfo();
    info.deviceFingerprint = m_cachedFingerprint;
    co_return info;
}

} // namespace lumivesta
