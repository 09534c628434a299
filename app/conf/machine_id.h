// The stable machine id: 32 lower-case hexadecimal characters that name this
// computer to the server, so a computer that links again is recognised.
// Kept in the home folder, so it survives removing the sync root or
// reinstalling the application.
#pragma once

#include <filesystem>
#include <string>

namespace lumvale {

// The trimmed content of the id file when not empty. Otherwise a new random
// id (a version-4 UUID without dashes), written to the file when possible
// (a failure is ignored: the id is then new on every call).
std::string stable_machine_id(const std::filesystem::path& path);
std::string stable_machine_id();

// A new version-4 UUID as 32 lower-case hexadecimal characters.
std::string new_machine_id();

}  // namespace lumvale
