// The probe's run: the viewer's own startup (StartViewer) and frames
// (RunFrame) in its real window, driven frame by frame on simulated time (or
// the real clock with --bench) with the keys of the key script; then the
// screenshot of the last frame and the report.
//
// The screenshot is the last frame's picture as the viewer's own frame reads
// it for F12, from the back buffer just before the swap shows it.
#include <GL/freeglut.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/test_seams.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "textures/textures.h"
#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

namespace {

// The simulated clock: advanced by --step-ms before every frame. It wraps as
// 32 bits, which the frame clock's 32-bit differences allow for.
uint32_t simulatedClockMs = 0;

// Keys the script holds in the frame being run.
KeySet keysHeldNow;

// The last frame's picture when a screenshot is wanted; width 0 until read.
FramePixels shotPixels;

// Output files opened but not yet written whole. However the run ends (a
// failure, a file that cannot be read, Escape in the key script), they are
// removed, so no empty or partial file is left behind.
std::string unwrittenShot;
std::string unwrittenReport;

}  // namespace

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

int32_t ReadSimulatedClock() {
    return static_cast<int32_t>(simulatedClockMs);
}

int ReadScriptedKey(Key key) {
    return keysHeldNow[key];
}

// The probe calls FrameCallback itself; a redisplay that GLUT asks for while
// the window is serviced must not run an extra frame.
void IgnoreRedisplay() {}

// Removes the output files the run did not write.
void RemoveUnwrittenOutputs() {
    if (!unwrittenShot.empty())
        remove(unwrittenShot.c_str());
    if (!unwrittenReport.empty())
        remove(unwrittenReport.c_str());
    unwrittenShot.clear();
    unwrittenReport.clear();
}

// Opens an output file before startup, so a path that cannot be written is
// reported as a bad argument before any work is done; it stays unwritten
// until the run writes it.
FILE* OpenOutput(const char* option, const char* path, std::string* unwritten) {
    FILE* file = fopen(path, "wb");
    if (file == nullptr)
        printf("vell-probe: %s: cannot write '%s': %s\n", option, path, strerror(errno));
    else
        *unwritten = path;
    return file;
}

// Puts the Player where the options say, after startup placed it; a level
// without the start --spawn asks for is a bad argument here.
int PlaceProbePlayer(const ProbeOptions& options) {
    if (!ApplyStartOptions(options.viewer)) {
        printf("\nvell-probe: --spawn: level %s has no info_player_start entity\n", LevelName());
        return 0;
    }
    if (options.textures != TOGGLE_UNCHANGED)
        texturesOn = options.textures;
    if (options.subModels != TOGGLE_UNCHANGED)
        drawSubModels = options.subModels;
    return 1;
}

// The report's figures, read from the running program after the last frame.
ProbeReport GatherReport(const ProbeOptions& options, const std::vector<double>& frameMs) {
    const Episode* e = currentEpisode;
    ProbeReport r;
    r.level = LevelName();
    r.version = e->version;
    r.format = LevelFormatName(e->format);
    r.vertices = e->numVertices;
    r.edges = e->numEdges;
    r.lstedges = e->numLstEdges;
    r.planes = e->numPlanes;
    r.texgens = e->numTexgens;
    r.surfaces = e->numSurfaces;
    r.lstsurf = e->numLstSurf;
    r.visBytes = e->visSize;
    r.hulls = e->numHulls;
    r.boundnodes = e->numBoundNodes;
    r.nodes = e->numNodes;
    r.leaves = e->numLeaves;
    r.miptex = MiptexCount(e);
    r.texobj = e->numTexobj;
    // Counted by name as the texture builder classifies them.
    r.animated = r.sky = 0;
    for (int32_t m = 0; m < r.miptex; m++) {
        MiptexKind kind = ClassifyMiptex(e->miptexInfo[m]);
        r.animated += kind == MIPTEX_ANIMATED;
        r.sky += kind == MIPTEX_SKY;
    }
    r.primCapacity = e->primCapacity;
    r.primCount = e->primCount;
    r.startup = startupMs;
    r.frames = options.frames;
    r.frameMs = SummarizeFrameTimes(frameMs.data(), frameMs.size());
    r.player = player;
    r.hull = collisionHull;
    r.numViews = 0;
    while (r.numViews < 4 && e->views[r.numViews] != nullptr) {
        const ViewStats& stats = CurrentRenderState().viewStats[r.numViews];
        r.views[r.numViews] = stats;
        r.viewContents[r.numViews] = stats.leaf >= 0 && stats.leaf < e->numLeaves
                                         ? ContentsName(e->leaves[stats.leaf].contents)
                                         : "none";
        r.numViews++;
    }
    r.sequences = e->lightMaps != nullptr ? e->lightMaps->animatedSequences : 0;
    r.fullbright = e->lightMaps != nullptr ? e->lightMaps->fullbrightMiptex : 0;
    r.texturesOn = texturesOn;
    r.drawSubModels = drawSubModels;
    r.lightMaps = lightMapsOn;
    r.brightness = lightBrightness;
    if (options.pick && e->views[0] != nullptr) {
        r.hasPick = true;
        PickFromView(e->views[0], &r.pick);
        if (r.pick.hit) {
            int32_t m = e->texgens[e->surfaces[r.pick.surface].texgen].miptex;
            char name[17] = "";
            if (m >= 0 && m < r.miptex)
                MiptexName(e->miptexInfo[m], name);
            r.pickMiptex = name;
            const char* classname = EntityValue(e->entities, r.pick.entity, "classname");
            r.pickClassname = classname != nullptr ? classname : "";
        }
    }
    return r;
}

