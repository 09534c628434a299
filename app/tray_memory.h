// Handing memory the agent no longer uses back to the system. The agent
// idles for hours between passes, and a pass over a large folder (its
// file maps and state.json) or the drawing of the icons leaves freed heap
// that the allocator would otherwise keep resident.
#pragma once

namespace lumvale {

// Asks the system not to back this process's memory with huge pages. The
// programs' allocator asks for them to speed up large passes; for an agent
// that idles with a small heap they round every arena up to 2 MiB and
// double its resident memory. Call early, before most allocations.
// Ignored where the system has no such switch.
void use_small_pages();

// Returns free heap pages to the system: jemalloc's purge of all arenas
// when the program runs on jemalloc, else glibc's malloc_trim. Never fails.
void release_free_memory();

}  // namespace lumvale
