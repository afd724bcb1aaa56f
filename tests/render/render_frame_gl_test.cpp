// Whole frames of fixture levels built with the level builder, in a real Mesa
// window: both views, flat and textured, liquids, sky, sub-models, overlay.
#include "tests/render/frame_support.h"
#include "textures/textures.h"
#include "tools/mklevel/mklevel.h"

namespace {

using namespace frame_support;

//------------------------------------------------------------------------------
// The fixture: one long room, walls of a different texture in each half, a
// water floor and a sky ceiling. The eye stands in the middle looking along
// +x, so the main view faces the wall at x = 1024 and the mirror the wall at
// x = 0.
//------------------------------------------------------------------------------

LevelPlan LongRoomPlan() {
    LevelPlan plan;
    PlanBox back;
    back.mins[0] = 0, back.mins[1] = 0, back.mins[2] = 0;
    back.maxs[0] = 512, back.maxs[1] = 512, back.maxs[2] = 256;
    back.floor = TEX_WATER;
    back.ceiling = TEX_SKY;
    back.walls = TEX_WALL;
    PlanBox front = back;
    front.mins[0] = 512;
    front.maxs[0] = 1024;
    front.walls = TEX_TRUECOLOUR;
    plan.boxes = {back, front};
    plan.start[0] = 512, plan.start[1] = 256, plan.start[2] = 24;
    return plan;
}

std::set<int32_t> Union(std::set<int32_t> a, const std::set<int32_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

const Vec3 longRoomEye = {512, 256, 128};

// A block straight ahead of the eye, drawn only as a sub-model.
LevelPlan LongRoomWithBlockPlan() {
    LevelPlan plan = LongRoomPlan();
    PlanBlock block;
    block.mins[0] = 800, block.mins[1] = 200, block.mins[2] = 80;
    block.maxs[0] = 840, block.maxs[1] = 312, block.maxs[2] = 176;
    plan.blocks = {block};
    return plan;
}

TEST(RenderFrameGl, FlatColoursShowTheWallsAheadAndTheWallBehindInTheMirror) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room"));
    StandAt(longRoomEye, 0.0f);
    texturesOn = 0;
    Picture picture = DrawFrame();

    const std::set<int32_t> ahead = SurfacesOnPlane(0, 1024);
    const std::set<int32_t> behind = SurfacesOnPlane(0, 0);
    ASSERT_FALSE(ahead.empty());
    ASSERT_FALSE(behind.empty());
    EXPECT_TRUE(IsFlatColourOf(picture.At(320, 240), ahead));
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft + 64, mirrorBottom + 64), behind));
    // The mirror's edges: level with the eye its outermost columns see the
    // side walls, its lowest row the floor; the main view around it sees the
    // ceiling and the side walls above the eye.
    const std::set<int32_t> sides = Union(SurfacesOnPlane(1, 0), SurfacesOnPlane(1, 512));
    const std::set<int32_t> floor = SurfacesOnPlane(2, 0);
    const std::set<int32_t> ceiling = SurfacesOnPlane(2, 256);
    const int middle = mirrorBottom + 64;
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft, middle), sides));
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft + 127, middle), sides));
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft + 64, mirrorBottom), floor));
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft - 1, middle), ceiling));
    EXPECT_TRUE(IsFlatColourOf(picture.At(mirrorLeft + 128, middle), ceiling));
    EXPECT_TRUE(
        IsFlatColourOf(picture.At(mirrorLeft + 64, mirrorBottom - 1), Union(ceiling, sides)));

    // Every pixel of the picture is one of the level's flat colours or the
    // overlay's white: nothing is left undrawn.
    std::set<int32_t> all;
    for (int32_t i = 0; i < currentEpisode->numSurfaces; ++i)
        all.insert(i);
    std::set<Rgba> seen;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x)
            seen.insert(picture.At(x, y));
    }
    for (const Rgba& colour : seen) {
        EXPECT_TRUE((colour == Rgba{255, 255, 255, 255}) || IsFlatColourOf(colour, all))
            << colour[0] << " " << colour[1] << " " << colour[2] << " " << colour[3];
    }
    EXPECT_GE(CurrentRenderState().viewStats[0].leaf, 0);
    EXPECT_GT(CurrentRenderState().viewStats[0].gathered, 0);
    EXPECT_GT(CurrentRenderState().viewStats[1].drawn, 0);
    EXPECT_EQ(CurrentRenderState().viewStats[2].leaf, -1);
}

