// Frame rendering: the colour clear, every View in turn (projection, depth
// clear, camera, the world's visible surfaces and optionally the sub-models),
// then the overlay text and the buffer swap.
//
// The colour buffer is cleared once per frame, so a pixel no surface covers
// (outside the level, through a gap) shows black instead of an earlier frame,
// and the overlay text is not written over itself. The clear uses the current
// clear colour, which the viewer leaves at black. The depth clear covers the
// whole window, which lets the mirror, drawn after the main view, paint over
// it.
#include <GL/glut.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lightmaps/lightmaps.h"
#include "render/render_state.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

constexpr double nearPlane = 1.0;
constexpr double farPlane = 5000.0;

// Overlay text is formatted into this many characters; longer text is cut.
constexpr int overlayTextSize = 1024;

// Window rows of the overlay lines' first characters: the information line
// stands above the two lines that are always shown.
constexpr int32_t rendererLineY = 5;
constexpr int32_t rateLineY = 20;
constexpr int32_t infoLineY = 35;
constexpr int32_t levelLineY = 50;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// A liquid's tint over a view whose eye is in it, about a third strong.
struct LiquidTint {
    int32_t contents;
    uint8_t rgba[4];
};
constexpr LiquidTint liquidTints[] = {
    {contentsWater, {72, 96, 120, 85}},  // blue-grey
    {contentsSlime, {40, 128, 24, 85}},  // green
    {contentsLava, {224, 72, 16, 85}},   // orange-red
};

// Lit drawing tints a view whose eye lies in a water, slime or lava leaf
// with a translucent quad over the whole view, after its surfaces.
void DrawLiquidTint(const Episode* episode, const ViewStats& stats) {
    if (texturesOn == 0 || lightMapsOn == 0 || episode->lightMaps == nullptr || stats.leaf < 0 ||
        stats.leaf >= episode->numLeaves)
        return;
    const int32_t contents = episode->leaves[stats.leaf].contents;
    for (const LiquidTint& tint : liquidTints) {
        if (tint.contents != contents)
            continue;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_TEXTURE_2D);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        glColor4ub(tint.rgba[0], tint.rgba[1], tint.rgba[2], tint.rgba[3]);
        glRectf(-1.0f, -1.0f, 1.0f, 1.0f);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glColor4ub(255, 255, 255, 255);
        return;
    }
}

