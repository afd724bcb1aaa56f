// The inspector: modes beside the specified picture, each off until its key
// asks for it. The crosshair and the inspector lines (what the centre ray
// meets, the entity gone to), the entity markers, the leak's line, the
// outlines of what was drawn and of the leaves it came from, and the help
// panel. Also the overlay's wrapped lines, which the information line shares:
// every line above the two fixed ones is wrapped at the window's width and
// stacked upwards, the first line of a text highest.
//
// Nothing here allocates per frame: texts are formatted into fixed buffers.
#include <GL/glut.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// The bitmap font's advance and the overlay's line pitch, in pixels.
constexpr int32_t glyphWidth = 8;
constexpr int32_t linePitch = 15;
constexpr int32_t textLeft = 10;

// Half the crosshair's arms, in pixels.
constexpr int32_t crosshairArm = 6;

// The help panel's line pitch, in pixels.
constexpr int32_t helpLinePitch = 14;

// Half the side of a point entity's box, and the player's box of the starts.
constexpr float markerHalfSide = 8.0f;
constexpr float playerBoxMins[3] = {-16, -16, -24};
constexpr float playerBoxMaxs[3] = {16, 16, 32};

// Classnames are written beside markers within this many units of the eye.
constexpr float labelReach = 512.0f;

// Lines an entity's keys may take; the pairs that do not fit become "...".
constexpr int32_t maxEntityLines = 4;

constexpr size_t inspectorTextSize = 2048;

constexpr float leafBoxInset = 1.0f;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Appends text and returns the new length, cut to the room.
size_t AppendCut(char* out, size_t size, size_t used, const char* text) {
    while (*text != '\0' && used + 1 < size)
        out[used++] = *text++;
    out[used] = '\0';
    return used;
}

// Draws the lines of one text, wrapped, with its last line at row y; returns
// the row above its first line.
int32_t DrawWrappedBlock(const char* text, int32_t y) {
    WrappedLine lines[maxWrappedLines];
    int32_t count = WrapOverlayText(text, OverlayColumns(), lines, maxWrappedLines);
    char line[overlayLineSize];
    for (int32_t k = 0; k < count; k++) {
        int32_t length =
            lines[k].length < overlayLineSize - 1 ? lines[k].length : overlayLineSize - 1;
        memcpy(line, text + lines[k].start, static_cast<size_t>(length));
        line[length] = '\0';
        DrawOverlayText(textLeft, y + (count - 1 - k) * linePitch, "%s", line);
    }
    return y + count * linePitch;
}

// The colour of a marker by its class family.
void MarkerColour(const char* classname, float rgb[3]) {
    float grey[3] = {0.6f, 0.6f, 0.6f};
    const float* colour = grey;
    static const float green[3] = {0.1f, 1.0f, 0.1f};
    static const float yellow[3] = {1.0f, 1.0f, 0.1f};
    static const float red[3] = {1.0f, 0.15f, 0.15f};
    static const float blue[3] = {0.25f, 0.45f, 1.0f};
    if (classname != nullptr) {
        if (StartsWith(classname, "info_player_"))
            colour = green;
        else if (StartsWith(classname, "light"))
            colour = yellow;
        else if (StartsWith(classname, "monster_"))
            colour = red;
        else if (StartsWith(classname, "item_") || StartsWith(classname, "weapon_"))
            colour = blue;
    }
    memcpy(rgb, colour, sizeof grey);
}

// The twelve edges of a box as line vertices, inside the caller's
// glBegin(GL_LINES), so many boxes go in one batch.
void EmitWireBox(const float mins[3], const float maxs[3]) {
    const float x[2] = {mins[0], maxs[0]}, y[2] = {mins[1], maxs[1]}, z[2] = {mins[2], maxs[2]};
    for (int a = 0; a < 2; a++) {
        for (int b = 0; b < 2; b++) {
            glVertex3f(x[0], y[a], z[b]);
            glVertex3f(x[1], y[a], z[b]);
            glVertex3f(x[a], y[0], z[b]);
            glVertex3f(x[a], y[1], z[b]);
            glVertex3f(x[a], y[b], z[0]);
            glVertex3f(x[a], y[b], z[1]);
        }
    }
}

// Whether entity k is a point entity: an origin and no "model" of its own.
bool PointEntity(const EntityTable& table, int32_t k) {
    return table.entities[k].hasOrigin && EntityValue(table, k, "model") == nullptr;
}