TEST(RenderFrameGl, TexturedFrameCoversBothViews) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room"));
    StandAt(longRoomEye, 0.0f);
    Picture textured = DrawFrame();
    EXPECT_EQ(textured.Count(0, 0, 640, 480, sentinel), 0);
    texturesOn = 0;
    Picture flat = DrawFrame();
    // Textured walls are not painted in their flat colours.
    EXPECT_NE(textured.At(320, 240), flat.At(320, 240));
    EXPECT_NE(textured.At(mirrorLeft + 64, mirrorBottom + 64),
              flat.At(mirrorLeft + 64, mirrorBottom + 64));
    // The two halves carry different wall textures: ahead is not behind.
    EXPECT_NE(
        textured.Region(300, 220, 340, 260),
        textured.Region(mirrorLeft + 44, mirrorBottom + 44, mirrorLeft + 84, mirrorBottom + 84));
}

TEST(RenderFrameGl, OverlayPrintsTwoWhiteLines) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room"));
    StandAt(longRoomEye, 0.0f);
    texturesOn = 0;  // no flat colour is white
    Picture picture = DrawFrame();
    const Rgba white = {255, 255, 255, 255};
    const int firstWidth = static_cast<int>(
        8 * (strlen("Running on  OpenGL by ") + strlen(rendererName) + strlen(vendorName)));
    const int secondWidth = 8 * static_cast<int>(strlen("Vell 0.5   fps: 61.50"));
    // The 8-by-13 font: each line lies within 13 rows from its raster
    // position, going right from x = 10 by 8 pixels per character.
    EXPECT_GT(picture.Count(10, 2, 10 + firstWidth, 18, white), 50);
    EXPECT_GT(picture.Count(10, 17, 10 + secondWidth, 33, white), 50);
    EXPECT_EQ(picture.Count(0, 0, 10, 480, white), 0);
    EXPECT_EQ(picture.Count(10 + secondWidth, 17, 640, 40, white), 0);
    EXPECT_EQ(picture.Count(0, 40, 640, 480, white), 0);
    // The last character of the second line is the 0 of "61.50".
    EXPECT_GT(picture.Count(10 + secondWidth - 8, 17, 10 + secondWidth, 33, white), 0);
}

TEST(RenderFrameGl, LiquidChangesEveryEightSteps) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room"));
    StandAt(longRoomEye, 0.0f);
    // The water floor fills the bottom of the main view.
    auto floor = [](const Picture& p) { return p.Region(200, 40, 440, 80); };
    totalSteps = 0;
    std::vector<uint8_t> frame0 = floor(DrawFrame());
    totalSteps = 7;
    EXPECT_EQ(floor(DrawFrame()), frame0);
    totalSteps = 8;
    EXPECT_NE(floor(DrawFrame()), frame0);
    totalSteps = 256;
    EXPECT_EQ(floor(DrawFrame()), frame0);
}

TEST(RenderFrameGl, SkyLayersScrollWithTheClock) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room"));
    StandAt(longRoomEye, 0.0f);
    // The sky ceiling fills the top of the main view right of the mirror.
    auto sky = [](const Picture& p) { return p.Region(300, 440, 600, 478); };
    clockTotalMs = 0;
    Picture start = DrawFrame();
    EXPECT_EQ(start.Count(300, 440, 600, 478, sentinel), 0);
    clockTotalMs = 1000;
    EXPECT_NE(sky(DrawFrame()), sky(start));
    // At 8 s the foreground has gone round once, the background only half.
    clockTotalMs = 8000;
    EXPECT_NE(sky(DrawFrame()), sky(start));
    // At 16 s both layers are back where they started.
    clockTotalMs = 16000;
    EXPECT_EQ(sky(DrawFrame()), sky(start));
}

TEST(RenderFrameGl, SubModelsAreDrawnOnlyWhenSwitchedOn) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomWithBlockPlan(), "long_room_block"));
    ASSERT_GE(currentEpisode->numHulls, 2);
    StandAt(longRoomEye, 0.0f);
    texturesOn = 0;
    const Hull& block = currentEpisode->hulls[1];
    std::set<int32_t> blockSurfaces;
    for (int32_t k = 0; k < block.numSurfaces; ++k)
        blockSurfaces.insert(block.firstSurface + k);
    ASSERT_FALSE(blockSurfaces.empty());

    EXPECT_FALSE(IsFlatColourOf(DrawFrame().At(320, 240), blockSurfaces));
    drawSubModels = 1;
    EXPECT_TRUE(IsFlatColourOf(DrawFrame().At(320, 240), blockSurfaces));
    EXPECT_EQ(currentHull, 0);
    drawSubModels = 0;
}

