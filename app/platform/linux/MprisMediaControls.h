#pragma once

#include "platform/MediaControls.h"

#include <QDBusConnection>

namespace lumivesta {

// The lesson as an MPRIS player (org.mpris.MediaPlayer2) on the given bus, under the name
// org.mpris.MediaPlayer2.lumivesta, or that name with an instance suffix when another
// program holds it; the name and the object go with the returned object. Inactive when the
// connection is not connected or the bus refuses them.
std::unique_ptr<MediaControls> createMprisControls(const QDBusConnection &bus, MediaCommands commands);

// The object path every MPRIS player is found at.
inline constexpr const char *kMprisObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char *kMprisServiceName = "org.mpris.MediaPlayer2.lumivesta";

} // namespace lumivesta
