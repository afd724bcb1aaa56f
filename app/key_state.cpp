// The GLUT key state: key and special callbacks keep, per key, whether it is
// down now and whether it went down since the last poll, so a key pressed and
// released between two frames still counts once.
#include <GL/freeglut.h>

#include "app/app.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static bool keyDown[KEY_COUNT];
static bool keyPressedSincePoll[KEY_COUNT];

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

static void SetKey(Key key, bool down) {
    keyDown[key] = down;
    if (down)
        keyPressedSincePoll[key] = true;
}

// Shift also shows in the modifier state of every key event.
static void NoteModifiers() {
    if (glutGetModifiers() & GLUT_ACTIVE_SHIFT)
        keyPressedSincePoll[KEY_SHIFT] = true;
}

static int KeyOfCharacter(unsigned char character) {
    switch (character) {
        case 27:
            return KEY_ESCAPE;
        case 't':
        case 'T':
            return KEY_T;
        case 'h':
        case 'H':
            return KEY_H;
        case 'l':
        case 'L':
            return KEY_L;
        case 'w':
        case 'W':
            return KEY_W;
        case 's':
        case 'S':
            return KEY_S;
        case 'a':
        case 'A':
            return KEY_A;
        case 'd':
        case 'D':
            return KEY_D;
        case 'f':
        case 'F':
            return KEY_F;
        case 'p':
        case 'P':
            return KEY_P;
        case 'i':
        case 'I':
            return KEY_I;
        case 'r':
        case 'R':
            return KEY_R;
        default:
            return -1;
    }
}

static int KeyOfSpecial(int special) {
    switch (special) {
        case GLUT_KEY_SHIFT_L:
        case GLUT_KEY_SHIFT_R:
            return KEY_SHIFT;
        case GLUT_KEY_LEFT:
            return KEY_LEFT;
        case GLUT_KEY_RIGHT:
            return KEY_RIGHT;
        case GLUT_KEY_UP:
            return KEY_UP;
        case GLUT_KEY_DOWN:
            return KEY_DOWN;
        case GLUT_KEY_END:
            return KEY_END;
        case GLUT_KEY_PAGE_UP:
            return KEY_PAGE_UP;
        case GLUT_KEY_PAGE_DOWN:
            return KEY_PAGE_DOWN;
        case GLUT_KEY_F12:
            return KEY_F12;
        default:
            return -1;
    }
}

static void OnKeyDown(unsigned char character, int, int) {
    NoteModifiers();
    int key = KeyOfCharacter(character);
    if (key >= 0)
        SetKey(static_cast<Key>(key), true);
}

static void OnKeyUp(unsigned char character, int, int) {
    int key = KeyOfCharacter(character);
    if (key >= 0)
        SetKey(static_cast<Key>(key), false);
}

static void OnSpecialDown(int special, int, int) {
    NoteModifiers();
    int key = KeyOfSpecial(special);
    if (key >= 0)
        SetKey(static_cast<Key>(key), true);
}

static void OnSpecialUp(int special, int, int) {
    int key = KeyOfSpecial(special);
    if (key >= 0)
        SetKey(static_cast<Key>(key), false);
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void InstallKeyCallbacks() {
    glutIgnoreKeyRepeat(1);
    glutKeyboardFunc(OnKeyDown);
    glutKeyboardUpFunc(OnKeyUp);
    glutSpecialFunc(OnSpecialDown);
    glutSpecialUpFunc(OnSpecialUp);
}

int GlutKeyPressed(Key key) {
    bool pressed = keyDown[key] || keyPressedSincePoll[key];
    keyPressedSincePoll[key] = false;
    return pressed;
}
