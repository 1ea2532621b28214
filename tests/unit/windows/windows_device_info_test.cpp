// Built on Windows only: the registry and computer-name path of the device information.
#include "platform/DeviceInfoSource.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace lumivesta;

TEST(WindowsDeviceInfo, ReadsRegistryMachineIdAndDnsName)
{
    const auto source = createSystemDeviceInfoSource();
    EXPECT_EQ(source->platformWord(), QStringLiteral("windows"));
    EXPECT_EQ(source->fingerprintPrefix(), QStringLiteral("win_"));
    const auto info = source->read();
    ASSERT_TRUE(info);

    wchar_t expected[256] = {};
    DWORD size = sizeof expected;
    const bool hasValue = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                                       RRF_RT_REG_SZ, nullptr, expected, &size)
                          == ERROR_SUCCESS;
    EXPECT_EQ(info->machineId, hasValue ? QString::fromWCharArray(expected) : QString());

    wchar_t name[256] = {};
    DWORD nameSize = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &nameSize));
    EXPECT_EQ(info->computerName, QString::fromWCharArray(name, int(nameSize)));
}