TEST(RenderFrameGl, NoLeafLeavesTheViewsUndrawnButNotTheOverlay) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomWithBlockPlan(), "long_room_block"));
    StandAt(longRoomEye, 0.0f);
    drawSubModels = 1;
    int32_t& root = currentEpisode->hulls[0].headNode[0];
    const int32_t goodRoot = root;
    root = currentEpisode->numNodes;
    std::string printed, printedNext;
    Picture picture = DrawFrame(&printed);
    DrawFrame(&printedNext);
    root = goodRoot;
    drawSubModels = 0;
    // After the loading dots the first message starts on a line of its own.
    // Both views meet the bad root on every frame; the line comes once.
    EXPECT_EQ(printed, std::string(verbose ? "" : "\n") + "hull[0] root node out of range!");
    EXPECT_EQ(printedNext, "");
    // Neither the world nor the block: only the overlay text covers the sentinel.
    EXPECT_EQ(picture.Count(0, 40, 640, 480, sentinel), 640 * 440);
    EXPECT_GT(picture.Count(10, 2, 200, 33, Rgba{255, 255, 255, 255}), 50);
    EXPECT_EQ(CurrentRenderState().viewStats[0].leaf, -1);
    EXPECT_EQ(CurrentRenderState().viewStats[1].leaf, -1);
    EXPECT_EQ(currentHull, 0);
}

//------------------------------------------------------------------------------
// The demo level from the Player's fixed start
//------------------------------------------------------------------------------

TEST(RenderFrameGl, DemoLevelStartShowsTheRoomAheadAndBehindWithoutGaps) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(DemoLevelPlan(), "demo"));
    // InitScene has put the Player at its fixed start; the first MovePlayer
    // would refresh facing, which a frame reads.
    const float radians = player.yaw * static_cast<float>(degreesToRadians);
    player.facing = {std::cos(radians), std::sin(radians), 0.0f};
    auto outsideOverlay = [](int x, int y) { return y >= 40 || x > 420; };

    Picture textured = DrawFrame();
    EXPECT_EQ(textured.Count(0, 0, 640, 480, sentinel, outsideOverlay), 0);
    EXPECT_GE(CurrentRenderState().viewStats[0].leaf, 0);
    EXPECT_GE(CurrentRenderState().viewStats[1].leaf, 0);

    texturesOn = 0;
    Picture flat = DrawFrame();
    EXPECT_EQ(flat.Count(0, 0, 640, 480, sentinel, outsideOverlay), 0);
    // Floor, ceiling and walls each bring their own flat colours, in both views.
    std::set<Rgba> mainColours, mirrorColours;
    for (int y = 40; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            (flat.InMirror(x, y) ? mirrorColours : mainColours).insert(flat.At(x, y));
        }
    }
    EXPECT_GE(mainColours.size(), 3u);
    EXPECT_GE(mirrorColours.size(), 3u);
    // The main view's middle row goes from wall to wall without a gap.
    EXPECT_EQ(flat.Count(0, 240, 640, 241, sentinel), 0);
}

//------------------------------------------------------------------------------
// The cleared picture
//------------------------------------------------------------------------------

