import QtQuick
import Halvex

// The login screen's backdrop: a dark glow, the dotted world and the animated cities in
// the accent colour, all drawn by WorldMapCities. With reduced motion requested it holds
// a still frame; while its window is hidden or minimised the animation waits.
Item {
    id: map

    property color accent: "white"
    property bool reduceMotion: Motion.reduced

    objectName: "world_map"
    Accessible.ignored: true

    WorldMapCities {
        id: cities
        objectName: "world_map_cities"
        anchors.fill: parent
        accent: map.accent
        // Still while nobody can see it: the window closed to the tray or minimised.
        running: !map.reduceMotion && map.visible && map.Window.visibility !== Window.Hidden
                 && map.Window.visibility !== Window.Minimized
        onRunningChanged: if (!running && map.reduceMotion) clock = 0.35
        Component.onCompleted: {
            if (map.reduceMotion)
                clock = 0.35;
            loadLive();
        }
    }
}
