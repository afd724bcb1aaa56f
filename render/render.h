// render: the views, leaf location and visible surfaces, surface drawing, and
// the frame with its overlay.
//
// Each frame RenderFrame walks the Episode's views list; for each View it sets
// the projection and camera from the followed Player, finds the eye's leaf in
// the drawing tree, gathers the surfaces of the leaves its visibility row names
// (culled, sorted by descending surface index) and draws them with texture
// batching, animated liquids and a two-layer sky; then the overlay text.
//
// Dependencies: level/, geometry/, textures/, movement/ (the Player), GL, GLU,
// GLUT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "level/level.h"
#include "movement/movement.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

// The program's title: the window's, the banner's first line, and the start of
// the overlay's second line.
constexpr const char* titleText = "Vell 0.5";

// How far the pick looks: the far plane of the views.
constexpr float pickReach = 5000.0f;

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct View {
    int32_t left;
    int32_t bottom;
    int32_t width;
    int32_t height;
    Player* player;
    float yawOffset;  // degrees added to the Player's yaw
    Vec3 direction;   // rewritten by RenderFrame each time the view is drawn
};

// What the last frame did for each View, for reports.
struct ViewStats {
    int32_t leaf;      // eye's leaf index, -1 when none was found
    int32_t gathered;  // entries handed to the drawing for the world
    int32_t drawn;     // distinct surfaces drawn for the world
};

// A picture of the window as drawn: RGBA bytes, rows bottom to top.
struct FramePixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

// What the centre ray of a view meets first (PickSurface).
struct PickResult {
    int32_t hit;      // 0: nothing within pickReach
    int32_t surface;  // the surface met, -1 for none
    int32_t hull;     // 0 the world, else the sub-model the surface belongs to
    int32_t entity;   // the entity whose "model" names that sub-model, or -1
    Vec3 point;       // where the ray meets it
    float distance;   // from the eye, in units
    int32_t leaf;     // the leaf just behind the surface, -1 when none was found
};

// One line of a wrapped overlay text: where it starts in the text and how
// many characters it takes.
struct WrappedLine {
    int32_t start;
    int32_t length;
};

// Lines one overlay text may wrap into, and characters one line may hold.
constexpr int32_t maxWrappedLines = 32;
constexpr int32_t overlayLineSize = 1024;

// The inspector's modes, each off at the start, and what they show.
struct InspectorState {
    int32_t pickOn;        // crosshair and inspector lines (X)
    int32_t markersOn;     // entity markers (E)
    int32_t outlinesOn;    // primitive edges and leaf boxes (K)
    int32_t helpOn;        // the key table over the picture (F1)
    int32_t entity;        // the entity the inspector lines show (N, B, --entity), -1 none
    const char* helpText;  // the key table the help panel shows, given at startup
    PickResult pick;       // the last frame's pick, while pickOn
    int32_t leavesDrawn;   // leaves the last outlined main view drew, -1 no row
};

// What the drawing keeps from frame to frame for the overlay and the reports:
// whether the information line is shown and what the last frame drew.
struct RenderState {
    int32_t infoLineOn;        // the information line on the overlay (key I)
    ViewStats viewStats[4];    // per slot of the views list, leaf -1 for no View
    int32_t surfacesGathered;  // entries the last gather handed to DrawSurfaces
    int32_t surfacesDrawn;     // distinct surfaces the last DrawSurfaces drew
};

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The window's size in pixels: 640 x 480 unless the command line asks for
// another, then whatever the window is resized to.
extern int32_t windowWidth;
extern int32_t windowHeight;

// The level line under the information line (app/ sets it): the level shown
// with its archive, and "watch" while --watch is on. Null: no such line.
extern const char* infoLevelText;

extern int32_t texturesOn;  // textured drawing (key T)

// How lit drawing sends its surfaces: 1 (the viewer's) in groups of one
// texture and light page, one indexed draw each; 0 surface by surface in
// immediate mode, the picture the groups must give, for tests to compare.
extern int32_t litBatching;
// Chooses how lit drawing sends its surfaces from the next frame on;
// ResetRenderState puts 1 back.
void SetLitBatching(int32_t on);
extern int32_t drawSubModels;  // sub-models drawn too (key H)
extern int32_t currentHull;    // hull being located and gathered; 0 is the world

// Clocks the drawing animates with; the frame loop (app/) advances them.
extern uint32_t totalSteps;  // frame steps of 16 ms since start, wrapping
extern double clockTotalMs;  // milliseconds since the main loop began
extern double fps;           // last frame-rate measurement

extern const char* vendorName;    // GL_VENDOR, read at scene set-up
extern const char* rendererName;  // GL_RENDERER, read at scene set-up

