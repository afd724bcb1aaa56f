// The grouped-drawing floor: a minimal program that draws what Vell's frame
// draws, from the same eye, with the same texture objects, light pages and
// primitives, but the way a program that knows its picture in advance would:
// for each View the visible surfaces gathered once, grouped by texture (and by
// light page when lit), each group compiled into one display list, and each
// frame one bind and one list call per group. The sky is drawn in one pass
// with both layers on two texture units, liquids as their current frame.
// Vell's own frame is measured against it (bench/compare_frames.sh).
//
// The frame is timed as vell-probe --bench times Vell's: from the colour
// clear to the return of the buffer swap. The counter minMs is the fastest
// frame of the run.
//
// Needs a display (Xvfb) and ../shared/levels beside the checkout, or
// $VELL_SHARED_LEVELS. The level is e1m1.bsp unless $VELL_BENCH_LEVEL names
// another file of that folder; the window is 640 x 480 unless
// $VELL_BENCH_SIZE says WxH; $VELL_BENCH_SHOT=PREFIX writes the picture of
// each variant to PREFIX-textured.png and PREFIX-lit.png;
// $VELL_BENCH_INTERLEAVE=N runs N rounds of the floor's and Vell's frames
// taken in turn instead of the benchmarks (RunInterleaved). Without the
// levels or a display it says why, runs nothing and exits 77.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "geometry/geometry.h"
#include "image/image.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "tests/support/test_support.h"

namespace {

// The sky's layers: texels per millisecond, and coordinates to repeats.
constexpr double skyBackgroundRate = 0.008;
constexpr double skyForegroundRate = 0.016;
constexpr float skyTexelScale = 0.0078125f;

enum GroupKind { GROUP_PLAIN, GROUP_LIQUID, GROUP_SKY };

// One display list of surfaces sharing a texture (and light page).
struct Group {
    GroupKind kind;
    int32_t miptex;
    int32_t page;  // light page on unit 1, -1 for none
    GLuint list;
};

// The groups of one View, and where it stands.
struct ViewGroups {
    std::vector<Group> groups;
    int32_t surfaces = 0;
};

// What the gather of one View handed to its sink, in order.
std::vector<int32_t> gathered;

void CollectList(const int32_t* list, int32_t count, View*) {
    gathered.insert(gathered.end(), list, list + count);
}

GLuint TextureAt(const Episode* episode, int32_t m, int32_t layer) {
    if (episode->texobj == nullptr || episode->texid == nullptr || episode->texid[m] < 0)
        return 0;
    int64_t index = static_cast<int64_t>(episode->texid[m]) + layer;
    return index < episode->numTexobj ? episode->texobj[index] : 0;
}

GroupKind KindOf(const Episode* episode, const Texgen& texgen) {
    if (texgen.flags == 0 || episode->miptexInfo == nullptr)
        return GROUP_PLAIN;
    MiptexKind kind = ClassifyMiptex(episode->miptexInfo[texgen.miptex]);
    return kind == MIPTEX_ANIMATED ? GROUP_LIQUID : kind == MIPTEX_SKY ? GROUP_SKY : GROUP_PLAIN;
}

// Compiles the primitives of `surfaces` into one list: texture coordinates
// (sky direction ones for the sky, on both units), and when lit the light
// page's on unit 1 and the fullbright layer's on unit 2.
GLuint CompileGroup(const Episode* episode, const std::vector<int32_t>& surfaces, GroupKind kind,
                    const LightMaps* light, const Vec3& eye) {
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    for (int32_t surface : surfaces) {
        ForEachSurfacePrimitive(
            episode, surface, [&](uint32_t, const PrimitiveSlot& header, PrimitiveSlot* vertices) {
                glBegin(static_cast<GLenum>(static_cast<int32_t>(header.mode)));
                for (uint32_t k = 0; k < header.vertexCount; ++k) {
                    const PrimitiveSlot& v = vertices[k];
                    if (kind == GROUP_SKY) {
                        float s, t;
                        SkyCoordinates(v.pos, eye, &s, &t);
                        glMultiTexCoord2f(GL_TEXTURE0, s * skyTexelScale, t * skyTexelScale);
                        glMultiTexCoord2f(GL_TEXTURE1, s * skyTexelScale, t * skyTexelScale);
                    } else {
                        if (light != nullptr) {
                            size_t slot = static_cast<size_t>(&v - episode->prims);
                            glMultiTexCoord2fv(GL_TEXTURE1, light->slotCoords[slot]);
                            glMultiTexCoord2fv(GL_TEXTURE2, &v.s);
                        }
                        glTexCoord2fv(&v.s);
                    }
                    glVertex3fv(&v.pos.x);
                }
                glEnd();
            });
    }
    glEndList();
    return list;
}

// Gathers a View's surfaces as Vell's frame does and compiles them grouped.
ViewGroups BuildViewGroups(Episode* episode, View* view, bool lit) {
    AimView(view);
    gathered.clear();
    ViewStats stats = {-1, 0, 0};
    GatherViewSurfaces(episode, view, &stats, CollectList);
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());

