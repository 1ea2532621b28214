/*
 * Holds off the desktop's screen saver with a pair of D-Bus calls: Inhibit hands out a cookie, and
 * UnInhibit gives it back. The stored cookie is what marks a request as held, and the destructor
 * returns one that is still there.
 */
#include "platform/DisplayAwake.h"

#include "platform/linux/SessionBus.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDisplayAwake, "DisplayAwake")

namespace lumivesta {

namespace {

// The desktop's screen saver service (freedesktop), which most Linux desktops offer.
class ScreenSaverInhibitor final : public DisplayAwake {
public:
    ~ScreenSaverInhibitor() override { release(); }

    bool keepAwake(const QString &reason) override
    {
        // A second Inhibit would overwrite the first cookie, which could then no longer be
        // returned. The test is for presence, so a cookie of 0 also counts as held.
        if (m_cookie)
            return true;
        QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), desktopSessionBus());
        if (!saver.isValid()) {
            qCDebug(lcDisplayAwake) << "No screen saver service on this desktop";
            return false;
        }
        // This call waits for the answer, because the cookie arrives in it.
        const QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QStringLiteral("Lumivesta"), reason);
        if (!reply.isValid()) {
            qCDebug(lcDisplayAwake).noquote() << "Inhibit refused:" << reply.error().message();
            return false;
        }
        m_cookie = reply.value();
        return true;
    }

    void release() override
    {
        if (!m_cookie)
            return;
        QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), desktopSessionBus());
        if (saver.isValid())
            saver.call(QStringLiteral("UnInhibit"), *m_cookie);
        // Dropped even when the service could not be reached, so the next keepAwake() sends a new
        // request.
        m_cookie.reset();
    }

private:
    std::optional<uint> m_cookie;
};

} // namespace

std::unique_ptr<DisplayAwake> createDisplayAwake()
{
    return std::make_unique<ScreenSaverInhibitor>();
}

} // namespace lumivesta
