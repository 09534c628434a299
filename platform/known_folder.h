// Where the shell keeps the user's special folders (Desktop, Documents,
// Pictures, Downloads), which the user may have moved to another drive or
// a redirected profile. Only Windows keeps such a table; elsewhere, and on
// any failure, the answer is nothing and callers fall back to ~/<name>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumvale::platform {

// A known-folder identifier, laid out as the shell's GUID.
struct FolderId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    bool operator==(const FolderId&) const = default;
};

// {B4BFCC3A-DB2C-424C-B029-7FE99A87C641}
inline constexpr FolderId FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
// {FDD39AD0-238F-46AF-ADB4-6C85480369C7}
inline constexpr FolderId FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
// {33E28130-4E1E-4676-835A-98395C3BC3BB}
inline constexpr FolderId FOLDERID_Pictures = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
// {374DE290-123F-4565-9164-39C4925E467B}
inline constexpr FolderId FOLDERID_Downloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};

// The identifier of "Desktop", "Documents", "Pictures" or "Downloads".
std::optional<FolderId> known_folder_id(std::string_view key);

// SHGetKnownFolderPath of the identifier (no flags, the current user);
// shell32 and ole32 are loaded at run time, so a missing library counts as
// no answer.
std::optional<std::filesystem::path> known_folder_path(const FolderId& id);
// The same from the identifier's registry text ("{...}"), parsed with
// CLSIDFromString.
std::optional<std::filesystem::path> known_folder_path(std::string_view id_text);

}  // namespace lumvale::platform