void CloseOutputs(FILE* shotFile, FILE* reportFile) {
    if (shotFile != nullptr)
        fclose(shotFile);
    if (reportFile != nullptr && reportFile != stdout)
        fclose(reportFile);
}

int WriteShot(const ProbeOptions& options, FILE* file) {
    std::string reason = "the last frame was not swapped";
    int written = shotPixels.width > 0 && WritePng(file, shotPixels.width, shotPixels.height,
                                                   shotPixels.rgba.data(), &reason);
    if (fclose(file) != 0 && written) {
        written = 0;
        reason = strerror(errno);
    }
    if (!written)
        printf("vell-probe: --shot: cannot write '%s': %s\n", options.shotPath, reason.c_str());
    else
        unwrittenShot.clear();
    return written;
}

int WriteReport(const ProbeOptions& options, FILE* file, const ProbeReport& report) {
    std::string text = FormatReport(report);
    if (file == stdout) {
        // The viewer's dots end without a line end; the report starts on its own line.
        printf("\n%s", text.c_str());
        fflush(stdout);
        return 1;
    }
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0)
        written = false;
    if (!written)
        printf("vell-probe: --report: cannot write '%s': %s\n", options.reportPath,
               strerror(errno));
    else
        unwrittenReport.clear();
    return written;
}

void PrintBenchTimes(const ProbeReport& r, const std::vector<double>& frameMs) {
    double sum = 0;
    for (double ms : frameMs)
        sum += ms;
    double mean = sum / static_cast<double>(frameMs.size());
    printf(
        "\nstartup ms: load %.1f, textures %.1f, tessellate %.1f, texcoords %.1f, lightmaps %.1f, "
        "total %.1f\n",
        r.startup.load, r.startup.textures, r.startup.tessellate, r.startup.texcoords,
        r.startup.lightmaps, r.startup.total);
    printf("frame ms over %d frames: min %.3f, median %.3f, mean %.3f, max %.3f (%.1f frames/s)\n",
           r.frames, r.frameMs.min, r.frameMs.median, mean, r.frameMs.max,
           mean > 0 ? 1000.0 / mean : 0.0);
    fflush(stdout);
}

// Removes the unwritten outputs when RunProbe returns, whichever way.
struct UnwrittenOutputsGuard {
    ~UnwrittenOutputsGuard() { RemoveUnwrittenOutputs(); }
};

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int RunProbe(const ProbeOptions& options) {
    FILE* shotFile = nullptr;
    FILE* reportFile = nullptr;
    UnwrittenOutputsGuard removeUnwritten;
    if (options.shotPath != nullptr &&
        (shotFile = OpenOutput("--shot", options.shotPath, &unwrittenShot)) == nullptr)
        return exitBadArguments;
    if (options.reportPath != nullptr) {
        reportFile = strcmp(options.reportPath, "-") == 0
                         ? stdout
                         : OpenOutput("--report", options.reportPath, &unwrittenReport);
        if (reportFile == nullptr)
            return exitBadArguments;
    }
    int chooseExit = 0;
    if (!ChooseLevel(options.viewer.level, options.viewer.levelName, &chooseExit))
        return chooseExit;
    // Sized before the first frame: nothing is allocated per frame.
    std::vector<double> frameMs(static_cast<size_t>(options.frames));

    // Installed before startup, which primes the clock: the first frame then
    // measures exactly one step.
    TestSeams seams;
    seams.keySource = ReadScriptedKey;
    seams.clockSource = options.bench ? nullptr : ReadSimulatedClock;
    InstallSeams(seams);
    char program[] = "vell-probe";
    char* argv[] = {program, nullptr};
    if (!StartViewer(options.viewer, 1, argv)) {
        fflush(stdout);
        return StartupFailureCode();
    }
    glutDisplayFunc(IgnoreRedisplay);
    glutIdleFunc(nullptr);
    if (!PlaceProbePlayer(options)) {
        fflush(stdout);
        return exitBadArguments;
    }
    if (shotFile != nullptr)
        shotPixels.rgba.resize(static_cast<size_t>(windowWidth) * windowHeight * 4);

    for (int32_t f = 0; f < options.frames; f++) {
        glutMainLoopEvent();
        keysHeldNow = KeysHeldAt(options.keys, f);
        simulatedClockMs += static_cast<uint32_t>(options.stepMs);
        bool last = f == options.frames - 1;
        double start = WallMs();
        int drawn = RunFrame(shotFile != nullptr && last ? &shotPixels : nullptr);
        frameMs[f] = WallMs() - start;
        if (!drawn) {
            // Escape: the run ends here, with no picture or report of a frame
            // that was not drawn; the files opened for them are removed.
            CloseOutputs(shotFile, reportFile);
            fflush(stdout);
            return LevelSceneLost() ? exitStartupFailed : 0;
        }
    }
    fflush(stdout);

    ProbeReport report = GatherReport(options, frameMs);
    int ok = 1;
    if (shotFile != nullptr && !WriteShot(options, shotFile))
        ok = 0;
    if (options.bench)
        PrintBenchTimes(report, frameMs);
    if (reportFile != nullptr && !WriteReport(options, reportFile, report))
        ok = 0;
    fflush(stdout);
    return ok ? 0 : exitStartupFailed;
}
