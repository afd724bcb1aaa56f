// geometry: settings and counters that only tests and benchmarks use.
//
// The viewer never changes these; a test lowers the slot ceiling to fill the
// primitive array with a small level, or replaces the allocator to reach the
// out-of-memory path of growth, and puts both back when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Most slots the primitive array may grow to; primSlotLimit in the viewer (a
// larger value still stops at primSlotLimit).
extern uint32_t primSlotCeiling;

// Grows the primitive array; realloc in the viewer.
extern void* (*primReallocate)(void* slots, size_t bytes);

// Begin and vertex callbacks of the last TesselateEpisode run, recorded or not.
extern uint64_t tessBeginCalls;
extern uint64_t tessVertexCalls;
