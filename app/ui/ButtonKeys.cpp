#include "ui/ButtonKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace lumivesta {

ButtonKeys::ButtonKeys(QObject *parent) : QObject(parent) {}

void ButtonKeys::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_root)
        m_root->removeEventFilter(this);
    disconnect(m_focusWatch);
    m_window = window;
    m_root = window ? window->contentItem() : nullptr;
    if (m_root)
        m_root->installEventFilter(this);
    if (window)
        m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this,
                               [this] { watchDialogsOf(m_window ? m_window->activeFocusItem() : nullptr); });
    Q_EMIT windowChanged();
}

void ButtonKeys::watchDialogsOf(QQuickItem *focused)
{
    // Installing again keeps one filter.
    for (QQuickItem *up = focused; up; up = up->parentItem()) {
        if (up->inherits("QQuickPopupItem"))
            up->installEventFilter(this);
    }
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !(watched == m_root || watched->inherits("QQuickPopupItem")))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QPointer<QQuickItem> button = m_window ? m_window->activeFocusItem() : nullptr;
    if (!button || !button->inherits("QQuickAbstractButton") || !button->isEnabled())
        return false;
    // The button's own Space: pressed, then released, so that it goes through what a click
    // does (a checkable one toggles) and is clicked once.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &press);
    if (button) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(button, &release);
    }
    event->accept();
    return true;
}

} // namespace lumivesta
