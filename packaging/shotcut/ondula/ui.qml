// Shotcut's panel for the frei0r filter frei0r.ondula: each value in its
// own unit, keyframes on every number, the centre also draggable on the
// video (vui.qml). Shotcut keeps the filter's own 0 to 1 values, by index.
// A value without keyframes is written as text, so that the saved project
// keeps every digit (a number is saved with six significant digits); keys
// stay numbers, which Shotcut interpolates (text keys would hold).
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    // One row a number: the frei0r index, the label, the unit's ends (the
    // centre's in pixels of the project's frame) and how it shows.
    readonly property var rows: [
        {"property": '0', "unit": qsTr('percent of the diagonal'), "name": qsTr('Radius'), "low": 0, "high": 100, "decimals": 2, "suffix": ' %',
         "tip": qsTr("The wave's reach, in percent of the frame's diagonal; 0 leaves the frame as it is")},
        {"property": '1', "unit": qsTr('pixels'), "name": qsTr('Center X'), "low": 0, "high": -1, "decimals": 1, "suffix": ' px',
         "tip": qsTr("The centre's distance from the left edge, in pixels of the project's frame")},
        {"property": '2', "unit": qsTr('pixels'), "name": qsTr('Center Y'), "low": 0, "high": -2, "decimals": 1, "suffix": ' px',
         "tip": qsTr("The centre's distance from the top edge, in pixels of the project's frame")},
        {"property": '4', "unit": qsTr('cycles per second'), "name": qsTr('Wave Speed'), "low": -15, "high": 15, "decimals": 3, "suffix": qsTr(' cycles/s'),
         "tip": qsTr('Cycles a second, outwards; negative: inwards, 0: a still wave')},
        {"property": '5', "unit": qsTr('pixels'), "name": qsTr('Wave Width'), "low": 2, "high": 100, "decimals": 2, "suffix": ' px',
         "tip": qsTr('Half a wavelength, in pixels at full resolution')},
        {"property": '6', "unit": qsTr('pixels'), "name": qsTr('Wave Height'), "low": 0, "high": 400, "decimals": 2, "suffix": ' px',
         "tip": qsTr("Four times the wave's amplitude, in pixels at full resolution")},
        {"property": '7', "unit": qsTr('degrees'), "name": qsTr('Phase'), "low": 0, "high": 360, "decimals": 1, "suffix": ' °',
         "tip": qsTr("The wave's phase, in degrees")}
    ]
    // The filter's values of a new Ondula: radius 30 %, the centre in the
    // middle, 1 cycle a second, 20 px wide and high, phase 0.
    readonly property var defaults: ['0.3', '0.5', '0.5', String(16 / 30), String(18 / 98), '0.05', '0']
    property string symmetric: '3'

    signal refreshControls()
    signal simpleKeyframesChanged()

    function high(row) {
        return row.high === -1 ? profile.width : row.high === -2 ? profile.height : row.high;
    }

    function toDisplay(row, value) {
        return row.low + value * (high(row) - row.low);
    }

    function toFilter(row, shown) {
        return (shown - row.low) / (high(row) - row.low);
    }

    // What to hand Shotcut for a value: text where it is the one value of
    // the parameter, a number where it becomes a key.
    function stored(value, keyed) {
        return keyed || filter.animateIn > 0 || filter.animateOut > 0 ? Number(value) : String(value);
    }

    function setControls() {
        blockUpdate = true;
        refreshControls();
        symmetricCheckBox.checked = filter.getDouble(symmetric) >= 0.5;
        blockUpdate = false;
    }

    function updateSimpleKeyframes() {
        setControls();
        simpleKeyframesChanged();
    }

    function setValues(values, isSymmetric) {
        for (var i = 0; i < rows.length; i++)
            filter.set(rows[i].property, values[i]);
        filter.set(symmetric, isSymmetric ? 1 : 0);
    }

    keyframableParameters: ['0', '1', '2', '4', '5', '6', '7']
    startValues: [0, 0.5, 0.5, 0.5, 0.18367346938775511, 0, 0]
    middleValues: [0.3, 0.5, 0.5, 0.5333333333333333, 0.18367346938775511, 0.05, 0]
    endValues: [0, 0.5, 0.5, 0.5, 0.18367346938775511, 0, 0]
    width: 420
    height: 300
    Component.onCompleted: {
        if (filter.isNew) {
            // Presets of shapes people ask for, then the defaults.
            setValues(['0.6', '0.5', '0.5', '0.6', '0.5', '0.1', '0'], false);
            filter.savePreset(preset.parameters, qsTr('Slow swell'));
            setValues(['0.25', '0.5', '0.5', String(20 / 30), String(8 / 98), '0.04', '0'], true);
            filter.savePreset(preset.parameters, qsTr('Drop in a pond'));
            setValues(['1', '0.5', '0.5', '0.5', '1', '0.05', '0'], false);
            filter.savePreset(preset.parameters, qsTr('Still ripples'));
            setValues(defaults, false);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: ['0', '1', '2', '3', '4', '5', '6', '7']
            Layout.columnSpan: 3
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Repeater {
            model: rows

            delegate: RowLayout {
                id: rowItem

                property var row: modelData

                Layout.columnSpan: 4
                Layout.fillWidth: true

                Label {
                    text: row.name
                    Layout.minimumWidth: 90
                    horizontalAlignment: Text.AlignRight
                    Shotcut.HoverTip {
                        text: row.tip
                    }
                }

                Shotcut.SliderSpinner {
                    id: slider

                    Accessible.name: row.name
                    Accessible.description: row.unit
                    Layout.fillWidth: true
                    minimumValue: Math.min(row.low, high(row))
                    maximumValue: Math.max(row.low, high(row))
                    decimals: row.decimals
                    stepSize: Math.pow(10, -row.decimals)
                    suffix: row.suffix
                    onValueChanged: updateFilter(row.property, stored(toFilter(row, value), keyframesButton.checked), keyframesButton, getPosition())
                }

                Shotcut.UndoButton {
                    Accessible.name: qsTr('Reset %1').arg(row.name)
                    onClicked: slider.value = toDisplay(row, Number(defaults[index]))
                }

                Shotcut.KeyframesButton {
                    id: keyframesButton

                    Accessible.name: qsTr('Keyframes for %1').arg(row.name)
                    onToggled: {
                        toggleKeyframes(checked, row.property, stored(toFilter(row, slider.value), checked));
                        setControls();
                    }
                }

                Connections {
                    function onRefreshControls() {
                        var position = getPosition();
                        slider.value = toDisplay(row, filter.getDouble(row.property, position));
                        keyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(row.property) > 0;
                        slider.enabled = isSimpleKeyframesActive();
                    }

                    function onSimpleKeyframesChanged() {
                        updateFilter(row.property, stored(toFilter(row, slider.value), keyframesButton.checked), keyframesButton, null);
                    }

                    target: root
                }
            }
        }

        Label {
            text: ''
        }

        CheckBox {
            id: symmetricCheckBox

            text: qsTr('Symmetric')
            Accessible.name: qsTr('Symmetric')
            Layout.columnSpan: 3
            onToggled: filter.set(symmetric, checked ? 1 : 0)
            Shotcut.HoverTip {
                text: qsTr('Set: pixels move along the line to the centre. Unset (Asymmetric): along the diagonal.')
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
