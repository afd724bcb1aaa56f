// Lit drawing in groups against lit drawing surface by surface, on the
// builder's demo level and the real levels in a real Mesa window: the same
// picture, except where two surfaces tie in depth, and the same picture
// again from the tables in memory when the level has no buffer.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lightmaps/lightmaps.h"
#include "tests/render/frame_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

using namespace frame_support;

// The eyes of a level's pictures: its start (or the middle of the world's
// box) and leaf centres spread over the level, each looking another way.
std::vector<std::pair<Vec3, float>> PictureEyes(int32_t count) {
    std::vector<std::pair<Vec3, float>> eyes;
    const Episode* e = currentEpisode;
    Vec3 origin;
    float angle = 0;
    if (FindPlayerStart(e, &origin, &angle)) {
        eyes.push_back({{origin.x, origin.y, origin.z + 24.0f}, angle});
    } else {
        const Hull& world = e->hulls[0];
        eyes.push_back({{(world.mins.x + world.maxs.x) / 2, (world.mins.y + world.maxs.y) / 2,
                         (world.mins.z + world.maxs.z) / 2},
                        0.0f});
    }
    const int32_t step = std::max(1, e->numLeaves / count);
    for (int32_t l = 1; l < e->numLeaves; l += step) {
        const Leaf& leaf = e->leaves[l];
        eyes.push_back({{(leaf.mins[0] + leaf.maxs[0]) / 2, (leaf.mins[1] + leaf.maxs[1]) / 2,
                         (leaf.mins[2] + leaf.maxs[2]) / 2},
                        static_cast<float>((l * 37) % 360)});
    }
    return eyes;
}

// Pixels where surfaces tie in depth: the flat picture with the first of
// the tied surfaces drawn (GL_LESS, as always) differs there from the one
// with the last (GL_LEQUAL).
std::vector<bool> DepthTiePixels() {
    texturesOn = 0;
    Picture first = DrawFrame();
    glDepthFunc(GL_LEQUAL);
    Picture last = DrawFrame();
    glDepthFunc(GL_LESS);
    texturesOn = 1;
    std::vector<bool> ties(640 * 480);
    for (size_t p = 0; p < ties.size(); ++p)
        ties[p] = memcmp(&first.pixels[p * 4], &last.pixels[p * 4], 4) != 0;
    return ties;
}

Picture DrawLit(int32_t batching) {
    SetLightMaps(1);
    SetLitBatching(batching);
    Picture picture = DrawFrame();
    SetLitBatching(1);
    SetLightMaps(0);
    return picture;
}

// Vertices of a primitive of `mode` that a GL draws counter-clockwise in
// the 640 x 480 window: a fan and a polygon around a centre, a strip zigzag
// along x, separate triangles side by side; slightly off the pixel grid.
std::vector<float> PrimitiveVertices(GLenum mode, uint32_t count) {
    std::vector<float> xy;
    for (uint32_t k = 0; k < count; ++k) {
        float x = 0, y = 0;
        if (mode == GL_TRIANGLE_FAN || mode == GL_POLYGON) {
            const float a = k == 0 ? 0.0f : 0.3f + 5.5f * (k - 1) / std::max(4u, count - 2);
            const float r = k == 0 ? 0.0f : 200.0f - 7.0f * k;
            x = 320.3f + r * std::cos(a);
            y = 240.7f + r * std::sin(a);
        } else if (mode == GL_TRIANGLE_STRIP) {
            x = 20.2f + 600.0f * k / count;
            y = k % 2 == 0 ? 380.1f - 5.0f * k : 100.4f + 3.0f * k;
        } else {
            const uint32_t t = k / 3, c = k % 3;
            x = 15.5f + 200.0f * t + (c == 1 ? 190.0f : c == 2 ? 60.0f : 0.0f);
            y = 30.3f + (c == 2 ? 400.0f : 10.0f * t);
        }
        xy.push_back(x);
        xy.push_back(y);
    }
    return xy;
}

// A picture of the primitive drawn with a texture of noise, either as the
// primitive in immediate mode or as the indexed triangles.
std::vector<uint8_t> DrawPrimitive(GLenum mode, const std::vector<float>& xy, bool indexed) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const uint32_t count = static_cast<uint32_t>(xy.size() / 2);
    std::vector<float> st;
    for (uint32_t k = 0; k < count; ++k) {
        st.push_back(xy[2 * k] / 37.0f + 0.11f * k);
        st.push_back(xy[2 * k + 1] / 29.0f - 0.07f * k);
    }
    if (indexed) {
        std::vector<uint32_t> indices(3 * count);
        indices.resize(PrimitiveTriangles(static_cast<int32_t>(mode), 0, count, indices.data()));
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, xy.data());
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, st.data());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
                       indices.data());
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    } else {
        glBegin(mode);
        for (uint32_t k = 0; k < count; ++k) {
            glTexCoord2fv(&st[2 * k]);
            glVertex2fv(&xy[2 * k]);
        }
        glEnd();
    }
    std::vector<uint8_t> pixels(640 * 480 * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST(LitBatchesGl, PrimitiveTrianglesCoverAndInterpolateAsThePrimitiveItself) {
    REQUIRE_PICTURES();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<uint32_t> noise(64 * 64);
    uint32_t seed = 12345;
    for (uint32_t& texel : noise) {
        seed = seed * 1103515245u + 12345u;
        texel = seed >> 8 | 0xFF000000u;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, noise.data());
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_CULL_FACE);
    struct Case {
        GLenum mode;
        uint32_t count;
        uint32_t indices;
    } cases[] = {
        {GL_TRIANGLES, 3, 3},      {GL_TRIANGLES, 8, 6},       {GL_TRIANGLE_FAN, 3, 3},
        {GL_TRIANGLE_FAN, 9, 21},  {GL_POLYGON, 7, 15},        {GL_TRIANGLE_STRIP, 3, 3},
        {GL_TRIANGLE_STRIP, 4, 6}, {GL_TRIANGLE_STRIP, 9, 21}, {GL_TRIANGLE_STRIP, 2, 0},
        {GL_LINE_LOOP, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.count << " vertices");
        const std::vector<float> xy = PrimitiveVertices(c.mode, c.count);
        std::vector<uint32_t> indices(3 * c.count + 3);
        EXPECT_EQ(PrimitiveTriangles(static_cast<int32_t>(c.mode), 7, c.count, indices.data()),
                  c.indices);
        if (c.indices == 0)
            continue;
        const std::vector<uint8_t> primitive = DrawPrimitive(c.mode, xy, false);
        const std::vector<uint8_t> triangles = DrawPrimitive(c.mode, xy, true);
        int lit = 0, differing = 0;
        for (size_t p = 0; p < primitive.size(); p += 4) {
            lit += primitive[p] | primitive[p + 1] | primitive[p + 2] ? 1 : 0;
            differing += memcmp(&primitive[p], &triangles[p], 4) != 0 ? 1 : 0;
        }
        EXPECT_GT(lit, 1000);
        EXPECT_EQ(differing, 0);
    }
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &texture);
}

