/*
 * Tells whether a session bus exists, by its address variable or a socket named bus under the
 * runtime directory, and otherwise gives out a name never connected.
 */
#include "platform/linux/SessionBus.h"

#include <QFileInfo>

namespace lumivesta {

bool sessionBusConfigured()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QDBusConnection desktopSessionBus()
{
    if (!sessionBusConfigured())
        return QDBusConnection(QStringLiteral("lumivesta-no-bus"));
    return QDBusConnection::sessionBus();
}

} // namespace lumivesta
