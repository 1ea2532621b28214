#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

namespace lumivesta {

class DeviceInfoSource;
class PreferenceStore;

// Who this computer is, as the course service and the encrypted store know it.
struct DeviceInfo {
    QString platform;
    QString deviceFingerprint;
    QString deviceName;

    QJsonObject toJson() const;
};

class DeviceService {
public:
    // Either pointer may be null when its facility could not be registered.
    DeviceService(const DeviceInfoSource *source, PreferenceStore *preferences);

    // The fingerprint is computed once per installation and kept in the plain preference
    // store; platform and device name are read afresh every time. Errors of the preference
    // store pass to the caller; missing device information never does.
    QCoro::Task<DeviceInfo> getDeviceInfo();

    // Only platform and deviceName.
    QCoro::Task<DeviceInfo> _getBasicInfo() const;

    // "{prefix}" + the first 24 hex digits of SHA-256 over "{machineId}_{computerName}".
    static QString fingerprintFrom(const QString &prefix, const QString &machineId, const QString &computerName);
    // "dev_{platformWord}_" + the first 16 hex digits of SHA-256 over "{platformWord}_{hostName}".
    static QString fallbackFingerprint(const QString &platformWord, const QString &hostName);

private:
    QString computeFingerprint() const;

    const DeviceInfoSource *m_source;
    PreferenceStore *m_preferences;
    QString m_cachedFingerprint;
};

} // namespace lumivesta