// One frame drawn with the viewer's own black clear colour, read back without
// preparing the buffer first: whatever the last frame left there stays unless
// the frame clears it.
Picture DrawViewerFrame() {
    glClearColor(0, 0, 0, 0);
    RenderFrame(0);
    Picture picture;
    picture.pixels.resize(640 * 480 * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    return picture;
}

TEST(RenderFrameGl, OutsideTheLevelATurnedViewEqualsAStillOne) {
    REQUIRE_PICTURES();
    ASSERT_TRUE(PreparePlan(LongRoomPlan(), "long_room_outside"));
    // Far beyond the room's end: the room is a small picture in the distance
    // and most pixels show nothing.
    const Vec3 outside = {3000, 256, 128};
    StandAt(outside, 180.0f);  // facing the room
    DrawViewerFrame();
    Picture still = DrawViewerFrame();

    StandAt(outside, 165.0f);
    Picture before = DrawViewerFrame();
    StandAt(outside, 180.0f);
    Picture turned = DrawViewerFrame();

    const Rgba black = {0, 0, 0, 0};
    EXPECT_GT(still.Count(0, 40, 640, 480, black), 640 * 100);  // there is open space
    EXPECT_NE(before.pixels, still.pixels);                     // the turn moved the room
    EXPECT_TRUE(turned.pixels == still.pixels) << "an earlier frame shows through";
}

//------------------------------------------------------------------------------
// Missing textures
//------------------------------------------------------------------------------

TEST(RenderFrameGl, AMissingTextureIsDrawnAsTheCheckerboard) {
    REQUIRE_PICTURES();
    // The long room with its wall miptex marked missing in the directory.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(BuildLevelFile(LongRoomPlan(), &image, &error)) << error;
    const LevelHeader header = ReadLevelHeader(image.data());
    const int32_t missing = -1;
    memcpy(&image[header.lumps[LUMP_MIPTEX].offset + 4 + 4 * TEX_WALL], &missing, 4);
    std::string level = TempPath("missing_wall.bsp"), palette = TempPath("palette.lmp");
    WriteFileBytes(level, image);
    ASSERT_TRUE(WritePaletteFile(palette, &error)) << error;
    ASSERT_TRUE(PrepareScene(level, palette));
    StandAt(longRoomEye, 180.0f);  // facing the wall at x = 0

    std::vector<uint32_t> texels(checkerboardSize * checkerboardSize);
    MakeCheckerboard(texels.data());
    const uint8_t* light = reinterpret_cast<const uint8_t*>(&texels[0]);
    const uint8_t* dark = reinterpret_cast<const uint8_t*>(&texels[8]);
    const Rgba lightRgba = {light[0], light[1], light[2], 255};
    const Rgba darkRgba = {dark[0], dark[1], dark[2], 255};
    auto mainView = [](int, int y) { return y >= 40 && y < 330; };
    Picture textured = DrawFrame();
    // Both squares of the board cover the walls in view, in about equal parts
    // (the floor and ceiling keep their own textures).
    int lightCount = textured.Count(0, 0, 640, 480, lightRgba, mainView);
    int darkCount = textured.Count(0, 0, 640, 480, darkRgba, mainView);
    EXPECT_GT(lightCount, 640 * 290 / 10);
    EXPECT_GT(darkCount, 640 * 290 / 10);
    EXPECT_NEAR(lightCount, darkCount, lightCount / 10);
    // Flat colours are what they always were.
    texturesOn = 0;
    Picture flat = DrawFrame();
    EXPECT_EQ(flat.Count(0, 0, 640, 480, lightRgba), 0);
    EXPECT_EQ(flat.Count(0, 0, 640, 480, darkRgba), 0);
    texturesOn = 1;
}

// What text drawing left: the window's pixels and depth, and the raster
// position.
struct Drawn {
    Picture picture;
    std::vector<float> depth;
    float raster[4];
};

Drawn ReadDrawn() {
    Drawn out;
    glGetFloatv(GL_CURRENT_RASTER_POSITION, out.raster);
    out.picture.pixels.resize(640 * 480 * 4);
    out.depth.resize(640 * 480);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, out.picture.pixels.data());
    glReadPixels(0, 0, 640, 480, GL_DEPTH_COMPONENT, GL_FLOAT, out.depth.data());
    return out;
}

void ExpectSameDrawn(const Drawn& drawn, const Drawn& byCharacter) {
    EXPECT_EQ(drawn.picture.pixels, byCharacter.picture.pixels);
    EXPECT_EQ(drawn.depth, byCharacter.depth);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(drawn.raster[k], byCharacter.raster[k]) << k;
}

}  // namespace