    const LightMaps* light = lit && episode->lightMaps != nullptr &&
                                     episode->lightMaps->numSurfaces == episode->numSurfaces
                                 ? episode->lightMaps
                                 : nullptr;
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<int32_t>> members;
    ViewGroups result;
    for (int32_t surface : gathered) {
        if (surface < 0 || surface >= episode->numSurfaces)
            continue;
        const Texgen& texgen = episode->texgens[episode->surfaces[surface].texgen];
        GroupKind kind = KindOf(episode, texgen);
        int32_t page =
            light != nullptr && kind == GROUP_PLAIN ? light->placements[surface].page : -1;
        members[{kind, texgen.miptex, page}].push_back(surface);
        ++result.surfaces;
    }
    for (const auto& [key, surfaces] : members) {
        auto [kind, miptex, page] = key;
        const LightMaps* groupLight = page >= 0 ? light : nullptr;
        result.groups.push_back({static_cast<GroupKind>(kind), miptex, page,
                                 CompileGroup(episode, surfaces, static_cast<GroupKind>(kind),
                                              groupLight, view->player->eyePos)});
    }
    return result;
}

// Unit 1 multiplies the texel by the light page and unit 2 mixes the
// fullbright layer over it by its alpha, as Vell's lit drawing does.
void SetLightCombine() {
    glActiveTexture(GL_TEXTURE1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 4.0f);
    glActiveTexture(GL_TEXTURE2);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
}

// Unit 1 lays the foreground over the background by the foreground's alpha.
void SetSkyCombine() {
    glActiveTexture(GL_TEXTURE1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
    glActiveTexture(GL_TEXTURE0);
}

// Moves a unit's sky coordinates by the layer's scroll.
void ScrollUnit(GLenum unit, float scroll) {
    glActiveTexture(unit);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(scroll * skyTexelScale, scroll * skyTexelScale, 0.0f);
    glMatrixMode(GL_MODELVIEW);
}

void DrawGroups(const Episode* episode, const ViewGroups& view, bool lit) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glShadeModel(GL_FLAT);
    if (lit)
        SetLightCombine();
    int32_t unitPage = -1;
    uint32_t unitFullbright = 0;
    const Group* sky = nullptr;
    for (const Group& g : view.groups) {
        if (g.kind == GROUP_SKY) {
            sky = &g;
            continue;
        }
        if (g.page != unitPage) {
            glActiveTexture(GL_TEXTURE1);
            if (g.page < 0) {
                glDisable(GL_TEXTURE_2D);
            } else {
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, episode->lightMaps->pages[g.page].texture);
            }
            glActiveTexture(GL_TEXTURE0);
            unitPage = g.page;
        }
        int32_t frame = g.kind == GROUP_LIQUID ? LiquidFrame(totalSteps) : 0;
        int32_t shown = g.miptex;
        uint32_t fullbright = 0;
        if (lit && g.kind == GROUP_PLAIN) {
            const LightMaps* light = episode->lightMaps;
            shown = SequenceFrameMiptex(light, g.miptex, totalSteps);
            fullbright = g.page >= 0 ? FullbrightTexture(light, shown) : 0;
        }
        if (fullbright != unitFullbright) {
            glActiveTexture(GL_TEXTURE2);
            if (fullbright == 0) {
                glDisable(GL_TEXTURE_2D);
            } else {
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, fullbright);
            }
            glActiveTexture(GL_TEXTURE0);
            unitFullbright = fullbright;
        }
        // Lit drawing shows liquids from below too.
        const bool bothSides = lit && g.kind == GROUP_LIQUID;
        if (bothSides)
            glDisable(GL_CULL_FACE);
        glBindTexture(GL_TEXTURE_2D, TextureAt(episode, shown, frame));
        glCallList(g.list);
        if (bothSides)
            glEnable(GL_CULL_FACE);
    }
    if (unitFullbright != 0) {
        glActiveTexture(GL_TEXTURE2);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
    if (sky != nullptr) {
        SetSkyCombine();
        glBindTexture(GL_TEXTURE_2D, TextureAt(episode, sky->miptex, 0));
        ScrollUnit(GL_TEXTURE0, SkyScroll(clockTotalMs, skyBackgroundRate));
        ScrollUnit(GL_TEXTURE1, SkyScroll(clockTotalMs, skyForegroundRate));
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, TextureAt(episode, sky->miptex, 1));
        glActiveTexture(GL_TEXTURE0);
        glCallList(sky->list);
        ScrollUnit(GL_TEXTURE1, 0.0f);
        ScrollUnit(GL_TEXTURE0, 0.0f);
    }
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
}

