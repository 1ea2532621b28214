#pragma once

#include <QDBusConnection>

namespace lumivesta {

// A session bus is there to be used: its address is given, or the user's own socket exists.
bool sessionBusConfigured();

// The desktop's session bus, or a connection that is not connected where there is none.
// Asking the bus library for the session bus without one makes it start a bus of its own for
// the display (dbus-launch), which outlives the app: every facility asks here instead.
QDBusConnection desktopSessionBus();

} // namespace lumivesta
