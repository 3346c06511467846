import QtQuick
import Halvex

// Lets arrow keys leave a text field: down and up move focus to the nearest element below
// or above, right moves to the element on the right once the caret is at the end of the
// text. When nothing lies that way, the key goes on to the field. Use it from the field:
//     DpadTextFieldExit { id: exit; field: search }
//     TextField { id: search; Keys.onPressed: (event) => exit.handle(event) }
QtObject {
    id: exit

    property Item field

    function handle(event) {
        if (!exit.field)
            return;
        let direction = -1;
        if (event.key === Qt.Key_Down)
            direction = KeyboardNav.Down;
        else if (event.key === Qt.Key_Up)
            direction = KeyboardNav.Up;
        else if (event.key === Qt.Key_Right && exit.field.selectionStart === exit.field.selectionEnd
                 && exit.field.cursorPosition >= exit.field.length)
            direction = KeyboardNav.Right;
        if (direction >= 0 && KeyboardNav.move(exit.field, direction))
            event.accepted = true;
    }
}
