import QtQuick
import QtQuick.Shapes
import Lumivesta.Ui

// A transfer's share drawn as a ring; endless (a turning arc) while nothing is measured yet.
Item {
    id: ring

    readonly property var theme: ThemeProvider.theme
    property real progress: 0
    property bool indeterminate: false
    property color colour: theme.accentText
    readonly property real sweep: indeterminate ? 90 : Math.max(0, Math.min(1, progress)) * 360

    implicitWidth: 40
    implicitHeight: 40

    Shape {
        id: shape
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: Qt.alpha(ring.colour, 0.2)
            strokeWidth: 3
            fillColor: "transparent"
            PathAngleArc {
                centerX: ring.width / 2; centerY: ring.height / 2
                radiusX: ring.width / 2 - 2; radiusY: ring.height / 2 - 2
                startAngle: 0; sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: ring.colour
            strokeWidth: 3
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2; centerY: ring.height / 2
                radiusX: ring.width / 2 - 2; radiusY: ring.height / 2 - 2
                startAngle: -90; sweepAngle: ring.sweep
            }
        }
        RotationAnimator on rotation {
            running: ring.indeterminate && ring.visible
            from: 0; to: 360
            duration: 1100
            loops: Animation.Infinite
        }
        Binding on rotation { when: !ring.indeterminate; value: 0 }
    }
}