// Draws one View: projection, depth clear, camera, the world's visible
// surfaces and, when switched on, every sub-model; the inspector's drawing in
// the view; in lit drawing, the tint of a liquid the eye is in.
void DrawView(Episode* episode, View* view, ViewStats* stats, bool mainView) {
    AimView(view);
    SetProjection(view->left, view->bottom, view->width, view->height);
    glClear(GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const Vec3& eye = view->player->eyePos;
    gluLookAt(eye.x, eye.y, eye.z, eye.x + view->direction.x, eye.y + view->direction.y,
              eye.z + view->direction.z, 0.0, 0.0, 1.0);
    GatherViewSurfaces(episode, view, stats,
                       inspector.outlinesOn ? DrawSurfacesOutlined : DrawSurfaces);
    if (stats->leaf >= 0)
        DrawViewInspection(episode, view, mainView);
    DrawLiquidTint(episode, *stats);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Rewrites a View's direction: unit length across, the Player's vertical
// facing as z, so the tilt never passes 45 degrees.
void AimView(View* view) {
    double heading = (view->player->yaw + view->yawOffset) * degreesToRadians;
    view->direction.x = static_cast<float>(std::cos(heading));
    view->direction.y = static_cast<float>(std::sin(heading));
    view->direction.z = view->player->facing.z;
}

// The longer side spans -1..1 at the near plane (90 degrees); the shorter
// side gets the ratio of the sides.
void FrustumExtents(int32_t width, int32_t height, double* halfWidth, double* halfHeight) {
    *halfWidth = 1.0;
    *halfHeight = 1.0;
    if (width <= 0 || height <= 0)
        return;
    if (width > height) {
        *halfHeight = static_cast<double>(height) / width;
    } else {
        *halfWidth = static_cast<double>(width) / height;
    }
}

// Sets the viewport and loads the perspective projection for it.
void SetProjection(int32_t left, int32_t bottom, int32_t width, int32_t height) {
    glViewport(left, bottom, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    double halfWidth, halfHeight;
    FrustumExtents(width, height, &halfWidth, &halfHeight);
    glFrustum(-halfWidth, halfWidth, -halfHeight, halfHeight, nearPlane, farPlane);
}

// Saves both matrices and sets pixel units over the whole window. Texturing
// is switched off, as every DrawSurfaces call leaves it, so the text stays
// white in a frame where no View was drawn.
void BeginOverlay() {
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, windowWidth, 0, windowHeight);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

// Restores the matrices BeginOverlay saved; leaves GL_PROJECTION selected.
void EndOverlay() {
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

// Draws printf-formatted white text in the 8-by-13 bitmap font with its first
// character at window pixel (x, y).
void DrawOverlayText(int32_t x, int32_t y, const char* format, ...) {
    char text[overlayTextSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    glColor3f(1.0f, 1.0f, 1.0f);
    glRasterPos2f(static_cast<float>(x), static_cast<float>(y));
    DrawBitmapText(text);
}

// The information line: where the eye is and looks, what the main view drew,
// the hull the Player moves through, whether it walks or flies, and whether
// the level's light is drawn, at which brightness factor.
void FormatInfoLine(char* out, size_t size, const Player& p, const ViewStats& stats, int32_t hull,
                    int32_t flying, int32_t lit, float brightness) {
    // Whole units and degrees, so the usual line fits a 640-pixel window in
    // the 8-pixel font; adding 0 turns a rounded -0 into 0.
    auto whole = [](float value) { return std::round(static_cast<double>(value)) + 0.0; };
    snprintf(
        out, size,
        "eye %.0f %.0f %.0f yaw %.0f pitch %.0f leaf %d surf %d/%d hull %d %s light %s x%.3g",
        whole(p.eyePos.x), whole(p.eyePos.y), whole(p.eyePos.z), whole(p.yaw), whole(p.pitch),
        stats.leaf, stats.gathered, stats.drawn, hull, flying ? "fly" : "walk", lit ? "on" : "off",
        static_cast<double>(brightness));
}

void ReadFramePixels(FramePixels* pixels) {
    // The window may have been resized since the buffer was sized.
    pixels->width = windowWidth;
    pixels->height = windowHeight;
    pixels->rgba.resize(static_cast<size_t>(windowWidth) * windowHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, windowWidth, windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels->rgba.data());
}

// Draws every View of the views list, the overlay, and swaps the buffers.
void RenderFrame(int32_t flying, FramePixels* capture) {
    Episode* episode = currentEpisode;
    ViewStats* viewStats = renderState.viewStats;
    for (int k = 0; k < 4; ++k)
        viewStats[k] = {-1, 0, 0};
    glClear(GL_COLOR_BUFFER_BIT);
    if (episode != nullptr) {
        // The list ends at the first null slot; the last slot is always null.
        for (int k = 0; k < 4 && episode->views[k] != nullptr; ++k) {
            View* view = episode->views[k];
            if (view->player == nullptr)
                continue;
            DrawView(episode, view, &viewStats[k], k == 0);
        }
    }
    SetProjection(0, 0, windowWidth, windowHeight);
    BeginOverlay();
    BeginTextBatch();
    DrawOverlayText(10, rendererLineY, "Running on %s OpenGL by %s",
                    rendererName ? rendererName : "", vendorName ? vendorName : "");
    DrawOverlayText(10, rateLineY, "%s   fps: %4.2f", titleText, fps);
    int32_t lineY = infoLineY;
    if (renderState.infoLineOn) {
        char line[320];
        FormatInfoLine(line, sizeof line, player, viewStats[0], collisionHull, flying,
                       lightMapsOn, lightBrightness);
        if (inspector.outlinesOn) {
            size_t used = strlen(line);
            if (inspector.leavesDrawn >= 0)
                snprintf(line + used, sizeof line - used, " leaves %d", inspector.leavesDrawn);
            else
                snprintf(line + used, sizeof line - used, " leaves all");
        }
        lineY = DrawOverlayLines(line, lineY);
        if (infoLevelText != nullptr)
            lineY = DrawOverlayLines(infoLevelText, lineY);
    }
    EndTextBatch();
    DrawInspectorOverlay(episode, lineY);
    EndOverlay();
    if (capture != nullptr)
        ReadFramePixels(capture);
    glutSwapBuffers();
}
