import QtQml
import QtQuick
import Halvex

// Whether the provider's logo needs a coloured band behind it on `background`, and which:
// only a shown logo whose tone has been measured for the logo in force can need one.
QtObject {
    id: band

    property color background

    readonly property color color: Brand.logoShown && Brand.logoUrl !== "" && Brand.logoTone.known
                                   && Brand.logoTone.url === Brand.logoUrl
                                   ? Brand.logoTone.bandFor(background) : "transparent"
    readonly property bool exists: color.a > 0
    // The text and icon colour on the band, and the edge line under it.
    readonly property color ink: Colors.onColor(color)
    function hairline(outline) { return Colors.hairline(color, outline); }
}
