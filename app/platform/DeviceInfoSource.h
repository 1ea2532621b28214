#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace lumivesta {

// What the operating system tells about this computer.
struct PlatformDeviceInfo {
    QString machineId;    // empty when the system keeps none
    QString computerName; // the fully qualified DNS name
};

// Device information facility. Each OS has one implementation, chosen at build time.
class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;

    // "windows" or "linux": the platform word sent to the course service.
    virtual QString platformWord() const = 0;
    // "win_" or "lnx_": the prefix of a fingerprint built from readable device information.
    virtual QString fingerprintPrefix() const = 0;
    // The machine id and computer name, or nothing when the system does not tell them.
    virtual std::optional<PlatformDeviceInfo> read() const = 0;
    // The local host name as the network layer reports it.
    virtual QString hostName() const = 0;
};

// The implementation for the platform this build targets.
std::unique_ptr<DeviceInfoSource> createSystemDeviceInfoSource();

} // namespace lumivesta