// The colour clear and every View's groups, each View with its projection,
// depth clear and camera.
void DrawViews(Episode* episode, const std::vector<ViewGroups>& views, bool lit) {
    glClear(GL_COLOR_BUFFER_BIT);
    for (size_t k = 0; k < views.size(); ++k) {
        View* view = episode->views[k];
        SetProjection(view->left, view->bottom, view->width, view->height);
        glClear(GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const Vec3& eye = view->player->eyePos;
        gluLookAt(eye.x, eye.y, eye.z, eye.x + view->direction.x, eye.y + view->direction.y,
                  eye.z + view->direction.z, 0.0, 0.0, 1.0);
        DrawGroups(episode, views[k], lit);
    }
}

// The back buffer as a PNG, to see that the groups draw Vell's picture.
void WriteShot(const std::string& path) {
    FramePixels pixels;
    ReadFramePixels(&pixels);
    std::string reason;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr ||
        !WritePng(file, pixels.width, pixels.height, pixels.rgba.data(), &reason))
        printf("grouped_bench: cannot write %s %s\n", path.c_str(), reason.c_str());
    if (file != nullptr)
        fclose(file);
}

// Every View of the level drawn from its groups, unlit or lit, then the swap.
void BM_GroupedFrame(benchmark::State& state) {
    Episode* episode = currentEpisode;
    const bool lit = state.range(0) != 0;
    std::vector<ViewGroups> views;
    for (int k = 0; k < 4 && episode->views[k] != nullptr; ++k)
        views.push_back(BuildViewGroups(episode, episode->views[k], lit));
    int64_t groups = 0;
    for (const ViewGroups& v : views)
        groups += static_cast<int64_t>(v.groups.size());

    const char* shot = getenv("VELL_BENCH_SHOT");
    if (shot != nullptr && shot[0] != '\0') {
        DrawViews(episode, views, lit);
        WriteShot(std::string(shot) + (lit ? "-lit.png" : "-textured.png"));
    }
    double fastest = 1e30;
    for (auto _ : state) {
        double start = WallMs();
        DrawViews(episode, views, lit);
        glutSwapBuffers();
        double ms = WallMs() - start;
        fastest = std::min(fastest, ms);
        state.SetIterationTime(ms / 1000.0);
        ++totalSteps;
        clockTotalMs += 16.0;
    }
    for (ViewGroups& v : views)
        for (Group& g : v.groups)
            glDeleteLists(g.list, 1);
    state.counters["minMs"] = fastest;
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["surfaces"] = views.empty() ? 0 : views[0].surfaces;
    state.SetLabel(lit ? "lit" : "textured");
}
BENCHMARK(BM_GroupedFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames of the floor and of Vell's own frame (lit in groups, lit surface by
// surface, unlit) taken in turn, one of each per round, so that a machine
// whose load changes slows them alike; prints each one's fastest frame and
// the tenth of its frames. Vell's frame is RenderFrame with its overlay.
void RunInterleaved(int32_t rounds) {
    Episode* episode = currentEpisode;
    std::vector<ViewGroups> litViews, texturedViews;
    for (int k = 0; k < 4 && episode->views[k] != nullptr; ++k) {
        litViews.push_back(BuildViewGroups(episode, episode->views[k], true));
        texturedViews.push_back(BuildViewGroups(episode, episode->views[k], false));
    }
    const char* names[] = {"floor lit", "vell lit in groups", "vell lit surface by surface",
                           "floor unlit", "vell unlit"};
    constexpr int variants = 5;
    std::vector<double> ms[variants];
    fps = 60.0;
    for (int32_t round = 0; round < rounds; ++round) {
        for (int v = 0; v < variants; ++v) {
            double start = WallMs();
            if (v == 0 || v == 3) {
                DrawViews(episode, v == 0 ? litViews : texturedViews, v == 0);
                glutSwapBuffers();
            } else {
                SetLightMaps(v == 4 ? 0 : 1);
                SetLitBatching(v == 2 ? 0 : 1);
                RenderFrame(0);
            }
            ms[v].push_back(WallMs() - start);
        }
        ++totalSteps;
        clockTotalMs += 16.0;
    }
    SetLightMaps(0);
    SetLitBatching(1);
    for (int v = 0; v < variants; ++v) {
        std::sort(ms[v].begin(), ms[v].end());
        printf("%-28s min %7.3f  p10 %7.3f  median %7.3f ms\n", names[v], ms[v][0],
               ms[v][ms[v].size() / 10], ms[v][ms[v].size() / 2]);
    }
}

// Opens the window at its size, loads the level and puts the Player at its
// start, as vell-probe --spawn does.
bool PrepareLevel(const std::string& dir, const char* name, int32_t width, int32_t height) {
    const std::string level = dir + "/" + name;
    // The resize is an event, whose redisplay needs a callback.
    glutDisplayFunc([] {});
    glutReshapeWindow(width, height);
    for (int k = 0;
         k < 100 && (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height);
         ++k)
        glutMainLoopEvent();
    ResizeViews(width, height);
    if (!LoadScene(level, dir + "/palette.lmp")) {
        printf("\ngrouped_bench: cannot prepare %s\n", level.c_str());
        return false;
    }
    if (!PlacePlayerAtLevelStart(player)) {
        printf("\ngrouped_bench: %s has no info_player_start\n", level.c_str());
        return false;
    }
    UpdateFacing(player);
    printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = SharedLevelsDir();
    if (dir.empty()) {
        printf("grouped_bench: real levels absent: ../shared/levels not found\n");
        return 77;
    }
    int32_t width = 640, height = 480;
    const char* size = getenv("VELL_BENCH_SIZE");
    if (size != nullptr && size[0] != '\0' &&
        (sscanf(size, "%dx%d", &width, &height) != 2 || width < 160 || height < 120 ||
         width > 8192 || height > 8192)) {
        printf("grouped_bench: VELL_BENCH_SIZE '%s' is not WxH within 160x120 to 8192x8192\n",
               size);
        return 2;
    }
    if (!OpenTestWindow()) {
        printf("grouped_bench: no display: set DISPLAY\n");
        return 77;
    }
    const char* name = getenv("VELL_BENCH_LEVEL");
    if (!PrepareLevel(dir, name != nullptr && name[0] != '\0' ? name : "e1m1.bsp", width, height))
        return 1;
    const char* rounds = getenv("VELL_BENCH_INTERLEAVE");
    if (rounds != nullptr && atoi(rounds) > 0) {
        RunInterleaved(atoi(rounds));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
