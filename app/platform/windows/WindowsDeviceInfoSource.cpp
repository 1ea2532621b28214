#include "platform/DeviceInfoSource.h"

#include <QHostInfo>

#include <windows.h>

namespace lumivesta {

namespace {

// HKLM\SOFTWARE\Microsoft\SQMClient\MachineId; empty text when the value is absent.
QString readMachineId()
{
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                                        RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer);
}

std::optional<QString> fullyQualifiedComputerName()
{
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size);
    if (size == 0)
        return std::nullopt;
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name.data(), &size))
        return std::nullopt;
    name.resize(size);
    return QString::fromStdWString(name);
}

class WindowsDeviceInfoSource final : public DeviceInfoSource {
public:
    QString platformWord() const override { return QStringLiteral("windows"); }
    QString fingerprintPrefix() const override { return QStringLiteral("win_"); }

    std::optional<PlatformDeviceInfo> read() const override
    {
        const auto computerName = fullyQualifiedComputerName();
        if (!computerName)
            return std::nullopt;
        return PlatformDeviceInfo{readMachineId(), *computerName};
    }

    QString hostName() const override { return QHostInfo::localHostName(); }
};

} // namespace

std::unique_ptr<DeviceInfoSource> createSystemDeviceInfoSource()
{
    return std::make_unique<WindowsDeviceInfoSource>();
}

} // namespace lumivesta
