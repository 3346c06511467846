import QtQuick
import Halvex

// The login screen's backdrop: a dark glow, the dotted world and the animated cities in
// the accent colour. With reduced motion requested it holds a still frame.
Item {
    id: map

    property color accent: "white"
    property bool reduceMotion: Motion.reduced

    objectName: "world_map"
    Accessible.ignored: true

    WorldMapLand {
        anchors.fill: parent
    }
    WorldMapCities {
        id: cities
        objectName: "world_map_cities"
        anchors.fill: parent
        accent: map.accent
        running: !map.reduceMotion && map.visible
        onRunningChanged: if (!running && map.reduceMotion) clock = 0.35
        Component.onCompleted: {
            if (map.reduceMotion)
                clock = 0.35;
            loadLive();
        }
    }
}
