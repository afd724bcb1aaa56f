// Surface drawing in a real Mesa context: hand-made surfaces and texture
// objects in pixel coordinates, drawn with DrawSurfaces and read back.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <vector>

#include "geometry/geometry.h"
#include "render/render.h"
#include "tests/support/episode_fixture.h"
#include "tests/support/test_support.h"

namespace {

typedef std::array<int, 4> Rgba;

// A 1 x 1 texture of one colour, filtered without mipmaps.
GLuint SolidTexture(Rgba colour) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    uint8_t texel[4] = {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]),
                        uint8_t(colour[3])};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
}

// A 128 x 128 texture whose texel (x, y) has channel `channel` = 2x and
// green or blue = 2y, with alpha `alpha`: every texel differs from the others.
GLuint StripeTexture(int channel, int alpha) {
    std::vector<uint8_t> texels(128 * 128 * 4);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            uint8_t* texel = &texels[(y * 128 + x) * 4];
            texel[0] = texel[1] = texel[2] = 0;
            texel[channel] = uint8_t(2 * x);
            texel[channel == 2 ? 1 : 2] = uint8_t(2 * y);
            texel[3] = uint8_t(alpha);
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
}

// Surfaces of pixel-aligned quads at z = 0 with their own texgens and miptex,
// drawn under a projection of one unit per pixel.
struct DrawLevel : FixtureEpisode {
    Player viewer{};
    View view{0, 0, 640, 480, &viewer, 0.0f, {1, 0, 0}};

    // Adds a miptex drawn with the given texture objects (frames or layers).
    int32_t AddMiptex(const char* name, const std::vector<GLuint>& objects) {
        MiptexInfo info{};
        snprintf(info.name, sizeof info.name, "%s", name);
        miptexInfo.push_back(info);
        texid.push_back(static_cast<int32_t>(texobj.size()));
        texobj.insert(texobj.end(), objects.begin(), objects.end());
        return static_cast<int32_t>(miptexInfo.size()) - 1;
    }

    // Adds a surface with no primitives; its span points far past the array.
    int32_t AddEmpty() { return AddSurface(0, 0, SurfacePrimitiveSpan{0xFFFFFFu, 0}); }

    // Adds a surface of one counter-clockwise quad over pixels x0..x1, y0..y1.
    int32_t AddQuad(int32_t m, int32_t flags, float x0, float y0, float x1, float y1) {
        uint32_t first = static_cast<uint32_t>(prims.size());
        PrimitiveSlot header{};
        header.mode = GL_TRIANGLE_FAN;
        header.vertexCount = 4;
        prims.push_back(header);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (const auto& corner : corners) {
            PrimitiveSlot vertex{};
            vertex.s = corner[0] / 64.0f;
            vertex.t = corner[1] / 64.0f;
            vertex.pos = {corner[0], corner[1], 0.0f};
            prims.push_back(vertex);
        }
        return AddSurface(m, flags, SurfacePrimitiveSpan{first, 1});
    }