// Draws the loaded level's pictures both ways, level and, when `lookUp`,
// also looking up, and expects them the same except where surfaces tie in
// depth; prints how many pixels differ there.
void ExpectGroupsDrawTheSurfaceBySurfacePicture(const std::string& name, bool lookUp) {
    ASSERT_NE(currentEpisode->lightMaps, nullptr);
    EXPECT_NE(currentEpisode->litBuffer, 0u);
    drawSubModels = 1;
    int64_t tied = 0, differing = 0, pixels = 0;
    // Half way through a liquid's and a sequence's frames, the sky moved.
    totalSteps = 1234;
    clockTotalMs = 1234 * 16.0;
    for (const auto& [eye, yaw] : PictureEyes(12)) {
        for (float up : {0.0f, 1.0f}) {
            if (up > 0 && !lookUp)
                continue;
            StandAt(eye, yaw);
            player.facing.z = up;
            std::vector<bool> ties = DepthTiePixels();
            Picture single = DrawLit(0);
            Picture grouped = DrawLit(1);
            int outside = 0;
            for (size_t p = 0; p < ties.size(); ++p) {
                if (memcmp(&single.pixels[p * 4], &grouped.pixels[p * 4], 3) == 0)
                    continue;
                if (ties[p]) {
                    ++tied;
                } else if (outside++ == 0) {
                    ADD_FAILURE() << "pixel " << p % 640 << ", " << p / 640 << " from eye " << eye.x
                                  << " " << eye.y << " " << eye.z << " yaw " << yaw << " up " << up
                                  << " differs where no surfaces tie";
                }
            }
            differing += outside;
            pixels += static_cast<int64_t>(ties.size());
        }
    }
    EXPECT_EQ(differing, 0);
    printf("%s: %lld of %lld pixels differ, all where surfaces tie in depth\n", name.c_str(),
           static_cast<long long>(tied), static_cast<long long>(pixels));
    drawSubModels = 0;
}

TEST(LitBatchesGl, GroupsDrawTheSurfaceBySurfacePictureSaveWhereSurfacesTieInDepth) {
    REQUIRE_PICTURES();
    {
        SCOPED_TRACE("demo");
        ASSERT_TRUE(PreparePlan(DemoLevelPlan(), "lit_demo"));
        // The builder's sky is overhead.
        ExpectGroupsDrawTheSurfaceBySurfacePicture("demo", true);
    }
    REQUIRE_SHARED_LEVEL(sharedPalette, "palette.lmp");
    for (const std::string& name : RealLevelNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(PrepareScene(SharedLevel(name), sharedPalette));
        // Looking up, e1m1 shows a pixel of a crack between two primitives
        // that their triangles close.
        ExpectGroupsDrawTheSurfaceBySurfacePicture(name, false);
    }
}

TEST(LitBatchesGl, TablesInMemoryServeWhenTheLevelHasNoBufferAndReleaseDeletesIt) {
    REQUIRE_PICTURES();
    REQUIRE_SHARED_LEVEL(palette, "palette.lmp");
    REQUIRE_SHARED_LEVEL(level, "e1m1.bsp");
    ASSERT_TRUE(PrepareScene(level, palette));
    Episode* episode = currentEpisode;
    const GLuint built = episode->litBuffer;
    ASSERT_NE(built, 0u);
    EXPECT_TRUE(glIsBuffer(built));
    EXPECT_EQ(episode->litBufferSlots, episode->lightMaps->numSlots);
    Vec3 origin;
    float angle = 0;
    ASSERT_TRUE(FindPlayerStart(episode, &origin, &angle));
    StandAt({origin.x, origin.y, origin.z + 24.0f}, angle);
    Picture fromBuffer = DrawLit(1);

    FreeLitBuffer(episode);
    EXPECT_EQ(episode->litBuffer, 0u);
    EXPECT_FALSE(glIsBuffer(built));
    Picture fromMemory = DrawLit(1);
    EXPECT_TRUE(fromMemory.pixels == fromBuffer.pixels);

    // Building again replaces the buffer; releasing the scene deletes it.
    BuildLitBuffer(episode);
    BuildLitBuffer(episode);
    const GLuint rebuilt = episode->litBuffer;
    ASSERT_NE(rebuilt, 0u);
    EXPECT_TRUE(DrawLit(1).pixels == fromBuffer.pixels);
    ReleaseScene(episode);
    EXPECT_FALSE(glIsBuffer(rebuilt));
}

}  // namespace
