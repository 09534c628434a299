/*
 * Opens a folder's pin store and judges whether an item's local copy is complete, by file type and
 * exact size, without reading its content.
 */
#include "fod/fod_local.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

std::unique_ptr<PinStore> _fod_pinstore(const Store& store) {
    return std::make_unique<PinStore>(store.dir() / PIN_STORE_FILE);
}

bool _fod_on_disk(const fs::path& root, const ProviderItem& item) {
    fs::path p = root;
    std::size_t start = 0;
    // Adds one segment per turn: Docs/a.txt appends Docs, then a.txt, where no further slash is
    // found and the loop ends.
    while (start <= item.path.size()) {
        auto slash = item.path.find('/', start);
        p /= item.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ec) return false;
    auto size = fs::file_size(p, ec);
    if (ec) return false;
    return static_cast<std::int64_t>(size) == item.size;
}

}  // namespace lumvale::fod
