/*
 * Answers device queries from public fields a test can change between calls; emptying info makes
 * read() report nothing while hostName() still answers from its own field.
 */
#pragma once

#include "platform/DeviceInfoSource.h"

namespace lumivesta::test {

// Device information that a test sets: readable or not, and with which values.
class FakeDeviceInfoSource final : public DeviceInfoSource {
public:
    std::optional<PlatformDeviceInfo> info = PlatformDeviceInfo{QStringLiteral("machine-1"),
                                                                QStringLiteral("desk.example.org")};
    QString host = QStringLiteral("desk");
    // Counts calls to read(), including those that return nothing; mutable because read() is
    // const.
    mutable int reads = 0;

    QString platformWord() const override { return QStringLiteral("linux"); }
    QString fingerprintPrefix() const override { return QStringLiteral("lnx_"); }
    std::optional<PlatformDeviceInfo> read() const override
    {
        ++reads;
        return info;
    }
    QString hostName() const override { return host; }
};

} // namespace lumivesta::test
