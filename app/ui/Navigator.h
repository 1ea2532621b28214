#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QQmlComponent>

namespace lumivesta {

// The one way a screen moves the window: it names where to go by a typed destination and
// the window's assembly, which alone knows every feature's module, says which screen each
// destination is. A destination whose screen is not part of this build opens the
// placeholder screen with that destination's title, never a failed load.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Destination {
        Login,
        SignedIn,
        Player,
        Plans,
        CourseDownloads,
        StoredLessons,
        Store,
        Account,
        Orders,
        Placeholder,
    };
    Q_ENUM(Destination)

    // How the window's stack takes the screen.
    enum Mode {
        Push,       // on top; back returns to the screen below
        Replace,    // in place of the top one
        ReplaceAll, // the only screen: there is nothing to go back to
    };
    Q_ENUM(Mode)

    // The main sections, in the order the sidebar and the bottom bar show them.
    enum Section { HomeSection = 0, DownloadsSection, LiveStreamSection, StoreSection, AccountSection };
    Q_ENUM(Section)

    using QObject::QObject;

    // The window's assembly: `screen` is what `destination` shows from now on.
    Q_INVOKABLE void provide(lumivesta::Navigator::Destination destination, QQmlComponent *screen);
    // The screen `destination` shows, or null while no screen was provided for it.
    Q_INVOKABLE QQmlComponent *screenFor(lumivesta::Navigator::Destination destination) const;
    Q_INVOKABLE bool isAvailable(lumivesta::Navigator::Destination destination) const;
    // What the student reads for a destination, on its placeholder too.
    Q_INVOKABLE static QString titleOf(lumivesta::Navigator::Destination destination);

    Q_INVOKABLE void push(lumivesta::Navigator::Destination destination, const QVariantMap &properties = {});
    Q_INVOKABLE void replace(lumivesta::Navigator::Destination destination, const QVariantMap &properties = {});
    Q_INVOKABLE void replaceAll(lumivesta::Navigator::Destination destination, const QVariantMap &properties = {});
    // A lesson over the current screen: `video` is a curriculum video, `module` its module
    // (key, title); its back action returns to the screen below.
    Q_INVOKABLE void openPlayer(const QVariantMap &video, const QVariantMap &module, bool isOfflineMode,
                                bool forceOnline);
    // Leaves the top screen for the one below it.
    Q_INVOKABLE void back();
    // Selects a main section; values outside the five change nothing.
    Q_INVOKABLE void openSection(int section);
    // A short message over every screen. kind: "success" (green), "error" (red) or "hint" (amber).
    Q_INVOKABLE void notify(const QString &text, const QString &kind = QStringLiteral("success"),
                            int durationMs = 4000);

Q_SIGNALS:
    // For the window's stack. `screen` is never null: an unbuilt destination arrives as the
    // placeholder with {destination, heading}.
    void stackRequested(lumivesta::Navigator::Mode mode, QQmlComponent *screen, const QVariantMap &properties,
                        lumivesta::Navigator::Destination destination);
    void backRequested();
    // A destination has no screen yet: the window's assembly loads its screens now, before
    // this destination is looked up again (they are loaded after the first frame otherwise).
    void screensWanted();
    // The window's stack left a screen (the player closed, a pushed screen went back).
    void screenClosed(lumivesta::Navigator::Destination destination);
    void sectionRequested(int section);
    void noticeRequested(const QString &text, const QString &kind, int durationMs);

private:
    void go(Mode mode, Destination destination, const QVariantMap &properties);

    QHash<int, QPointer<QQmlComponent>> m_screens;
};

} // namespace lumivesta
