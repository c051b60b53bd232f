// The centre of Ondula on Shotcut's video: a handle to drag, and the circle
// of the wave's radius around it. A keyframed centre takes a key where the
// playhead is; otherwise the one value moves.
import QtQuick 2.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.VuiBase {
    id: vui

    property real zoom: (video.zoom > 0) ? video.zoom : 1
    property bool dragging: false

    function getPosition() {
        return Math.max(producer.position - (filter.in - producer.in), 0);
    }

    function place() {
        if (dragging)
            return;
        var position = getPosition();
        handle.x = filter.getDouble('1', position) * videoItem.width - handle.width / 2;
        handle.y = filter.getDouble('2', position) * videoItem.height - handle.height / 2;
        // The radius is a percentage of the frame's diagonal.
        var diagonal = Math.sqrt(videoItem.width * videoItem.width + videoItem.height * videoItem.height);
        ring.size = 2 * filter.getDouble('0', position) * diagonal;
    }

    function write(property, value) {
        var position = getPosition();
        if (filter.keyframeCount(property) > 0) {
            filter.set(property, value, position);
        } else {
            filter.resetProperty(property);
            filter.set(property, String(value));
        }
    }

    Component.onCompleted: {
        application.showStatusMessage(qsTr('Drag the handle to move the centre of Ondula'));
        place();
    }

    Flickable {
        anchors.fill: parent
        interactive: false
        clip: true
        contentWidth: video.rect.width * zoom
        contentHeight: video.rect.height * zoom
        contentX: video.offset.x
        contentY: video.offset.y

        Item {
            id: videoItem

            x: video.rect.x
            y: video.rect.y
            width: video.rect.width
            height: video.rect.height
            scale: zoom
            onWidthChanged: place()
            onHeightChanged: place()

            Rectangle {
                id: ring

                property real size: 0

                x: handle.x + handle.width / 2 - size / 2
                y: handle.y + handle.height / 2 - size / 2
                width: size
                height: size
                radius: size / 2
                color: 'transparent'
                border.color: Qt.rgba(1, 1, 1, 0.6)
                border.width: Math.max(1, 1.33 / zoom)
            }

            Rectangle {
                id: handle

                width: Math.max(Math.round(14 / zoom), 6)
                height: width
                radius: width / 2
                color: Qt.rgba(1, 1, 1, 0.25)
                border.color: 'white'
                border.width: Math.max(1, 1.33 / zoom)
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr('Center of Ondula')

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.SizeAllCursor
                    drag.target: handle
                    drag.minimumX: -handle.width / 2
                    drag.maximumX: videoItem.width - handle.width / 2
                    drag.minimumY: -handle.height / 2
                    drag.maximumY: videoItem.height - handle.height / 2
                    onPressed: vui.dragging = true
                    onReleased: vui.dragging = false
                    onPositionChanged: {
                        if (!drag.active)
                            return;
                        write('1', (handle.x + handle.width / 2) / videoItem.width);
                        write('2', (handle.y + handle.height / 2) / videoItem.height);
                    }
                }
            }
        }
    }

    Connections {
        function onChanged() {
            place();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            place();
        }

        target: producer
    }
}
