#pragma once

#include "core/AppServices.h"
#include "support/TempDir.h"

#include <QProcessEnvironment>

namespace lumivesta::test {

// The process's services as the program builds them, from the built-in settings, with every
// file they keep (preferences, documents) in a folder of the test's own.
struct TempAppServices {
    static AppConfig configIn(const TempDir &dir)
    {
        AppConfig config = AppConfig::load(QProcessEnvironment(), dir.path());
        config.preferencesFile = dir.file(QStringLiteral("preferences.ini"));
        config.documentsFolder = dir.path();
        return config;
    }

    TempDir dir;
    AppServices services{configIn(dir)};
};

} // namespace lumivesta::test
