/* Settings jemalloc reads at start-up from this symbol.
 *
 * A sync pass builds maps of every file in the folder and the server's list,
 * parses and writes state.json of the same size, and frees it all at the
 * end: hundreds of thousands of small allocations over 100-200 MB. With
 * 4 KiB pages every first touch of that memory is a page fault, and on
 * virtual machines a fault costs several microseconds, which made faults a
 * third of a pass that changes nothing. Backing the heap with transparent
 * huge pages (2 MiB) cuts the faults about tenfold; the kernel's "madvise"
 * mode, the common default, honours the request. */
const char* malloc_conf = "thp:always,metadata_thp:always";
