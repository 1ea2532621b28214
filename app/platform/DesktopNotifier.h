#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace lumivesta {

// The desktop's own notifications, shown outside the window (a lesson stored while the
// student works in another program). Where the desktop has no notification service, show()
// reports false and the app goes on without it.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopNotifier() override = default;

    // Shows one notification without waiting for the desktop; clicking it emits
    // activated(action). False when there is no notification service to send it to.
    virtual bool show(const QString &title, const QString &body, const QString &action) = 0;

Q_SIGNALS:
    // The student clicked the notification that carried this action.
    void activated(const QString &action);
};

std::unique_ptr<DesktopNotifier> createDesktopNotifier();

} // namespace lumivesta
