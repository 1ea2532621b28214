#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QString>

namespace lumivesta::bench {

// What every Qt Quick Controls program pays, the yardstick of the app's figures: the app's
// style, typeface and window size, a title and one control (`control`, QML) under it. Null
// when the window could not be made.
inline QQuickWindow *openBareWindow(QQmlApplicationEngine &engine, const QString &control)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/opentype/inter/Inter-Regular.otf"));
    QGuiApplication::setFont(QFont(QStringLiteral("Inter")));
    engine.loadData(QStringLiteral(R"(
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Controls.Material
        ApplicationWindow {
            width: 1280; height: 800; visible: true
            Material.theme: Material.Dark
            Column {
                anchors.centerIn: parent
                spacing: 12
                Label { text: "Lumivesta"; font.pixelSize: 28 }
                %1
            }
        }
    )")
                        .arg(control)
                        .toUtf8());
    return qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
}

} // namespace lumivesta::bench
