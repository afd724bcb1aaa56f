// vell-probe: the viewer run headless-style for pictures, reports and timings.
#include <cstdio>

#include "tools/probe/probe.h"

// Parses the command line, then picks one outcome. Help and version come first because they are
// accepted without a LEVEL; the entity listing returns before RunProbe could open a window.
int main(int argc, char** argv) {
    ProbeOptions options;
    std::string reason;
    if (!ParseProbeOptions(argc, argv, &options, &reason)) {
        printf("vell-probe: %s\n%s", reason.c_str(), ProbeUsage().c_str());
        return exitBadArguments;
    }
    if (options.viewer.help) {
        printf("%s", ProbeUsage().c_str());
        return 0;
    }
    if (options.viewer.version) {
        printf("Vell 0.5\n");
        return 0;
    }
    if (options.entities)
        return PrintLevelEntities(options.level);
    return RunProbe(options);
}
