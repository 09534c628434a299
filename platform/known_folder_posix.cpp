#include "platform/known_folder.h"

namespace lumvale::platform {

// Only the Windows shell keeps a table of these folders.
std::optional<std::filesystem::path> known_folder_path(const FolderId&) { return std::nullopt; }
std::optional<std::filesystem::path> known_folder_path(std::string_view) { return std::nullopt; }

}  // namespace lumvale::platform
