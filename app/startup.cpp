// Startup: banner, window, command line, world, scene, views, callbacks and
// the timer, strictly in that order. Any failure ends startup at once; main
// then exits with code 1, or 2 when a file could not be opened or read.
#include <GL/freeglut.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/test_seams.h"
#include "geometry/geometry.h"
#include "level/level.h"
#include "lightmaps/lightmaps.h"
#include "movement/movement.h"
#include "render/render.h"
#include "textures/textures.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

const char* levelPath = "start.bsp";
const char* pointFileOption = nullptr;
StartupTimes startupMs;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int LoadWorld() {
    double start = WallMs();
    int loaded = LoadPalette() && LoadShownLevel();
    startupMs.load = WallMs() - start;
    return loaded;
}

int BuildScene() {
    double start = WallMs();
    if (!BuildTextures()) {
        PrintMessage("Failed BuildTextures!");
        return 0;
    }
    double built = WallMs();
    startupMs.textures = built - start;
    if (!TesselateEpisode()) {
        PrintMessage("Failed TesselateEpisode!");
        return 0;
    }
    double tessellated = WallMs();
    startupMs.tessellate = tessellated - built;
    ComputeTexCoords();
    double coordinated = WallMs();
    startupMs.texcoords = coordinated - tessellated;
    if (!BuildLightMaps()) {
        PrintMessage("Failed BuildLightMaps!");
        return 0;
    }
    if (GlSinkInstalled())
        BuildLitBuffer(currentEpisode);
    startupMs.lightmaps = WallMs() - coordinated;
    return 1;
}

int InitScene(int settleFixedSpot) {
    texturesOn = 1;
    if (GlSinkInstalled()) {
        vendorName = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
        rendererName = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDrawBuffer(GL_BACK);
        glEnable(GL_TEXTURE_2D);
        // Pixels no surface covers are cleared to black every frame.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }

    if (!BuildScene())
        return 0;
    PlacePlayerAtStart(player);
    // The fixed start may lie where the body does not fit. The search can
    // take milliseconds, for nothing when the options move the Player on.
    if (settleFixedSpot)
        SettlePlayer(player);
    return 1;
}

// Reverse order of startup: views, lit drawing's buffer, light, primitives, textures, then the
// loader's Episode.
void FreeBuiltScene(Episode* episode) {
    if (episode == nullptr)
        return;
    FreeViews(episode);
    FreeLitBuffer(episode);
    FreeLightMaps(episode);
    FreeSurfacePrimitives(episode);
    FreeTextures(episode);
}

void ReleaseScene(Episode* episode) {
    if (episode == nullptr)
        return;
    FreeBuiltScene(episode);
    FreeEpisode(episode);
}

int LoadScene(const std::string& level, const std::string& paletteFile) {
    ReleaseScene(currentEpisode);
    static std::string keptLevel, keptPalette;
    keptLevel = level;
    keptPalette = paletteFile;
    SetLevelFile(keptLevel.c_str());
    SetPalettePath(keptPalette.c_str());
    return LoadWorld() && InitScene() && CreateViews();
}

int StartupFailureCode() {
    return fileUnreadable ? exitCannotOpen : exitStartupFailed;
}

int StartViewer(const ViewerOptions& options, int argc, char** argv) {
    double start = WallMs();
    if (!verbose) {
        printf("%s", titleText);
        fflush(stdout);
        printf("\n");
        fflush(stdout);
        printf("by Kelo Vantry\n");
        fflush(stdout);
    }
    glutInit(&argc, argv);
    // Escape leaves the main loop, and main ends the program.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    windowWidth = options.width;
    windowHeight = options.height;
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow(titleText);
    HoldLibrariesForLeakCheck();
    // ChooseLevel, when it ran, has set levelPath already.
    if (options.level != nullptr && !levelChoice.chosen)
        levelPath = options.level;
    collisionHull = options.hull;
    // Before the light pages are built, which take the factor.
    lightBrightness = ClampBrightness(options.brightness);
    quietRates = options.quiet;
    // Kept for the whole run: palettePath and paletteArchive point into them.
    static std::string chosenPalette, chosenArchive;
    if (!ChoosePalette(options, levelPath, levelArchive, &chosenPalette, &chosenArchive)) {
        fileUnreadable = true;
        fflush(stdout);
        return 0;
    }
    SetPalettePath(chosenPalette.c_str(), chosenArchive.empty() ? nullptr : chosenArchive.c_str());

    if (!LoadWorld())
        return 0;
    pointFileOption = options.pointFile;
    LoadLevelPointFile(pointFileOption);
    inspector.helpText = ViewerKeysHelp();
    if (!InitScene(StartOptionsLeaveFixedSpot(options) ? 0 : 1))
        return 0;
    if (!CreateViews())
        return 0;

    glutDisplayFunc(FrameCallback);
    glutIdleFunc(FrameCallback);
    InstallKeyCallbacks();
    InstallWindowCallbacks();
    ResetFrameClock();
    StartWatchingLevel(options.watch);
    UpdateLevelLine();
    startupMs.total = WallMs() - start;
    return 1;
}