    // Adds a surface of `count` fans, one pixel each, in rows of 40 from
    // (x0, y0) up.
    int32_t AddPixelGrid(int32_t m, uint32_t count, int x0, int y0) {
        uint32_t first = static_cast<uint32_t>(prims.size());
        for (uint32_t k = 0; k < count; ++k) {
            float x = float(x0 + int(k % 40)), y = float(y0 + int(k / 40));
            PrimitiveSlot header{};
            header.mode = GL_TRIANGLE_FAN;
            header.vertexCount = 4;
            prims.push_back(header);
            const float corners[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
            for (const auto& corner : corners) {
                PrimitiveSlot vertex{};
                vertex.pos = {corner[0], corner[1], 0.0f};
                prims.push_back(vertex);
            }
        }
        return AddSurface(m, 0, SurfacePrimitiveSpan{first, count});
    }

    int32_t AddSurface(int32_t m, int32_t flags, SurfacePrimitiveSpan span) {
        Texgen texgen{};
        texgen.miptex = m;
        texgen.flags = flags;
        texgens.push_back(texgen);
        Surface surface{};
        surface.texgen = static_cast<uint16_t>(texgens.size() - 1);
        surfaces.push_back(surface);
        surfacePrims.push_back(span);
        return static_cast<int32_t>(surfaces.size()) - 1;
    }

    ~DrawLevel() {
        if (!texobj.empty())
            glDeleteTextures(static_cast<GLsizei>(texobj.size()), texobj.data());
    }
};

// One unit per pixel over the window, black colour buffer, no depth test.
void BeginPixelDrawing() {
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ResetRenderState();
    // The animation clocks at the start (their reset belongs to the app).
    totalSteps = 0;
    clockTotalMs = 0;
}

Rgba PixelAt(int x, int y) {
    uint8_t texel[4];
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    return {texel[0], texel[1], texel[2], texel[3]};
}

std::vector<uint8_t> RegionPixels(int x, int y, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Pixels of an RGBA block whose channel is non-zero.
int CountChannel(const std::vector<uint8_t>& pixels, int channel) {
    int count = 0;
    for (size_t k = channel; k < pixels.size(); k += 4)
        count += pixels[k] != 0;
    return count;
}

// Samples that DrawSurfaces lets through: a surface drawn twice counts twice.
GLuint SamplesDrawn(const std::vector<int32_t>& list, View* view) {
    GLuint query = 0, samples = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    DrawSurfaces(list.data(), static_cast<int32_t>(list.size()), view);
    glEndQuery(GL_SAMPLES_PASSED);
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
    glDeleteQueries(1, &query);
    return samples;
}

//------------------------------------------------------------------------------
// Flat colours
//------------------------------------------------------------------------------

TEST(DrawSurfacesGl, FlatModeDrawsEverySurfaceInItsFormulaColour) {
    REQUIRE_GL_WINDOW();
    DrawLevel level;
    GLuint sky = SolidTexture({0, 0, 255, 255});
    int32_t water = level.AddMiptex("*water", {SolidTexture({0, 255, 0, 255})});
    int32_t skyMiptex = level.AddMiptex("sky1", {sky, sky});
    // Surfaces 0..256; 5, 200 and 256 are quads (a sky and a liquid among them).
    for (int32_t i = 0; i <= 256; ++i) {
        if (i == 5) {
            level.AddQuad(water, 1, 0, 0, 100, 100);
        } else if (i == 200) {
            level.AddQuad(skyMiptex, 1, 200, 0, 300, 100);
        } else if (i == 256) {
            level.AddQuad(water, 0, 400, 0, 500, 100);
        } else {
            level.AddEmpty();
        }
    }
    level.Attach();
    BeginPixelDrawing();
    texturesOn = 0;
    std::vector<int32_t> list;
    for (int32_t i = 256; i >= 0; --i)
        list.push_back(i);
    DrawSurfaces(list.data(), static_cast<int32_t>(list.size()), &level.view);
    EXPECT_EQ(PixelAt(50, 50), (Rgba{5, 25, 122, 255}));
    EXPECT_EQ(PixelAt(250, 50), (Rgba{200, 64, 183, 255}));
    EXPECT_EQ(PixelAt(450, 50), (Rgba{0, 0, 127, 255}));
    EXPECT_EQ(CurrentRenderState().surfacesDrawn, 257);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

//------------------------------------------------------------------------------
// Textured drawing
//------------------------------------------------------------------------------

TEST(DrawSurfacesGl, TexturedModeBindsEachMiptexAndItsLiquidFrame) {
    REQUIRE_GL_WINDOW();
    DrawLevel level;
    std::vector<GLuint> frames;
    for (int f = 0; f < 32; ++f)
        frames.push_back(SolidTexture({8 * f, 0, 255 - 8 * f, 255}));
    int32_t wall = level.AddMiptex("wall", {SolidTexture({200, 100, 50, 255})});
    int32_t liquid = level.AddMiptex("*lava", frames);
    GLuint skyBack = SolidTexture({1, 2, 3, 255});
    int32_t skyPlain = level.AddMiptex("sky4", {skyBack, SolidTexture({9, 9, 9, 255})});
    int32_t upperSky = level.AddMiptex("Sky2", {SolidTexture({40, 50, 60, 255})});
    level.AddQuad(wall, 0, 0, 0, 100, 100);        // 0
    level.AddQuad(liquid, 1, 100, 0, 200, 100);    // 1: animated
    level.AddQuad(skyPlain, 0, 300, 0, 400, 100);  // 2: "sky" with flags 0: plain
    level.AddQuad(liquid, 0, 200, 0, 300, 100);    // 3: same miptex, flags 0: still
    level.AddQuad(upperSky, 1, 400, 0, 500, 100);  // 4: upper-case S: plain
    level.AddQuad(wall, 0, 500, 0, 600, 100);      // 5: the wall again
    level.AddQuad(liquid, 1, 0, 200, 100, 300);    // 6: animated, but after 3 ...
    level.AddQuad(liquid, 0, 100, 200, 200, 300);  // 7: ... comes this still one
    level.Attach();
    const std::vector<int32_t> list = {7, 6, 5, 4, 3, 2, 1, 0};

    struct Case {
        uint32_t steps;
        int frame;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {7, 0}, {8, 1}, {15, 1}, {100, 12}, {256, 0}}) {
        BeginPixelDrawing();
        totalSteps = c.steps;
        DrawSurfaces(list.data(), static_cast<int32_t>(list.size()), &level.view);
        EXPECT_EQ(PixelAt(150, 50), (Rgba{8 * c.frame, 0, 255 - 8 * c.frame, 255}))
            << "totalSteps " << c.steps;
        EXPECT_EQ(PixelAt(250, 50), (Rgba{0, 0, 255, 255})) << "totalSteps " << c.steps;
        // The texture is chosen at a change of miptex only: 6 keeps 7's frame.
        EXPECT_EQ(PixelAt(50, 250), (Rgba{0, 0, 255, 255})) << "totalSteps " << c.steps;
    }
    EXPECT_EQ(PixelAt(50, 50), (Rgba{200, 100, 50, 255}));
    EXPECT_EQ(PixelAt(350, 50), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(PixelAt(450, 50), (Rgba{40, 50, 60, 255}));
    EXPECT_EQ(PixelAt(550, 50), (Rgba{200, 100, 50, 255}));
    EXPECT_EQ(CurrentRenderState().surfacesDrawn, 8);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(DrawSurfacesGl, RepeatedEntriesAreDrawnOnceInEveryPass) {
    REQUIRE_GL_WINDOW();
    DrawLevel level;
    int32_t wall = level.AddMiptex("wall", {SolidTexture({200, 100, 50, 255})});
    int32_t sky = level.AddMiptex(
        "sky1", {SolidTexture({0, 0, 200, 255}), SolidTexture({255, 255, 255, 255})});
    level.AddQuad(wall, 0, 0, 0, 100, 100);
    level.AddQuad(sky, 1, 100, 0, 200, 100);
    level.Attach();
    for (int32_t textured : {0, 1}) {
        BeginPixelDrawing();
        texturesOn = textured;
        GLuint once = SamplesDrawn({1, 0}, &level.view);
        BeginPixelDrawing();
        texturesOn = textured;
        GLuint repeated = SamplesDrawn({1, 1, 1, 0, 0}, &level.view);
        EXPECT_GT(once, 0u) << "texturesOn " << textured;
        EXPECT_EQ(repeated, once) << "texturesOn " << textured;
        EXPECT_EQ(CurrentRenderState().surfacesDrawn, 2) << "texturesOn " << textured;
    }
}

TEST(DrawSurfacesGl, EveryPrimitiveOfALongSpanIsDrawn) {
    REQUIRE_GL_WINDOW();
    for (uint32_t primitives : {255u, 256u, 1000u}) {
        DrawLevel level;
        int32_t wall = level.AddMiptex("wall", {SolidTexture({200, 100, 50, 255})});
        level.AddPixelGrid(wall, primitives, 10, 10);
        level.Attach();
        for (int32_t textured : {0, 1}) {
            BeginPixelDrawing();
            texturesOn = textured;
            EXPECT_EQ(SamplesDrawn({0}, &level.view), primitives)
                << primitives << " primitives, texturesOn " << textured;
        }
    }
}

TEST(DrawSurfacesGl, OnlyTheLastSkyMetIsDrawnAndAfterTheRest) {
    REQUIRE_GL_WINDOW();
    DrawLevel level;
    GLuint clear = SolidTexture({0, 0, 0, 0});
    int32_t skyA = level.AddMiptex("skyA", {SolidTexture({0, 0, 200, 255}), clear});
    int32_t skyB = level.AddMiptex("skyB", {SolidTexture({0, 200, 0, 255}), clear});
    int32_t wall = level.AddMiptex("wall", {SolidTexture({200, 100, 50, 255})});
    level.AddQuad(skyA, 1, 0, 0, 100, 100);    // 0
    level.AddQuad(skyB, 1, 100, 0, 200, 100);  // 1
    level.AddQuad(wall, 0, 50, 50, 150, 150);  // 2: overlaps both skies
    level.Attach();
    BeginPixelDrawing();
    const std::vector<int32_t> list = {2, 1, 0};
    DrawSurfaces(list.data(), 3, &level.view);
    // skyA is met last at a texture change: drawn, over the wall; skyB never.
    EXPECT_EQ(PixelAt(25, 25), (Rgba{0, 0, 200, 255}));
    EXPECT_EQ(PixelAt(75, 75), (Rgba{0, 0, 200, 255}));
    EXPECT_EQ(PixelAt(175, 25), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(125, 75), (Rgba{200, 100, 50, 255}));
    EXPECT_EQ(CurrentRenderState().surfacesDrawn, 2);
}

// The sky surface seen from below its middle; both layers 128 x 128 with
// every texel different.
struct SkyScene {
    DrawLevel level;
    explicit SkyScene(int foregroundAlpha) {
        int32_t sky =
            level.AddMiptex("sky1", {StripeTexture(0, 255), StripeTexture(2, foregroundAlpha)});
        level.AddQuad(sky, 1, 100, 100, 300, 300);
        level.viewer.eyePos = {200, 200, -100};
        level.Attach();
    }
    std::vector<uint8_t> DrawAt(double clockMs) {
        BeginPixelDrawing();
        glEnable(GL_DEPTH_TEST);
        clockTotalMs = clockMs;
        const int32_t list[] = {0};
        DrawSurfaces(list, 1, &level.view);
        glDisable(GL_DEPTH_TEST);
        return RegionPixels(120, 120, 160, 160);
    }
};

// Share of the pixels of `later` whose stripe channels (texel x in sChannel,
// texel y in tChannel, 2 per texel) are those of `start` moved on by `texels`
// texels along both axes.
double ShareScrolledBy(const std::vector<uint8_t>& start, const std::vector<uint8_t>& later,
                       int sChannel, int tChannel, int texels) {
    size_t matching = 0;
    for (size_t k = 0; k < start.size(); k += 4)
        matching += later[k + sChannel] == uint8_t(start[k + sChannel] + 2 * texels) &&
                    later[k + tChannel] == uint8_t(start[k + tChannel] + 2 * texels);
    return double(matching) / double(start.size() / 4);
}

// The background scrolls 8 texels a second and the foreground 16, both along
// s and t. The sample times tell either rate from its multiples: after 0.5 s
// the layers have moved 4 and 8 texels, after 4 s 32 and 64 (a doubled
// foreground would be back at 0), after 12 s 96 and 64 (a tripled background
// would be at 32).
TEST(DrawSurfacesGl, SkyLayersScrollAtEightAndSixteenTexelsASecond) {
    REQUIRE_GL_WINDOW();
    struct Layer {
        const char* name;
        int foregroundAlpha;  // 0: cut by the alpha test; 255: covers the background
        int sChannel, tChannel, hiddenChannel;
        double texelsPerSecond;
    } layers[] = {{"background", 0, 0, 2, 1, 8}, {"foreground", 255, 2, 1, 0, 16}};
    for (const Layer& layer : layers) {
        SCOPED_TRACE(layer.name);
        SkyScene scene(layer.foregroundAlpha);
        std::vector<uint8_t> start = scene.DrawAt(0);
        EXPECT_EQ(CountChannel(start, layer.hiddenChannel), 0) << "the other layer shows";
        EXPECT_GT(CountChannel(start, layer.sChannel), 1000);
        EXPECT_GT(CountChannel(start, layer.tChannel), 1000);
        for (double ms : {500.0, 4000.0, 12000.0, 16000.0}) {
            SCOPED_TRACE(ms);
            int texels = int(layer.texelsPerSecond * ms / 1000) % 128;
            std::vector<uint8_t> later = scene.DrawAt(ms);
            // Texel edges may fall on either side of a pixel centre after the
            // move; nearly every pixel must match.
            EXPECT_GT(ShareScrolledBy(start, later, layer.sChannel, layer.tChannel, texels), 0.97);
            if (texels != 0) {
                EXPECT_LT(ShareScrolledBy(start, later, layer.sChannel, layer.tChannel, 0), 0.1);
            }
        }
    }
}

//------------------------------------------------------------------------------
// OpenGL state left behind
//------------------------------------------------------------------------------

TEST(DrawSurfacesGl, LeavesTheStateItPromises) {
    REQUIRE_GL_WINDOW();
    DrawLevel level;
    int32_t wall = level.AddMiptex("wall", {SolidTexture({200, 100, 50, 255})});
    int32_t sky = level.AddMiptex(
        "sky1", {SolidTexture({0, 0, 200, 255}), SolidTexture({255, 255, 255, 128})});
    level.AddQuad(wall, 0, 0, 0, 100, 100);
    level.AddQuad(sky, 1, 100, 0, 200, 100);
    level.Attach();
    struct Case {
        const char* what;
        int32_t textured;
        std::vector<int32_t> list;
    };
    const std::vector<Case> cases = {{"textured, empty list", 1, {}},
                                     {"textured, no sky", 1, {0}},
                                     {"textured with sky", 1, {1, 0}},
                                     {"flat", 0, {1, 0}},
                                     {"flat, empty list", 0, {}}};
    for (const Case& c : cases) {
        BeginPixelDrawing();
        glShadeModel(GL_SMOOTH);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        texturesOn = c.textured;
        DrawSurfaces(c.list.data(), static_cast<int32_t>(c.list.size()), &level.view);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << c.what;
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.what;
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST)) << c.what;
        GLboolean depthMask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        EXPECT_TRUE(depthMask) << c.what;
        GLint depthFunc = 0, shadeModel = 0, envMode = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        glGetIntegerv(GL_SHADE_MODEL, &shadeModel);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        EXPECT_EQ(depthFunc, GL_LESS) << c.what;
        if (c.textured) {
            EXPECT_EQ(shadeModel, GL_FLAT) << c.what;
            EXPECT_EQ(envMode, GL_REPLACE) << c.what;
            GLfloat colour[4];
            glGetFloatv(GL_CURRENT_COLOR, colour);
            EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 4.0f) << c.what;
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    }
}

}  // namespace
