/*
 * Looks up items and popups by object name in the running app's window and reads their live
 * properties. item() is virtual, and the text, visibility, stack and scroll queries go through it,
 * so an override changes them all together. The queries answer false or an empty text for a
 * missing item, which lets waitShown() poll them while a screen is still loading. app must hold a
 * runtime with a window before any of this is called.
 */
#include "ui/AppWindow.h"

#include <algorithm>

namespace lumivesta::test {

QQuickItem *AppWindow::item(const QString &name) const
{
    return findItem(window(), name);
}

QQuickItem *AppWindow::anyItem(const QString &name) const
{
    if (QQuickItem *found = findItem(window(), name))
        return found;
    // Object children are searched here, not the screens' tree of items, which also reaches what a
    // dialog declares.
    return window()->findChild<QQuickItem *>(name);
}

QQuickItem *AppWindow::shownItem(const QString &name) const
{
    // One walk: the first of the name is kept on the way to a shown one.
    const QQuickItem *first = nullptr;
    QQuickItem *shownOne = findItemWhere(window()->contentItem(), [&](const QQuickItem *at) {
        if (at->objectName() != name)
            return false;
        first = first ? first : at;
        return at->isVisible();
    });
    return shownOne ? shownOne : const_cast<QQuickItem *>(first);
}

QQuickItem *AppWindow::expectItem(const QString &name) const
{
    QQuickItem *found = anyItem(name);
    EXPECT_TRUE(found) << "no item " << name.toStdString();
    return found;
}

QObject *AppWindow::popup(const QString &name) const
{
    return findPopup(window()->contentItem(), name);
}

QString AppWindow::text(const QString &name) const
{
    QQuickItem *found = item(name);
    return found ? found->property("text").toString() : QString();
}

QString AppWindow::textIn(const QString &within, const QString &name) const
{
    QQuickItem *found = findItem(item(within), name);
    return found ? found->property("text").toString() : QString();
}

bool AppWindow::shown(const QString &name) const
{
    QQuickItem *found = item(name);
    return found && found->isVisible();
}

bool AppWindow::fadedIn(const QString &name) const
{
    QQuickItem *found = item(name);
    return found && found->isVisible() && found->opacity() == 1.0;
}

bool AppWindow::anyShown(const QString &name) const
{
    QQuickItem *found = anyItem(name);
    return found && found->isVisible();
}

bool AppWindow::stackSettled() const
{
    QQuickItem *stack = item(QStringLiteral("rootStack"));
    // A missing stack counts as not settled, so waitShown() goes on waiting.
    return stack && !stack->property("busy").toBool();
}

bool AppWindow::waitShown(const QString &name, int timeoutMs) const
{
    return waitUntil([&] { return shown(name) && stackSettled(); }, timeoutMs);
}

bool AppWindow::dialogOpened(const QString &name) const
{
    QObject *found = popup(name);
    return found && found->property("opened").toBool();
}

bool AppWindow::dialogClosed(const QString &name) const
{
    QObject *found = popup(name);
    // An unknown name answers false, so a misspelt dialog does not pass as closed.
    return found && !found->property("visible").toBool();
}

void AppWindow::scrollTo(const QString &flickable, const QString &name, qreal margin)
{
    QQuickItem *list = item(flickable);
    QQuickItem *target = item(name);
    ASSERT_TRUE(list && target);
    QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
    const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
    // With content 1500 high in a view of 600 the limit is 900, so a target at 1200 with margin
    // 100 stops at 900, not 1100.
    const qreal most = std::max<qreal>(0, list->property("contentHeight").toReal() - list->height());
    list->setProperty("contentY", std::clamp<qreal>(y - margin, 0, most));
    ASSERT_TRUE(nextFrame(window()));
}

} // namespace lumivesta::test
