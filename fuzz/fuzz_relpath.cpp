// Relative paths as they arrive from the server or the disk.
#include <string>
#include <string_view>

#include "engine/paths.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string n = normalize_relpath(path);
    fuzz_check(n.find('\\') == std::string::npos);
    fuzz_check(n.empty() || (n.front() != '/' && n.back() != '/'));
    fuzz_check(normalize_relpath(n) == n);

    if (path_is_safe(path)) {
        // A safe path stays inside the root: no way up, no absolute form, no
        // name the system would read differently.
        fuzz_check(path.find('\0') == std::string_view::npos);
        fuzz_check(path.front() != '/' && path.front() != '\\');
        for (std::size_t start = 0;;) {
            const std::size_t end = n.find('/', start);
            const std::string seg = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
            fuzz_check(seg != ".." && seg != "." && !seg.empty());
            if (end == std::string::npos) break;
            start = end + 1;
        }
        const std::string top = top_folder(path);
        fuzz_check(top.empty() || n.compare(0, top.size() + 1, top + "/") == 0);
        const std::string copy = conflict_name(n, "conflict from fuzz", 1'700'000'000.0, 2);
        fuzz_check(copy != n);
        fuzz_check(top_folder(copy) == top);
    }
    (void)is_ignored(path);
    (void)path_is_ignored(path);
    return 0;
}
