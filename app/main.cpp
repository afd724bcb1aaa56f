// vell: the viewer's entry point.
#include <GL/freeglut.h>

#include "app/app.h"
#include "level/level.h"

int main(int argc, char** argv) {
    if (!StartViewer(argc, argv))
        return exitStartupFailed;
    glutMainLoop();
    return 0;
}
