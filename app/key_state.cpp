// The GLUT key state: key and special callbacks keep, per key, whether it is
// down now and whether it went down since the last poll, so a key pressed and
// released between two frames still counts once.
//
// GLUT alone loses releases: one made while another window has the keyboard
// focus never arrives (freeglut reports no focus change on X11; its entry
// callback is about the pointer), and one made with Ctrl held arrives as a
// control character (T as 20). So once a frame the X server is asked, through
// the display of the current GL context, whether the window has the focus
// (when not, every held key is let go) and which keys are physically down (a
// held key that is not is let go). A release that arrives as a control
// character also lets go of its letter.
#include <GL/freeglut.h>
#include <GL/glx.h>

#include "app/app.h"

// Last: Xlib defines macros (None, Bool) that the headers above would meet.
#include <X11/Xlib.h>
#include <X11/keysym.h>

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

static bool keyDown[KEY_COUNT];
static bool keyPressedSincePoll[KEY_COUNT];

// The X key codes of each Key (a key counts as physically down when any of
// them is), looked up once per display; 0 ends a list.
constexpr int maxKeyCodes = 4;
static Display* keyCodesDisplay = nullptr;
static KeyCode keyCodes[KEY_COUNT][maxKeyCodes];

// The last focus seen and whether it was the window's (or an ancestor of it,
// as a window manager's frame is).
static Window lastFocus = PointerRoot;
static bool lastFocusOurs = true;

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
        case 'x':
        case 'X':
            return KEY_X;
        case 'e':
        case 'E':
            return KEY_E;
        case 'n':
        case 'N':
            return KEY_N;
        case 'b':
        case 'B':
            return KEY_B;
        case 'j':
        case 'J':
            return KEY_J;
        case 'k':
        case 'K':
            return KEY_K;
        // The keypad's - and + arrive as these characters too.
        case '-':
        case '_':
            return KEY_MINUS;
        case '=':
        case '+':
            return KEY_EQUAL;
        case 'c':
        case 'C':
            return KEY_C;
        case ']':
            return KEY_BRACKET_RIGHT;
        case '[':
            return KEY_BRACKET_LEFT;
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
        case GLUT_KEY_F1:
            return KEY_F1;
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
    // With Ctrl held a letter's release arrives as its control character
    // (1 for A ... 26 for Z): it ends the letter's press. Presses are not
    // mapped, so that Tab (9) or Backspace (8) is no I or H.
    if (key < 0 && character >= 1 && character <= 26)
        key = KeyOfCharacter(static_cast<unsigned char>('a' + character - 1));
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

// The key symbols of each Key, as GLUT maps them (the keypad's arrows and
// page keys too).
static void LookUpKeyCodes(Display* display) {
    struct KeySymbols {
        Key key;
        KeySym symbols[maxKeyCodes];
    };
    static const KeySymbols table[] = {
        {KEY_ESCAPE, {XK_Escape}},
        {KEY_T, {XK_t}},
        {KEY_H, {XK_h}},
        {KEY_SHIFT, {XK_Shift_L, XK_Shift_R}},
        {KEY_LEFT, {XK_Left, XK_KP_Left}},
        {KEY_RIGHT, {XK_Right, XK_KP_Right}},
        {KEY_UP, {XK_Up, XK_KP_Up}},
        {KEY_DOWN, {XK_Down, XK_KP_Down}},
        {KEY_END, {XK_End, XK_KP_End}},
        {KEY_PAGE_UP, {XK_Prior, XK_KP_Prior}},
        {KEY_PAGE_DOWN, {XK_Next, XK_KP_Next}},
        {KEY_L, {XK_l}},
        {KEY_W, {XK_w}},
        {KEY_S, {XK_s}},
        {KEY_A, {XK_a}},
        {KEY_D, {XK_d}},
        {KEY_F, {XK_f}},
        {KEY_P, {XK_p}},
        {KEY_I, {XK_i}},
        {KEY_R, {XK_r}},
        {KEY_F12, {XK_F12}},
        {KEY_X, {XK_x}},
        {KEY_E, {XK_e}},
        {KEY_N, {XK_n}},
        {KEY_B, {XK_b}},
        {KEY_J, {XK_j}},
        {KEY_K, {XK_k}},
        {KEY_F1, {XK_F1}},
        {KEY_MINUS, {XK_minus, XK_underscore, XK_KP_Subtract}},
        {KEY_EQUAL, {XK_equal, XK_plus, XK_KP_Add}},
        {KEY_C, {XK_c}},
        {KEY_BRACKET_RIGHT, {XK_bracketright}},
        {KEY_BRACKET_LEFT, {XK_bracketleft}},
    };
    static_assert(sizeof table / sizeof table[0] == KEY_COUNT, "every key has its symbols");
    for (const KeySymbols& entry : table) {
        int count = 0;
        for (KeySym symbol : entry.symbols) {
            if (symbol == 0)
                break;
            KeyCode code = XKeysymToKeycode(display, symbol);
            if (code != 0)
                keyCodes[entry.key][count++] = code;
        }
        for (; count < maxKeyCodes; count++)
            keyCodes[entry.key][count] = 0;
    }
    keyCodesDisplay = display;
}

// True when focus is the window or one of its ancestors. Asked again only
// when the focus changes.
static bool FocusIsOurs(Display* display, Window window, Window focus) {
    if (focus == lastFocus)
        return lastFocusOurs;
    lastFocus = focus;
    // The keyboard follows the pointer: whatever window the pointer is in,
    // the keymap below tells which keys are still down.
    if (focus == PointerRoot || focus == window) {
        lastFocusOurs = true;
        return true;
    }
    lastFocusOurs = false;
    Window current = window;
    for (int depth = 0; depth < 64 && focus != 0; depth++) {
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            break;
        if (children != nullptr)
            XFree(children);
        if (parent == focus) {
            lastFocusOurs = true;
            break;
        }
        if (parent == 0 || parent == root)
            break;
        current = parent;
    }
    return lastFocusOurs;
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ReleaseKeysUpOnTheServer() {
    Display* display = glXGetCurrentDisplay();
    Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0)
        return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (!FocusIsOurs(display, window, focus)) {
        for (bool& down : keyDown)
            down = false;
        return;
    }
    if (display != keyCodesDisplay)
        LookUpKeyCodes(display);
    char keymap[32];
    XQueryKeymap(display, keymap);
    for (int key = 0; key < KEY_COUNT; key++) {
        if (!keyDown[key] || keyCodes[key][0] == 0)
            continue;
        bool physicallyDown = false;
        for (int k = 0; k < maxKeyCodes && keyCodes[key][k] != 0; k++) {
            KeyCode code = keyCodes[key][k];
            physicallyDown = physicallyDown || (keymap[code / 8] >> (code % 8) & 1) != 0;
        }
        keyDown[key] = physicallyDown;
    }
}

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
