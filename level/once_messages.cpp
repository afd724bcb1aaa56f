// Messages printed at most once per loaded level: a damaged level that makes
// the frame code report the same fault on every frame prints its line once,
// and a new level (LoadEpisodeImage) may report again.
#include "level/level.h"

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// A message printed under the current generation is not printed again.
// Messages start at 0, so the first report always prints. Every reset takes a
// generation never used before, so a level put back (RestoreOnceMessages)
// keeps what it printed and a later level still prints everything.
static uint32_t messageGeneration = 1;
static uint32_t nextGeneration = 2;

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
    messageGeneration = nextGeneration++;
}

uint32_t SaveOnceMessages() {
    return messageGeneration;
}

void RestoreOnceMessages(uint32_t saved) {
    messageGeneration = saved;
}