// A point entity's box: the player's box for the starts, else 16 a side.
void MarkerBox(const LevelEntity& entity, bool start, float mins[3], float maxs[3]) {
    const float at[3] = {entity.origin.x, entity.origin.y, entity.origin.z};
    for (int axis = 0; axis < 3; axis++) {
        mins[axis] = at[axis] + (start ? playerBoxMins[axis] : -markerHalfSide);
        maxs[axis] = at[axis] + (start ? playerBoxMaxs[axis] : markerHalfSide);
    }
}

// Every point entity as a wire box in its family's colour, walls in front
// hiding it, all in one batch; in the main view, the classnames of those near
// the eye after it.
void DrawEntityMarkers(const Episode* e, const View* view, bool labels) {
    const EntityTable& table = e->entities;
    const Vec3& eye = view->player->eyePos;
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_LINES);
    for (int32_t k = 0; k < table.numEntities; k++) {
        if (!PointEntity(table, k))
            continue;
        const char* classname = EntityValue(table, k, "classname");
        float rgb[3];
        MarkerColour(classname, rgb);
        bool start = classname != nullptr && StartsWith(classname, "info_player_");
        float mins[3], maxs[3];
        MarkerBox(table.entities[k], start, mins, maxs);
        glColor3fv(rgb);
        EmitWireBox(mins, maxs);
    }
    glEnd();
    if (!labels)
        return;
    for (int32_t k = 0; k < table.numEntities; k++) {
        if (!PointEntity(table, k))
            continue;
        const char* classname = EntityValue(table, k, "classname");
        if (classname == nullptr)
            continue;
        const LevelEntity& entity = table.entities[k];
        float dx = entity.origin.x - eye.x, dy = entity.origin.y - eye.y,
              dz = entity.origin.z - eye.z;
        if (dx * dx + dy * dy + dz * dz > labelReach * labelReach)
            continue;
        float rgb[3];
        MarkerColour(classname, rgb);
        bool start = StartsWith(classname, "info_player_");
        float mins[3], maxs[3];
        MarkerBox(entity, start, mins, maxs);
        char name[64];
        snprintf(name, sizeof name, "%s", classname);
        ShowableText(name);
        // The raster position takes the colour; a position outside the view
        // draws nothing.
        glColor3fv(rgb);
        glRasterPos3f(maxs[0] + 2, entity.origin.y, maxs[2] + 2);
        DrawBitmapText(name);
    }
}

// The leak's points joined by a bright line, seen through walls.
void DrawLeakLine(const Episode* e) {
    const LeakPoints& leak = e->leak;
    if (leak.numPoints < 2)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glLineWidth(2.0f);
    glColor3f(1.0f, 0.1f, 1.0f);
    glBegin(GL_LINE_STRIP);
    for (int32_t k = 0; k < leak.numPoints; k++)
        glVertex3f(leak.points[k].x, leak.points[k].y, leak.points[k].z);
    glEnd();
    glLineWidth(1.0f);
    glEnable(GL_DEPTH_TEST);
}

// The boxes of the leaves the world's gather took surfaces from.
struct LeafBoxes {
    const Episode* episode;
    const View* view;
    int32_t drawn;
};

void DrawVisibleLeafBox(int32_t leafNumber, void* context) {
    LeafBoxes* boxes = static_cast<LeafBoxes*>(context);
    const Leaf& leaf = boxes->episode->leaves[leafNumber];
    if (LeafBehindView(&leaf, boxes->view))
        return;
    // Drawn a unit inside the leaf, so the walls on its faces do not hide it.
    const float mins[3] = {leaf.mins[0] + leafBoxInset, leaf.mins[1] + leafBoxInset,
                           leaf.mins[2] + leafBoxInset};
    const float maxs[3] = {leaf.maxs[0] - leafBoxInset, leaf.maxs[1] - leafBoxInset,
                           leaf.maxs[2] - leafBoxInset};
    EmitWireBox(mins, maxs);
    boxes->drawn++;
}

