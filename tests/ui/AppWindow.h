#pragma once

// The app in a real window and what its window tests look up in it: the items of the screens
// and of the dialogs, popups, texts, and whether the stack of screens has come to rest.
#include "shell/AppRuntime.h"
#include "support/TempDir.h"
#include "ui/UiHarness.h"

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace lumivesta::test {

class AppWindow {
public:
    virtual ~AppWindow() = default;

    QQuickWindow *window() const { return app->window(); }

    // An item of the screens by object name; null when there is none. The lookup that text(),
    // shown() and the others go through: a suite may take anyItem() or shownItem() instead.
    virtual QQuickItem *item(const QString &name) const;
    // An item of the screens or of an open dialog: a dialog's items sit in the window's
    // overlay, outside the screens' tree.
    QQuickItem *anyItem(const QString &name) const;
    // The visible one of the items of that name, or else the first: a list keeps delegates it
    // has let go of for a while, under the same names as the ones it shows.
    QQuickItem *shownItem(const QString &name) const;
    // An item the test goes on to use: one that is missing fails the test, naming it (and
    // answers null).
    QQuickItem *expectItem(const QString &name) const;
    // A popup (dialog, menu) by object name: it is not an item, it hangs under the item
    // declaring it.
    QObject *popup(const QString &name) const;
    // The text of the item of the screens; empty when there is none.
    QString text(const QString &name) const;
    // The text of the item `name` inside the item `within`: the labels of a card, named alike
    // in every card.
    QString textIn(const QString &within, const QString &name) const;

    // The item of the screens is there and visible.
    bool shown(const QString &name) const;
    // Visible and at its full strength: its own fade-in has ended.
    bool fadedIn(const QString &name) const;
    // The item of the screens or of a dialog is there and visible.
    bool anyShown(const QString &name) const;
    // The window's stack has finished moving screens.
    bool stackSettled() const;
    // Waits until the item of the screens is shown and the stack has come to rest.
    bool waitShown(const QString &name, int timeoutMs = 10000) const;
    // A dialog has finished opening (opened) or closing (no longer visible).
    bool dialogOpened(const QString &name) const;
    bool dialogClosed(const QString &name) const;

    // Scrolls the flickable until the named item lies `margin` below its top (or as near as
    // the content goes), and has the window draw it there.
    void scrollTo(const QString &flickable, const QString &name, qreal margin = 100);

    // The app's stored state, kept from one start to the next; it outlives the app.
    TempDir dir;
    std::unique_ptr<AppRuntime> app;
};

// A window test suite: Base is the suite's own base (a plain test, or one development
// service for the suite).
template <typename Base = ::testing::Test>
class AppWindowSuite : public Base, public AppWindow {};

} // namespace lumivesta::test
