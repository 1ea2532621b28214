#pragma once

#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "platform/IniPreferenceStore.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/TempDir.h"

namespace lumivesta::test {

// The encrypted store stacked as the app stacks it: a preference file in a folder of the
// test's own, the device identity read from a device the test describes, and the encrypted
// storage over both. A test fixture inherits it to use the parts by name.
struct TempSecureStore {
    TempDir dir;
    FakeDeviceInfoSource source;
    IniPreferenceStore preferences{dir.file(QStringLiteral("prefs.ini"))};
    DeviceService devices{&source, &preferences};
    SecureStorageService secure{&preferences, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                                QStringLiteral("salt-of-21-characters")};
};

} // namespace lumivesta::test
