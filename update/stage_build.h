// Staging a verified download: unpacking it into the stage directory,
// finding what will be installed, and writing the staged-update marker.
// Each deletes the downloaded file in every case, clears an earlier stage
// first, and on any failure logs why and removes the stage directory. None
// throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/staged_marker.h"
#include "update/update_env.h"

namespace lumvale {

// macOS: the zip checked by the unpacking rules of safe_unpack.h, then
// `ditto -x -k` (keeps executable bits and links) and the first top-level
// "*.app" whose Contents/MacOS/Lumenvale is a regular file.
std::optional<StagedUpdate> _stage_update_mac(const std::filesystem::path& zip_path, const std::string& version,
                                              const UpdateEnv& env);
// Windows: a zip; the first LumenvaleSetup.exe top-down, else the first
// Lumenvale.exe, names compared without regard to case.
std::optional<StagedUpdate> _stage_update_windows(const std::filesystem::path& zip_path,
                                                  const std::string& version, const UpdateEnv& env);
// Linux: a tar of any compression or a zip; the first folder top-down that
// holds a regular file "Lumenvale", which is made 0755.
std::optional<StagedUpdate> _stage_update_linux(const std::filesystem::path& archive_path,
                                                const std::string& version, const UpdateEnv& env);

// The platform's staging function by key ("mac", "windows", "linux").
std::optional<StagedUpdate> stage_update(const std::string& platform, const std::filesystem::path& archive_path,
                                         const std::string& version, const UpdateEnv& env);

}  // namespace lumvale
