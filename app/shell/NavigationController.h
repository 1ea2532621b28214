#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// Which of the five main sections is shown, and what a back request does.
class NavigationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)

public:
    enum Section { Home = 0, Downloads, LiveStream, Store, Account, SectionCount };
    Q_ENUM(Section)
    enum BackOutcome { WentHome, AskToExit };
    Q_ENUM(BackOutcome)

    using QObject::QObject;

    int selectedIndex() const { return m_selected; }

    // Selects the section; values outside 0..4 change nothing (false).
    Q_INVOKABLE bool navigate(int index);
    // A back request never leaves by itself: another section goes back to Home, Home asks
    // whether to exit.
    Q_INVOKABLE lumivesta::NavigationController::BackOutcome back();

Q_SIGNALS:
    void selectedIndexChanged();

private:
    int m_selected = Home;
};

} // namespace lumivesta
