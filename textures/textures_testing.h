// textures: the setting that only tests use.
#pragma once

#include <cstddef>

// Allocates texobj, texid and the conversion buffer; malloc in the viewer. A
// test replaces it to reach the out-of-memory paths and puts malloc back.
extern void* (*textureAllocate)(size_t bytes);
