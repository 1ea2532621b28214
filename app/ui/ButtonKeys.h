#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// Enter and Return press the focused button as Space does, for every kind of button in
// `window`, its screens and its dialogs: Qt Quick's buttons take only Space. The key is taken
// at the window's root item, or at the dialog the button is in (a modal one keeps every key
// from the page behind it), which only a key that nothing on its way up took reaches: a
// control or a screen with its own Enter keeps it, and no button is pressed twice.
class ButtonKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit ButtonKeys(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

Q_SIGNALS:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchDialogsOf(QQuickItem *focused);

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_focusWatch;
    QPointer<QQuickItem> m_root;
};

} // namespace lumivesta
