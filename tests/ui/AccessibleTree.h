#pragma once

// What a screen reader is told about a window: its accessibility tree walked from the window
// down, as an assistive technology walks it, and every control a student can operate checked
// for a name and a role that says what it does.
#include <QAccessible>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <algorithm>

namespace lumivesta::test {

struct AccessibleControl {
    QString where; // the object's name, or the nearest named ancestor and the type
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
};

struct AccessibleReport {
    QList<AccessibleControl> controls; // every control found, faulty or not
    QStringList faults;
    bool hasControl(const QString &name) const
    {
        for (const AccessibleControl &control : controls) {
            if (control.name == name)
                return true;
        }
        return false;
    }
    QString describeControls() const
    {
        QStringList lines;
        for (const AccessibleControl &control : controls)
            lines << QStringLiteral("%1 [%2] \"%3\"").arg(control.where).arg(int(control.role)).arg(control.name);
        return lines.join(u'\n');
    }
};

namespace accessible_detail {

inline bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// The roles a pressable control may rightly have: a plain button, a toggle, an entry of a
// menu, a list or a tab bar, or a link written as a button.
inline bool isButtonRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

inline QString where(QObject *object)
{
    if (!object)
        return QStringLiteral("<no object>");
    QString type = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        return object->objectName() + QStringLiteral(" (") + type + u')';
    for (QObject *outer = object->parent(); outer; outer = outer->parent()) {
        if (!outer->objectName().isEmpty())
            return type + QStringLiteral(" in ") + outer->objectName();
    }
    // Made by a repeater: named only in the items it is drawn in.
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *outer = item->parentItem(); outer; outer = outer->parentItem()) {
            if (!outer->objectName().isEmpty())
                return type + QStringLiteral(" in ") + outer->objectName();
        }
    }
    return type;
}

// The text of the tooltip attached to a control (an attached object is a child of its owner).
inline QString toolTipOf(QObject *object)
{
    for (QObject *child : object->children()) {
        if (child->inherits("QQuickToolTipAttached"))
            return child->property("text").toString();
    }
    return {};
}

// A button that shows only a picture: an icon without a text, or with a text it is told not to
// show, or a text that is only a symbol ("←", "‖"), which a screen reader would read out as such.
inline bool showsOnlyIcon(QObject *button)
{
    const int display = button->property("display").toInt(); // AbstractButton.IconOnly is 0
    const QUrl icon = QQmlProperty::read(button, QStringLiteral("icon.source"), qmlEngine(button)).toUrl();
    const QString text = button->property("text").toString();
    const bool symbolOnly = !text.isEmpty()
                            && std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    return symbolOnly || (!icon.isEmpty() && (text.isEmpty() || display == 0));
}

// The name a control gives itself when none is set: Qt sets it only while a screen reader is
// really listening (QAccessible::isActive(), which no call turns on without one), so the walk
// takes it as Qt would: a button's text, a text field's placeholder.
inline QString implicitName(QObject *object)
{
    if (object->inherits("QQuickAbstractButton"))
        return object->property("text").toString();
    if (object->inherits("QQuickTextField") || object->inherits("QQuickTextArea"))
        return object->property("placeholderText").toString();
    return {};
}

// A tooltip may end with the keys that do the same, "Refresh (F5)": the name may leave them out.
inline bool namedAsToolTip(const QString &name, const QString &tip)
{
    if (name == tip)
        return true;
    const qsizetype hint = tip.lastIndexOf(QLatin1String(" ("));
    return hint > 0 && tip.endsWith(u')') && name == tip.left(hint).trimmed();
}

inline bool isKeyboardStop(QQuickItem *item)
{
    return item && item->activeFocusOnTab() && item->isEnabled();
}