// Returns the leaves drawn, or -1 when the eye's leaf has no visibility row
// (every surface of the world was drawn and no leaf chosen).
int32_t DrawLeafBoxes(const Episode* e, const View* view) {
    const Vec3& eye = view->player->eyePos;
    const Leaf* leaf = PointInLeaf(eye.x, eye.y, eye.z);
    if (leaf == nullptr || leaf->visOffset < 0 || leaf->visOffset >= e->visSize)
        return -1;
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.0f, 0.9f, 0.9f);
    LeafBoxes boxes = {e, view, 0};
    glBegin(GL_LINES);
    DecodeVisRow(e->visData + leaf->visOffset, e->visSize - leaf->visOffset, e->hulls[0].visLeafs,
                 e->numLeaves, DrawVisibleLeafBox, &boxes);
    glEnd();
    return boxes.drawn;
}

// The edges of every primitive of a list's distinct surfaces, pulled a little
// towards the eye so the faces they bound do not hide them.
void DrawPrimitiveEdges(const int32_t* list, int32_t count) {
    glDisable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-1.0f, -2.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    int32_t previous = -1;
    for (int32_t k = 0; k < count; k++) {
        if (list[k] == previous)
            continue;
        previous = list[k];
        DrawSurfacePrimitives(list[k]);
    }
    glDisable(GL_POLYGON_OFFSET_LINE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// The crosshair at the main view's centre, in overlay pixels.
void DrawCrosshair() {
    float cx = static_cast<float>(windowWidth / 2) + 0.5f;
    float cy = static_cast<float>(windowHeight / 2) + 0.5f;
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINES);
    glVertex2f(cx - crosshairArm, cy);
    glVertex2f(cx + crosshairArm + 1, cy);
    glVertex2f(cx, cy - crosshairArm);
    glVertex2f(cx, cy + crosshairArm + 1);
    glEnd();
    glEnable(GL_DEPTH_TEST);
}

// The column a key table line's description starts at: after the first gap
// of two blanks that follows text; for a line without one, where its text
// starts.
int32_t HelpIndent(const char* line) {
    const char* c = line;
    while (*c == ' ')
        c++;
    const char* gap = strstr(c, "  ");
    if (gap == nullptr)
        return static_cast<int32_t>(c - line);
    while (*gap == ' ')
        gap++;
    return static_cast<int32_t>(gap - line);
}

// Draws `length` characters of text from column `indent` at row y.
void DrawHelpLine(const char* text, int32_t length, int32_t indent, int32_t y,
                  char (&piece)[overlayLineSize]) {
    int32_t kept = length < overlayLineSize - 1 ? length : overlayLineSize - 1;
    memcpy(piece, text, static_cast<size_t>(kept));
    piece[kept] = '\0';
    DrawOverlayText(textLeft + indent * glyphWidth, y, "%s", piece);
}

// The key table over a darkened picture, from the top of the window; a line
// too long for the window wraps under its description.
void DrawHelpPanel() {
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.75f);
    glBegin(GL_QUADS);
    glVertex2i(0, 0);
    glVertex2i(windowWidth, 0);
    glVertex2i(windowWidth, windowHeight);
    glVertex2i(0, windowHeight);
    glEnd();
    glDisable(GL_BLEND);
    const char* text = inspector.helpText != nullptr ? inspector.helpText : "";
    int32_t y = windowHeight - 20;
    char line[overlayLineSize];
    char piece[overlayLineSize];
    while (*text != '\0' && y >= 0) {
        const char* end = strchr(text, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
        size_t kept = length < sizeof line - 1 ? length : sizeof line - 1;
        memcpy(line, text, kept);
        line[kept] = '\0';
        text += end != nullptr ? length + 1 : length;
        // A line too long for the window goes on under its description.
        int32_t indent = HelpIndent(line);
        int32_t columns = OverlayColumns();
        if (indent >= columns / 2)
            indent = 0;
        WrappedLine lines[maxWrappedLines];
        int32_t first = WrapOverlayText(line, columns, lines, 1);
        if (first == 0) {
            y -= helpLinePitch;
            continue;
        }
        DrawHelpLine(line + lines[0].start, lines[0].length, 0, y, piece);
        y -= helpLinePitch;
        const char* rest = line + lines[0].start + lines[0].length;
        while (*rest == ' ')
            rest++;
        int32_t count = WrapOverlayText(rest, columns - indent, lines, maxWrappedLines);
        for (int32_t k = 0; k < count && y >= 0; k++) {
            DrawHelpLine(rest + lines[k].start, lines[k].length, indent, y, piece);
            y -= helpLinePitch;
        }
    }
    glEnable(GL_DEPTH_TEST);
}

}  // namespace

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