// Overlay text drawn from the glyph texture must be the font's own pixels and
// depth, and leave the raster position where the font's bitmaps leave it: the
// first time, again, and after many other lines, for every printable
// character, and for text with other bytes (drawn character by character). Both at whole pixels
// over the window, and as an entity name is placed: a fractional position in a view's perspective,
// running past the right edge of the view's viewport (bitmaps are clipped by the window only) over
// a nearer wall that hides part of it.
TEST(RenderFrameGl, OverlayTextGivesTheFontsOwnPixels) {
    REQUIRE_PICTURES();
    std::string printable,
        other = "a tab\there, a high \xe9 and a \x7f in an entity name of some length";
    for (char c = ' '; c <= '~'; ++c)
        printable += c;
    for (const std::string& line :
         {std::string("eye 561 2048 -203 yaw 0 pitch -30 leaf 40 surf 180/153"),
          printable.substr(0, 48), printable.substr(48), other}) {
        SCOPED_TRACE(line.substr(0, 10));
        const char* const text = line.c_str();
        for (bool inView : {false, true}) {
            SCOPED_TRACE(inView ? "in a view" : "over the window");
            auto drawn = [&](const std::function<void()>& draw) {
                // Bitmaps write depth where the depth test is on, as a frame leaves it.
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                if (inView) {
                    glViewport(0, 0, 320, 240);
                    glMatrixMode(GL_PROJECTION);
                    glPushMatrix();
                    glLoadIdentity();
                    glFrustum(-1, 1, -0.75, 0.75, 1, 100);
                    glMatrixMode(GL_MODELVIEW);
                    glPushMatrix();
                    glLoadIdentity();
                    // An eye moved, as a view's is.
                    glTranslatef(0.25f, 0.0f, -1.0f);
                    glColor3f(0.2f, 0.4f, 0.6f);
                    glBegin(GL_QUADS);
                    glVertex3f(0.05f, -0.1f, -2.0f);
                    glVertex3f(1.75f, -0.1f, -2.0f);
                    glVertex3f(1.75f, 0.1f, -2.0f);
                    glVertex3f(0.05f, 0.1f, -2.0f);
                    glEnd();
                    glColor3f(1.0f, 0.5f, 0.25f);
                    glRasterPos3f(-0.113f, -0.0913f, -4.31f);
                } else {
                    BeginOverlay();
                    glColor3f(1.0f, 1.0f, 1.0f);
                    glRasterPos2f(10.0f, 100.0f);
                }
                draw();
                if (inView) {
                    glPopMatrix();
                    glMatrixMode(GL_PROJECTION);
                    glPopMatrix();
                    glViewport(0, 0, 640, 480);
                } else {
                    EndOverlay();
                }
                return ReadDrawn();
            };
            const Drawn byCharacter = drawn([&] {
                for (const char* c = text; *c != '\0'; ++c)
                    glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
            });
            if (inView)
                ASSERT_GT(byCharacter.picture.Count(320, 0, 640, 240, {255, 128, 64, 255}), 20);
            else
                ASSERT_GT(byCharacter.picture.Count(10, 95, 640, 115, {255, 255, 255, 255}), 100);
            ExpectSameDrawn(drawn([&] { DrawBitmapText(text); }), byCharacter);
            ExpectSameDrawn(drawn([&] { DrawBitmapText(text); }), byCharacter);
            for (int k = 0; k < 40; ++k)
                drawn([&] { DrawBitmapText(("fps: " + std::to_string(k)).c_str()); });
            ExpectSameDrawn(drawn([&] { DrawBitmapText(text); }), byCharacter);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Lines drawn in one batch must give what drawing them character by character
// gives: overlapping lines in their order (the later one's pixels fail the
// depth test where the earlier one wrote), colours changing from line to line,
// a line of other bytes in the middle (which draws what was gathered first),
// and the raster position left after the last line.
TEST(RenderFrameGl, BatchedOverlayLinesGiveTheFontsOwnPixels) {
    REQUIRE_PICTURES();
    struct Line {
        float x, y, red;
        const char* text;
    };
    const Line lines[] = {
        {10.0f, 20.0f, 1.0f, "Running on llvmpipe OpenGL by Mesa"},
        {10.0f, 33.0f, 1.0f, "vell   fps: 59.94"},
        {14.75f, 35.0f, 0.5f, "over the line below it"},
        {12.5f, 22.0f, 0.25f, "a tab\there"},
        {300.0f, 200.0f, 0.75f, "after the other bytes"},
    };
    auto drawn = [&](bool batched) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        BeginOverlay();
        if (batched)
            BeginTextBatch();
        for (const Line& line : lines) {
            glColor3f(line.red, 1.0f, 1.0f);
            glRasterPos2f(line.x, line.y);
            if (batched) {
                DrawBitmapText(line.text);
            } else {
                for (const char* c = line.text; *c != '\0'; ++c)
                    glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
            }
        }
        if (batched)
            EndTextBatch();
        EndOverlay();
        return ReadDrawn();
    };
    const Drawn byCharacter = drawn(false);
    ASSERT_GT(byCharacter.picture.Count(0, 0, 640, 480, {128, 255, 255, 255}), 50);
    ExpectSameDrawn(drawn(true), byCharacter);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
