#include "shell/VideoEngine.h"

#include <QLoggingCategory>
#include <clocale>
#include <mpv/client.h>

Q_LOGGING_CATEGORY(lcVideoEngine, "VideoEngine")

namespace lumivesta {

void initialiseVideoEngine()
{
    std::setlocale(LC_NUMERIC, "C");
    const unsigned long version = mpv_client_api_version();
    qCDebug(lcVideoEngine).noquote() << QStringLiteral("libmpv client API %1.%2").arg(version >> 16).arg(version & 0xffff);
}

} // namespace lumivesta
