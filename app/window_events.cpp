// The window's own events: a new size, and the mouse. Dragging with the left
// button turns and looks at once (the Player changes in the callback, so the
// next frame shows it); the wheel changes the flight speed.
#include <GL/freeglut.h>

#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// GLUT reports the wheel as presses of buttons 3 (away) and 4 (toward).
constexpr int wheelUpButton = 3;
constexpr int wheelDownButton = 4;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

bool dragging = false;
int dragX = 0;
int dragY = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

void OnReshape(int width, int height) {
    ResizeViews(width, height);
}

void OnMouseButton(int button, int state, int x, int y) {
    if (button == GLUT_LEFT_BUTTON) {
        dragging = state == GLUT_DOWN;
        dragX = x;
        dragY = y;
    } else if (state == GLUT_DOWN && (button == wheelUpButton || button == wheelDownButton)) {
        TurnFlightSpeed(button == wheelUpButton ? 1 : -1);
    }
}

void OnMouseDrag(int x, int y) {
    if (!dragging)
        return;
    DragView(player, x - dragX, y - dragY);
    dragX = x;
    dragY = y;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void InstallWindowCallbacks() {
    glutReshapeFunc(OnReshape);
    glutMouseFunc(OnMouseButton);
    glutMotionFunc(OnMouseDrag);
}
