/*
 * Formats an entry as one short line, leaving the size out for folders.
 */
#include "winfod/placeholder_entry.h"

namespace lumvale::winfod {

std::string PlaceholderEntry::debug_text() const {
    std::string text = "'" + name + "' ";
    if (is_dir) return text + "dir";
    return text + "file " + std::to_string(size);
}

}  // namespace lumvale::winfod