InspectorState inspector = {0, 0, 0, 0, -1, nullptr, {}, -1};

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ResetInspector() {
    const char* helpText = inspector.helpText;
    inspector = InspectorState();
    inspector.entity = -1;
    inspector.leavesDrawn = -1;
    inspector.helpText = helpText;
}

void SetInspectorModes(int32_t pickOn, int32_t markersOn, int32_t outlinesOn) {
    inspector.pickOn = pickOn;
    inspector.markersOn = markersOn;
    inspector.outlinesOn = outlinesOn;
}

int32_t OverlayColumns() {
    int32_t columns = (windowWidth - textLeft) / glyphWidth;
    return columns > 1 ? columns : 1;
}

int32_t WrapOverlayText(const char* text, int32_t columns, WrappedLine* lines, int32_t maxLines) {
    int32_t count = 0;
    int32_t at = 0;
    int32_t length = static_cast<int32_t>(strlen(text));
    if (columns < 1)
        columns = 1;
    while (at < length && count < maxLines) {
        int32_t rest = length - at;
        int32_t take = rest;
        if (rest > columns) {
            // Break after the last blank that lets the line fit, else hard.
            take = columns;
            for (int32_t k = columns; k > 0; k--) {
                if (text[at + k] == ' ') {
                    take = k;
                    break;
                }
            }
        }
        int32_t shown = take;
        while (shown > 1 && text[at + shown - 1] == ' ')
            shown--;
        lines[count++] = {at, shown};
        at += take;
        while (at < length && text[at] == ' ')
            at++;
    }
    return count;
}

int32_t DrawOverlayLines(const char* text, int32_t y) {
    return DrawWrappedBlock(text, y);
}

void FormatEntityText(char* out, size_t size, const Episode* e, int32_t entity) {
    const EntityTable& table = e->entities;
    char piece[512];
    snprintf(piece, sizeof piece, "entity %d:", entity);
    size_t used = AppendCut(out, size, 0, piece);
    int32_t pairs = table.entities[entity].numPairs;
    WrappedLine lines[maxWrappedLines];
    for (int32_t p = 0; p < pairs; p++) {
        snprintf(piece, sizeof piece, " %s \"%s\"", EntityPairKey(table, entity, p),
                 EntityPairValue(table, entity, p));
        ShowableText(piece);
        size_t before = used;
        used = AppendCut(out, size, used, piece);
        // Unless this is the last pair, the lines must keep room for " ...".
        size_t withTail = AppendCut(out, size, used, p + 1 < pairs ? " ..." : "");
        bool fits = withTail + 1 < size && WrapOverlayText(out, OverlayColumns(), lines,
                                                           maxWrappedLines) <= maxEntityLines;
        out[used] = '\0';
        if (!fits) {
            out[before] = '\0';
            AppendCut(out, size, before, " ...");
            return;
        }
    }
}

void DrawViewInspection(Episode* episode, View* view, bool mainView) {
    if (!inspector.outlinesOn && !inspector.markersOn && episode->leak.numPoints < 2)
        return;
    if (inspector.outlinesOn && mainView)
        inspector.leavesDrawn = DrawLeafBoxes(episode, view);
    if (inspector.markersOn)
        DrawEntityMarkers(episode, view, mainView);
    DrawLeakLine(episode);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void DrawSurfacesOutlined(const int32_t* list, int32_t count, View* view) {
    DrawSurfaces(list, count, view);
    DrawPrimitiveEdges(list, count);
}

int32_t DrawInspectorOverlay(Episode* episode, int32_t y) {
    if (inspector.pickOn && episode != nullptr && episode->views[0] != nullptr) {
        static char text[inspectorTextSize];
        PickFromView(episode->views[0], &inspector.pick);
        FormatPickText(text, sizeof text, episode, inspector.pick);
        y = DrawWrappedBlock(text, y);
        if (inspector.entity >= 0 && inspector.entity < episode->entities.numEntities) {
            FormatEntityText(text, sizeof text, episode, inspector.entity);
            y = DrawWrappedBlock(text, y);
        }
        DrawCrosshair();
    }
    if (inspector.helpOn)
        DrawHelpPanel();
    return y;
}