extern InspectorState inspector;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Creates the main view and the mirror view in currentEpisode->views,
// replacing any views made before. Returns 1, or 0 after "Out of memory!"
// (0 at once when there is no Episode).
int CreateViews();

// Frees the views of an Episode and empties its views list; accepts null.
void FreeViews(Episode* episode);

// Builds the buffer lit drawing draws from: the Episode's primitive slots and
// their light coordinates in one GL buffer object, replacing one built
// before. Runs after BuildLightMaps. Without buffer objects (a context before
// OpenGL 1.5, or no room) none is made and lit drawing reads the same tables
// from memory. Returns 1.
int BuildLitBuffer(Episode* episode);

// Deletes an Episode's lit drawing buffer; accepts an Episode without one.
void FreeLitBuffer(Episode* episode);

// Puts the toggles, the hull being drawn, the information line and what the
// last frame did back as they are when the program starts (the animation
// clocks belong to the frame clock's reset, in app/).
void ResetRenderState();

// The information line and what the last frame drew, as RenderState says.
const RenderState& CurrentRenderState();

// Shows (1) or hides (0) the information line from the next frame on.
void SetInfoLine(int32_t on);

// Draws every View and the overlay (the information line says "fly" when
// flying is set, "walk" otherwise), reads the picture into *capture when one
// is given, and swaps the buffers.
void RenderFrame(int32_t flying, FramePixels* capture = nullptr);

// Reads the back buffer, the frame drawn and not yet shown, at the window's
// size: exactly the picture the next swap shows, whether or not the window is
// mapped and unobscured.
void ReadFramePixels(FramePixels* pixels);

// The window changed size: the main view fills it, the mirror keeps its
// corner, and windowWidth and windowHeight follow.
void ResizeViews(int32_t width, int32_t height);

// Formats the information line (eye, yaw, pitch, the main view's leaf and
// surfaces, the hull, walking or flight, lit or not, and lit drawing's
// brightness factor) into out.
void FormatInfoLine(char* out, size_t size, const Player& p, const ViewStats& stats, int32_t hull,
                    int32_t flying, int32_t lit, float brightness);

// Rewrites a View's direction from its Player's yaw plus the view's offset,
// with the Player's vertical facing as z.
void AimView(View* view);

// Sets the viewport and a 90-degree perspective across its longer side.
void SetProjection(int32_t left, int32_t bottom, int32_t width, int32_t height);

// Saves both matrices and sets a pixel projection over the whole window.
void BeginOverlay();

// Restores the matrices BeginOverlay saved.
void EndOverlay();

// Draws printf-formatted white text with its first character at (x, y).
void DrawOverlayText(int32_t x, int32_t y, const char* format, ...);

// Draws text in the 8-by-13 bitmap font at the current raster position, from
// a texture of the font's glyphs made once per context: the font's pixels.
void DrawBitmapText(const char* text);

// Between these, DrawBitmapText gathers the quads of its text (and moves the
// raster position as it goes), and EndTextBatch draws them all, in order, in
// one state change: the same pixels as drawing each line at once, provided
// nothing else is drawn and no state but colour and raster position changes
// in between. Text that goes character by character draws what was gathered
// first.
void BeginTextBatch();
void EndTextBatch();

// Frustum half extents at the near plane (distance 1) of a viewport: the
// longer side spans -1..1.
void FrustumExtents(int32_t width, int32_t height, double* halfWidth, double* halfHeight);

// Returns the leaf of the current hull's drawing tree holding the point, or
// null after a message naming the bad index.
Leaf* PointInLeaf(float x, float y, float z);

// Returns 1 when the leaf's box lies wholly behind the view's eye.
int LeafBehindView(const Leaf* leaf, const View* view);

// Called once per leaf number a visibility row marks visible.
typedef void (*VisibleLeafVisitor)(int32_t leafNumber, void* context);

// Decodes a run-length visibility row of at most rowBytes bytes and visits, in
// increasing order, each marked leaf number from 1 to limit that is below
// numLeaves. Reads at most two bytes per eight leaves of the limit, whatever
// the row's zero runs; returns the bytes read.
int32_t DecodeVisRow(const uint8_t* row, int32_t rowBytes, int32_t limit, int32_t numLeaves,
                     VisibleLeafVisitor visit, void* context);

// Fills visScratch with the surfaces GatherVisibleSurfaces would draw, sorted
// descending, and sets surfacesGathered. Returns the entries stored.
int32_t CollectVisibleSurfaces(const Leaf* leaf, const View* view);

// Receives each list of surfaces a gather makes: DrawSurfaces to draw it.
typedef void (*SurfaceListSink)(const int32_t* list, int32_t count, View* view);

