#include "platform/DesktopNotifier.h"

#include "platform/linux/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcDesktopNotifier, "DesktopNotifier")

namespace lumivesta {

namespace {

constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";

// The freedesktop notification service on the session bus (every Linux desktop has one).
class FreedesktopNotifier final : public DesktopNotifier {
    Q_OBJECT

public:
    FreedesktopNotifier()
    {
        QDBusConnection bus = desktopSessionBus();
        if (!bus.isConnected()) {
            qCDebug(lcDesktopNotifier) << "No session bus: desktop notifications are off";
            return;
        }
        bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    }

    bool show(const QString &title, const QString &body, const QString &action) override
    {
        QDBusConnection bus = desktopSessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                           QString::fromLatin1(kInterface), QStringLiteral("Notify"));
        // "default" is the action of a click on the notification itself. The body is plain
        // text: servers that read markup in bodies would read it in a lesson's title too.
        const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("lumivesta")}};
        call << QStringLiteral("Lumivesta") << uint(0) << QString() << title << body.toHtmlEscaped()
             << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << hints << int(-1);
        // Not awaited: the window never waits for the desktop. The id comes with the answer.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, action](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError()) {
                qCDebug(lcDesktopNotifier).noquote() << "The notification was not shown:" << reply.error().message();
                return;
            }
            m_actions.insert(reply.value(), action);
        });
        return true;
    }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key)
    {
        const auto it = m_actions.constFind(id);
        if (it == m_actions.cend() || key != QLatin1String("default"))
            return;
        const QString action = it.value();
        Q_EMIT activated(action);
    }
    void onClosed(uint id, uint) { m_actions.remove(id); }

private:
    QHash<uint, QString> m_actions; // the notifications this app showed
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_unique<FreedesktopNotifier>();
}

} // namespace lumivesta

#include "FreedesktopNotifier.moc"
