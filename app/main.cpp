// vell: the viewer's entry point. The command line is read before the banner
// and before GLUT, so --help, --version and a bad argument open no display.
#include <GL/freeglut.h>

#include <cstdio>

#include "app/app.h"
#include "level/level.h"

int main(int argc, char** argv) {
    ViewerOptions options;
    std::vector<char*> glutArgs;
    std::string reason;
    if (!ParseViewerOptions(argc, argv, &options, &glutArgs, &reason)) {
        printf("vell: %s (vell --help lists the options)\n", reason.c_str());
        return exitBadArguments;
    }
    if (options.help) {
        printf("%s", ViewerUsage().c_str());
        return 0;
    }
    if (options.version) {
        printf("Vell 0.5\n");
        return 0;
    }
    int chooseExit = 0;
    if (!ChooseLevel(options.level, options.levelName, &chooseExit))
        return chooseExit;
    int glutArgc = static_cast<int>(glutArgs.size()) - 1;
    if (!StartViewer(options, glutArgc, glutArgs.data())) {
        fflush(stdout);
        return StartupFailureCode();
    }
    if (!ApplyStartOptions(options))
        PrintMessage("Level %s has no info_player_start: starting at the fixed spot\n",
                     LevelName());
    // Returns when Escape (or closing the window) ends the loop.
    glutMainLoop();
    fflush(stdout);
    return LevelSceneLost() ? exitStartupFailed : 0;
}
