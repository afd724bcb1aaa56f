// Messages printed at most once per loaded level: a damaged level that makes
// the frame code report the same fault on every frame prints its line once,
// and a new level (LoadEpisodeImage) may report again.
#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// Bumped by every reset; a message printed under the current value is not
// printed again. Messages start at 0, so the first report always prints.
static uint32_t messageGeneration = 1;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool FirstReport(OnceMessage* message) {
    if (message->generation == messageGeneration)
        return false;
    message->generation = messageGeneration;
    return true;
}

void ResetOnceMessages() {
    messageGeneration++;
}
