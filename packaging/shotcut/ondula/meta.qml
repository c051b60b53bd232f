// Shotcut's listing of the frei0r filter frei0r.ondula. Shotcut saves a
// frei0r filter's values by index ('0' is Radius), in the filter's own 0 to
// 1 scale; ui.qml shows them in their units.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'ondula'
    name: qsTr('Ondula')
    keywords: qsTr('distort wave ripple water radial', 'search keywords for the Ondula video filter') + ' ondula distort'
    mlt_service: 'frei0r.ondula'
    qml: 'ui.qml'
    vui: 'vui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['0', '1', '2', '4', '5', '6', '7']
        parameters: [
            Parameter {
                name: qsTr('Radius')
                property: '0'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Center of Ondula X')
                property: '1'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Center of Ondula Y')
                property: '2'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Wave Speed')
                property: '4'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Wave Width')
                property: '5'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Wave Height')
                property: '6'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Ondula Phase')
                property: '7'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
