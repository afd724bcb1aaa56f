// Helpers of the frame suites: levels prepared the way startup does it, the
// Player placed by hand, and whole frames drawn over a sentinel colour and
// read back.
#pragma once

#include <GL/freeglut.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "level/level.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace frame_support {

typedef std::array<int, 4> Rgba;

// Pixels that no surface covered keep this colour: the colour buffer is never
// cleared by the viewer.
inline const Rgba sentinel = {255, 0, 255, 255};

// The mirror's rectangle in window pixels.
constexpr int mirrorLeft = 10, mirrorBottom = 342, mirrorSize = 128;

// A whole 640 x 480 picture read back after a frame.
struct Picture {
    std::vector<uint8_t> pixels;
    Rgba At(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * 640 + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    bool InMirror(int x, int y) const {
        return x >= mirrorLeft && x < mirrorLeft + mirrorSize && y >= mirrorBottom &&
               y < mirrorBottom + mirrorSize;
    }
    // Pixels of the rectangle x0..x1-1, y0..y1-1 for which keep(x, y) holds
    // and whose colour is `colour`.
    int Count(int x0, int y0, int x1, int y1, const Rgba& colour,
              std::function<bool(int, int)> keep = nullptr) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if ((!keep || keep(x, y)) && At(x, y) == colour)
                    ++count;
            }
        }
        return count;
    }
    std::vector<uint8_t> Region(int x0, int y0, int x1, int y1) const {
        std::vector<uint8_t> out;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = &pixels[(static_cast<size_t>(y) * 640 + x0) * 4];
            out.insert(out.end(), row, row + (x1 - x0) * 4);
        }
        return out;
    }
};

inline Rgba FlatRgba(int32_t surface) {
    uint8_t rgba[4];
    FlatColour(surface, rgba);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// Loads a level and prepares it as startup does: palette, level, scene, views.
inline bool PrepareScene(const std::string& levelFile, const std::string& paletteFile) {
    bool ready = false;
    CaptureOutput([&] { ready = LoadScene(levelFile, paletteFile); });
    ResetRenderState();
    ResetFrameClock();
    // A rate with digits after the point, for the overlay's figure.
    fps = 61.5;
    return ready;
}

// Writes a plan and the builder's palette to temporary files and prepares them.
inline bool PreparePlan(const LevelPlan& plan, const std::string& name) {
    std::string error;
    std::string level = TempPath(name + ".bsp");
    std::string palette = TempPath("palette.lmp");
    if (!WriteLevelFile(level, plan, &error) || !WritePaletteFile(palette, &error)) {
        ADD_FAILURE() << "cannot write " << name << ": " << error;
        return false;
    }
    return PrepareScene(level, palette);
}

// Puts the Player's eye at a point, body 24 below, looking level along yaw.
inline void StandAt(Vec3 eye, float yaw) {
    player.eyePos = eye;
    player.bodyPos = {eye.x, eye.y, eye.z - player.eyeHeight};
    player.yaw = yaw;
    player.pitch = 0;
    const float radians = yaw * static_cast<float>(degreesToRadians);
    player.facing = {std::cos(radians), std::sin(radians), 0.0f};
}

// Clears the window to the sentinel, draws one frame and reads it back. The
// frame ends with a swap; the back buffer keeps its picture on Mesa's
// software rasterisers, which FrameShowsInBackBuffer checks first.
inline Picture DrawFrame(std::string* printed = nullptr) {
    glClearColor(sentinel[0] / 255.0f, 0, sentinel[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    while (glGetError() != GL_NO_ERROR) {
    }
    std::string output = CaptureOutput([] { RenderFrame(0); });
    if (printed != nullptr)
        *printed = output;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    Picture picture;
    picture.pixels.resize(640 * 480 * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    return picture;
}

inline bool FrameShowsInBackBuffer() {
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
    uint8_t texel[4] = {0, 0, 0, 0};
    glReadBuffer(GL_BACK);
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    return texel[0] == 0 && texel[1] == 255 && texel[2] == 0;
}

#define REQUIRE_PICTURES()                                                       \
    do {                                                                         \
        REQUIRE_GL_WINDOW();                                                     \
        if (!frame_support::FrameShowsInBackBuffer())                            \
            GTEST_SKIP() << "this GL does not keep the back buffer over a swap"; \
    } while (0)

// Surfaces of the loaded level lying on the axis plane `axis` = dist.
inline std::set<int32_t> SurfacesOnPlane(int axis, float dist) {
    std::set<int32_t> found;
    const Episode* episode = currentEpisode;
    for (int32_t i = 0; i < episode->numSurfaces; ++i) {
        const Plane& plane = episode->planes[episode->surfaces[i].plane];
        const float n[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
        if (std::fabs(std::fabs(n[axis]) - 1.0f) < 1e-4f &&
            std::fabs(std::fabs(plane.dist) - dist) < 0.01f) {
            found.insert(i);
        }
    }
    return found;
}

// True when the colour is the flat colour of one of the surfaces.
inline bool IsFlatColourOf(const Rgba& colour, const std::set<int32_t>& surfaces) {
    for (int32_t i : surfaces) {
        if (FlatRgba(i) == colour)
            return true;
    }
    return false;
}

}  // namespace frame_support