inline void walk(QAccessibleInterface *iface, AccessibleReport &report, int depth)
{
    if (!iface || !iface->isValid() || depth > 200)
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return;
    QObject *object = iface->object();
    const QAccessible::Role role = iface->role();
    QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty() && object)
        name = implicitName(object).trimmed();
    const bool button = object && object->inherits("QQuickAbstractButton");
    // A page is told as a tab page (its title as the name) but is no control.
    const bool page = object && object->inherits("QQuickPage");
    const bool control = !page && (isControlRole(role) || (role == QAccessible::ListItem && state.focusable) || button);
    if (control) {
        const QString at = where(object);
        report.controls << AccessibleControl{at, role, name};
        if (button && !isButtonRole(role))
            report.faults << QStringLiteral("%1: a button told as role %2").arg(at).arg(int(role));
        if (name.isEmpty())
            report.faults << QStringLiteral("%1: a control (role %2) without a name").arg(at).arg(int(role));
        if (button && showsOnlyIcon(object)) {
            const QString tip = toolTipOf(object).trimmed();
            if (!tip.isEmpty() && !namedAsToolTip(name, tip))
                report.faults
                    << QStringLiteral("%1: an icon button named \"%2\", its tooltip says \"%3\"").arg(at, name, tip);
        }
    }
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), report, depth + 1);
}

// Items the keyboard stops on that a screen reader does not hear of as a control: a plain item
// made focusable has no role unless it is given one, and is left out of the tree.
inline void walkKeyboardStops(QQuickItem *item, AccessibleReport &report)
{
    if (!item || !item->isVisible())
        return;
    if (isKeyboardStop(item)) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        const QAccessible::Role role = iface ? iface->role() : QAccessible::NoRole;
        if (!isControlRole(role) && !isButtonRole(role) && role != QAccessible::List
            && role != QAccessible::PageTabList)
            report.faults << QStringLiteral("%1: the keyboard stops on it, but its role %2 names no control")
                                 .arg(where(item))
                                 .arg(int(role));
    }
    for (QQuickItem *child : item->childItems())
        walkKeyboardStops(child, report);
}

// Whether a screen reader hears of the item, or of an item it sits in, as a control.
inline bool withinControl(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(at);
        if (iface && (isControlRole(iface->role()) || isButtonRole(iface->role())))
            return true;
    }
    return false;
}

// Whether the item is set apart on purpose (Accessible.ignored), as a mouse-only extra is.
inline bool ignoredOnPurpose(QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("ignored").toBool();
    }
    return false;
}

// Areas that take a mouse click but that neither a screen reader nor the keyboard knows of: a
// pressable rectangle drawn to look like a button. A press that only guards what lies below,
// or repeats a control found elsewhere, says so with Accessible.ignored.
inline void walkMouseOnlyAreas(QQuickItem *item, AccessibleReport &report)
{
    if (!item || !item->isVisible())
        return;
    if (item->isEnabled() && item->inherits("QQuickMouseArea")
        && (item->property("acceptedButtons").toInt() & Qt::LeftButton) && !withinControl(item->parentItem())
        && !ignoredOnPurpose(item))
        report.faults << QStringLiteral("%1: takes mouse clicks but is no control").arg(where(item));
    for (QQuickItem *child : item->childItems())
        walkMouseOnlyAreas(child, report);
}

} // namespace accessible_detail

// The controls of what the window shows now, open dialogs included (they sit in its overlay).
inline AccessibleReport walkAccessibleTree(QQuickWindow *window)
{
    // Controls give themselves their role and name when a screen reader starts listening (or
    // when they are made while one listens). Without one on the test display, starting to
    // listen is announced here, to the controls that exist now, as the platform would.
    QAccessible::setActive(true);
    AccessibleReport report;
    accessible_detail::walk(QAccessible::queryAccessibleInterface(window), report, 0);
    accessible_detail::walkKeyboardStops(window->contentItem(), report);
    accessible_detail::walkMouseOnlyAreas(window->contentItem(), report);
    return report;
}

} // namespace lumivesta::test
