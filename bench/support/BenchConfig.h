#pragma once

#include "core/AppConfig.h"

#include <QProcessEnvironment>
#include <QString>

namespace lumivesta::bench {

// The app's settings for a bench run against the service at baseUrl, with every file it keeps
// (preferences, stored lessons) under dataDir.
inline AppConfig configFor(const QString &baseUrl, const QString &dataDir)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), baseUrl);
    env.insert(QStringLiteral("LUMIVESTA_PREFERENCES_FILE"), dataDir + QStringLiteral("/preferences.ini"));
    env.insert(QStringLiteral("LUMIVESTA_DOCUMENTS_DIR"), dataDir + QStringLiteral("/Documents"));
    return AppConfig::load(env, QString());
}

} // namespace lumivesta::bench