// Gathers the surfaces visible from leaf (or the current hull's whole range
// when leaf is null or has no row) into visScratch and draws them.
void GatherVisibleSurfaces(Leaf* leaf, View* view);

// The same gather, handing the list to `sink` instead (null: to nothing).
void GatherVisibleSurfaces(Leaf* leaf, View* view, SurfaceListSink sink);

// The surfaces of one aimed View: locates the eye's leaf, gathers the world's
// visible surfaces from it and, when drawSubModels is on, every sub-model's
// range, handing each list to `sink` (DrawSurfaces to draw it; null or any
// other sink needs no GL). Sets stats->leaf, and gathered and drawn for the
// world (drawn stays 0 unless the sink draws).
void GatherViewSurfaces(Episode* episode, View* view, ViewStats* stats, SurfaceListSink sink);

// Draws a descending list of surface indices, flat or textured, and sets
// surfacesDrawn.
void DrawSurfaces(const int32_t* list, int32_t count, View* view);

// Writes the vertex indices of the triangles of a primitive of `mode`
// (triangles, strip, fan or polygon; nothing for any other) whose `count`
// vertices are first, first + 1, ...: three per triangle, in the order the
// GL splits the primitive, into out (room for 3 x (count - 2)). Returns the
// indices written.
uint32_t PrimitiveTriangles(int32_t mode, uint32_t first, uint32_t count, uint32_t* out);

// Replays the stored primitives of one surface.
void DrawSurfacePrimitives(int32_t surface);

// The flat colour of a surface in untextured drawing, bytes R, G, B, A.
void FlatColour(int32_t surface, uint8_t rgba[4]);

// Animation frame of a liquid at an animation clock: one frame per 8 steps.
int32_t LiquidFrame(uint32_t steps);

// Sky layer offset in texels: clockMs x rate modulo 128, fraction kept.
float SkyScroll(double clockMs, double rate);

// Sky direction coordinates of a vertex seen from the eye: on or inside the
// circle of radius 378, vertical difference weighted three times.
void SkyCoordinates(Vec3 pos, Vec3 eye, float* skyS, float* skyT);

// Traces a ray from start along direction (any length but 0) through the
// world's drawing tree and, when subModels is set, every sub-model's
// surfaces, and says what it meets first from the front within pickReach.
// Returns result->hit.
int PickSurface(const Episode* episode, Vec3 start, Vec3 direction, int32_t subModels,
                PickResult* result);

// The pick of a View's centre ray as the last frame drew it: from its Player's
// eye along its direction, sub-models as drawSubModels shows them.
int PickFromView(const View* view, PickResult* result);

// The inspector's text for a pick: surface, miptex and size, texgen flags,
// plane, light offset and styles, light grid, the leaf behind and its
// contents, distance, and the sub-model's entity; or that nothing was met.
void FormatPickText(char* out, size_t size, const Episode* episode, const PickResult& pick);

// The inspector's text for entity `entity` of the Episode: its number, then
// its keys and values in file order, as many pairs as fit in four lines at
// the window's width, then "...".
void FormatEntityText(char* out, size_t size, const Episode* episode, int32_t entity);

// Replaces every byte of a terminated text outside printable ASCII by '?',
// for text from the file drawn in the bitmap font.
void ShowableText(char* text);

// Puts the inspector's modes back as they are at the start (off, no entity);
// the help text stays.
void ResetInspector();

// Switches the inspector's drawing modes, as keys X, E and K toggle them; the
// entity and the help stay.
void SetInspectorModes(int32_t pickOn, int32_t markersOn, int32_t outlinesOn);

// Characters an overlay line holds at the window's width.
int32_t OverlayColumns();

// Wraps a text into lines of at most `columns` characters, broken after the
// last blank that fits (or hard where a word is longer), blanks at the break
// dropped. Returns the lines stored, at most maxLines.
int32_t WrapOverlayText(const char* text, int32_t columns, WrappedLine* lines, int32_t maxLines);

// Draws a text wrapped at the window's width with its last line at row y and
// its first line highest. Returns the row above it.
int32_t DrawOverlayLines(const char* text, int32_t y);

// What the inspector adds to a drawn View: the visible leaves' boxes (main
// view, outlines on), the entity markers (labels in the main view) and the
// leak's line.
void DrawViewInspection(Episode* episode, View* view, bool mainView);

// A list drawn as DrawSurfaces draws it, then the edges of its primitives.
void DrawSurfacesOutlined(const int32_t* list, int32_t count, View* view);

// The inspector lines from row y upwards, the crosshair and the help panel,
// inside BeginOverlay. Returns the row above the lines.
int32_t DrawInspectorOverlay(Episode* episode, int32_t y);
