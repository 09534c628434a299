/* Settings jemalloc reads at start-up from this symbol.
 *
 * A sync pass builds maps of every file in the folder and the server's list,
 * parses and writes state.json of the same size, and frees it all at the
 * end: hundreds of thousands of small allocations over 100-200 MB. With
 * 4 KiB pages every first touch of that memory is a page fault, and on
 * virtual machines a fault costs several microseconds, which made faults a
 * third of a pass that changes nothing. Backing the heap with transparent
 * huge pages (2 MiB) cuts the faults about tenfold; the kernel's "madvise"
 * mode, the common default, honours the request.
 *
 * Blocks over 8 MiB (state.json's text, the manifest answer) would otherwise
 * live in an arena that hands their pages back at once, so each of the
 * pass's several state writes faulted its buffer in afresh. With no such
 * threshold they are kept like any freed memory, for the usual ten seconds,
 * and reused within the pass.
 *
 * Four arenas instead of four per core: threads take arenas in turn, and a
 * pass's maps are built on several threads at once (the scan's walkers, the
 * manifest's reader, sixteen transfer workers writing base records). Spread
 * over one arena per thread, their freed and half-used pages were not
 * shared: at a million files the first upload peaked at 608 MiB with the
 * default (60 arenas on 15 cores) and 549 MiB with four, the no-change pass
 * at 573 and 550 MiB, in no more time (the workers wait on the network,
 * not on the allocator). */
const char* malloc_conf = "thp:always,metadata_thp:always,oversize_threshold:0,narenas:4";
