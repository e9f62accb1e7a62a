#pragma once
// The C library's heap, tidied at chosen moments instead of at whatever allocation comes next.
//
// glibc keeps small freed blocks aside unmerged and merges them all at the next large
// allocation or large free of the same arena: work freed a slice at a time would otherwise be
// paid for in one go, later, by whatever runs then. Elsewhere both are no-ops.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace HeapTidy {

// Merges the small blocks the calling thread's arena holds freed (a cost in proportion to
// them), giving nothing back to the system. Cheap when there are none.
inline void putTogether() {
#if defined(__GLIBC__)
    // A request of this size is served from the merged bins, which merges first.
    void *volatile block = std::malloc(4096);
    std::free(block);
#endif
}

// Hands the free pages of every arena back to the system (merging first). Takes as long as
// the heap is large: never on the GUI thread.
inline void giveBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace HeapTidy
