/*
 * Maps four exact, case-sensitive folder names to their shell identifiers; any other key, the
 * empty one included, gives nothing.
 */
#include "platform/known_folder.h"

namespace lumvale::platform {

std::optional<FolderId> known_folder_id(std::string_view key) {
    if (key == "Desktop") return FOLDERID_Desktop;
    if (key == "Documents") return FOLDERID_Documents;
    if (key == "Pictures") return FOLDERID_Pictures;
    if (key == "Downloads") return FOLDERID_Downloads;
    return std::nullopt;
}

}  // namespace lumvale::platform
