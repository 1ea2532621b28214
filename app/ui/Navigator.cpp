/*
 * Turns a typed destination into a request signal for the window's stack; nothing here touches the
 * stack itself. The assembly fills a table of components through provide(), and push(), replace(),
 * replaceAll() and openPlayer() all pass through go(), which looks the destination up and falls
 * back to the placeholder.
 */
#include "ui/Navigator.h"

#include <QLoggingCategory>
#include <QQmlComponent>

Q_LOGGING_CATEGORY(lcNavigator, "lumivesta.navigator")

namespace lumivesta {

void Navigator::provide(Destination destination, QQmlComponent *screen)
{
    // The table holds guarded pointers and owns nothing: a component deleted elsewhere reads as
    // null, just like one never provided. A second call for the same destination replaces the
    // first.
    m_screens.insert(destination, screen);
}

QQmlComponent *Navigator::screenFor(Destination destination) const
{
    return m_screens.value(destination);
}

bool Navigator::isAvailable(Destination destination) const
{
    // Asks for no loading, so before the screens are loaded this can be false for a destination
    // that push() would still open.
    return screenFor(destination) != nullptr;
}

QString Navigator::titleOf(Destination destination)
{
    switch (destination) {
    case Login:
        return QStringLiteral("Sign In");
    case SignedIn:
        return QStringLiteral("Home");
    case Player:
        return QStringLiteral("Lesson");
    case Plans:
        return QStringLiteral("Plans");
    case CourseDownloads:
        return QStringLiteral("Downloads");
    case StoredLessons:
        return QStringLiteral("Downloaded Files");
    case Store:
        return QStringLiteral("Store");
    case Account:
        return QStringLiteral("Account");
    case Orders:
        return QStringLiteral("My Orders");
    case Placeholder:
        break;
    }
    return QString();
}

void Navigator::push(Destination destination, const QVariantMap &properties)
{
    go(Push, destination, properties);
}

void Navigator::replace(Destination destination, const QVariantMap &properties)
{
    go(Replace, destination, properties);
}

void Navigator::replaceAll(Destination destination, const QVariantMap &properties)
{
    go(ReplaceAll, destination, properties);
}

void Navigator::openPlayer(const QVariantMap &video, const QVariantMap &module, bool isOfflineMode, bool forceOnline)
{
    go(Push, Player,
       {{QStringLiteral("video"), video},
        {QStringLiteral("module"), module},
        {QStringLiteral("isOfflineMode"), isOfflineMode},
        {QStringLiteral("forceOnline"), forceOnline}});
}

void Navigator::back()
{
    Q_EMIT backRequested();
}

void Navigator::openSection(int section)
{
    // Relies on the sections being numbered without gaps from HomeSection to AccountSection: -1
    // and 5 are logged and dropped.
    if (section < HomeSection || section > AccountSection) {
        qCWarning(lcNavigator) << "No main section" << section;
        return;
    }
    Q_EMIT sectionRequested(section);
}

void Navigator::notify(const QString &text, const QString &kind, int durationMs)
{
    Q_EMIT noticeRequested(text, kind, durationMs);
}

void Navigator::go(Mode mode, Destination destination, const QVariantMap &properties)
{
    // The handler has to call provide() before this emit returns, because the lookup is repeated
    // at once; a queued connection would come too late and the placeholder would open.
    if (!screenFor(destination))
        Q_EMIT screensWanted();
    if (QQmlComponent *screen = screenFor(destination)) {
        Q_EMIT stackRequested(mode, screen, properties, destination);
        return;
    }
    QQmlComponent *placeholder = screenFor(Placeholder);
    if (!placeholder || destination == Placeholder) {
        // Only the assembly can cause this, and a silent no-op would look like a dead button.
        qCCritical(lcNavigator) << "No screen for" << destination << "and no placeholder to show instead";
        return;
    }
    qCInfo(lcNavigator) << destination << "is not part of this build; its placeholder is shown";
    // The caller's properties are dropped here, but the mode and the requested destination are
    // kept: push(Store) without a screen sends Push, the heading "Store" and Store itself.
    Q_EMIT stackRequested(
        mode, placeholder,
        {{QStringLiteral("destination"), destination}, {QStringLiteral("heading"), titleOf(destination)}}, destination);
}

} // namespace lumivesta
