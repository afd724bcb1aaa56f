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

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The window's size in pixels: 640 x 480 unless the command line asks for
// another, then whatever the window is resized to.
extern int32_t windowWidth;
extern int32_t windowHeight;

extern int32_t infoLineOn;  // the information line on the overlay (key I)
extern int32_t freeFlight;  // free flight (key F, app/), shown by the information line

extern int32_t texturesOn;     // textured drawing (key T)
extern int32_t drawSubModels;  // sub-models drawn too (key H)
extern int32_t currentHull;    // hull being located and gathered; 0 is the world

// Clocks the drawing animates with; the frame loop (app/) advances them.
extern uint32_t totalSteps;  // frame steps of 16 ms since start, wrapping
extern double clockTotalMs;  // milliseconds since the main loop began
extern double fps;           // last frame-rate measurement

extern const char* vendorName;    // GL_VENDOR, read at scene set-up
extern const char* rendererName;  // GL_RENDERER, read at scene set-up

extern ViewStats viewStats[4];

// What the last gather and the last DrawSurfaces call did, for viewStats.
extern int32_t surfacesGathered;  // entries the last gather handed to DrawSurfaces
extern int32_t surfacesDrawn;     // distinct surfaces the last DrawSurfaces drew

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Creates the main view and the mirror view in currentEpisode->views,
// replacing any views made before. Returns 1, or 0 after "Out of memory!"
// (0 at once when there is no Episode).
int CreateViews();

// Frees the views of an Episode and empties its views list; accepts null.
void FreeViews(Episode* episode);

// Puts the toggles, the hull being drawn and what the last frame did back as
// they are when the program starts (the animation clocks belong to the frame
// clock's reset, in app/).
void ResetRenderState();

// Draws every View and the overlay, reads the picture into *capture when one
// is given, and swaps the buffers.
void RenderFrame(FramePixels* capture = nullptr);

// Reads the back buffer, the frame drawn and not yet shown, at the window's
// size: exactly the picture the next swap shows, whether or not the window is
// mapped and unobscured.
void ReadFramePixels(FramePixels* pixels);

// The window changed size: the main view fills it, the mirror keeps its
// corner, and windowWidth and windowHeight follow.
void ResizeViews(int32_t width, int32_t height);

// Formats the information line (eye, yaw, pitch, the main view's leaf and
// surfaces, the hull, walking or flight, lit or not) into out.
void FormatInfoLine(char* out, size_t size, const Player& p, const ViewStats& stats, int32_t hull,
                    int32_t flying, int32_t lit);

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
// a display list kept while the same text is drawn again.
void DrawBitmapText(const char* text);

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
