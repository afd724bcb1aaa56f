// One record of the replaceable seams, installed as a whole.
#include "app/test_seams.h"

#include "geometry/geometry_testing.h"
#include "textures/textures_testing.h"

namespace {

// Holds the defaults before any install, so its null textureSink already makes GlSinkInstalled
// true in the viewer.
TestSeams installed;

}  // namespace

void InstallSeams(const TestSeams& seams) {
    // Keeps the whole record, so InstalledSeams can return it to be copied, changed in one field
    // and installed again.
    installed = seams;
    primSlotCeiling = seams.primSlotCeiling;
    primReallocate = seams.primReallocate;
    textureAllocate = seams.textureAllocate;
    SetTextureSink(seams.textureSink);
    SetKeySource(seams.keySource);
    SetClockSource(seams.clockSource);
}

const TestSeams& InstalledSeams() {
    return installed;
}

void ResetSeams() {
    InstallSeams(TestSeams{});
}

bool GlSinkInstalled() {
    return installed.textureSink == nullptr || installed.textureSink == &glTextureSink;
}
