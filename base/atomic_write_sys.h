// The few system calls an atomic write makes, one implementation per system
// family (atomic_write_posix.cpp, atomic_write_windows.cpp), so the steps
// and their failure texts stay in one place (atomic_write.cpp). Internal to
// base's file writers.
//
// Functions that can fail give 0 or the errno value of the failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumvale::atomic_write_sys {

// Opens `path` for writing, created or emptied, into *fd. `exclusive`: fail
// with EEXIST when the name exists. `owner_only`: created readable and
// writable by the owner alone where the system has such modes.
int create(const std::filesystem::path& path, bool exclusive, bool owner_only, int* fd);

// Makes the open file owner-only even when it existed with a wider mode.
int narrow_to_owner(int fd);

// Writes all of `data`; IoError "write" naming `name` when that fails.
void write_all(int fd, std::string_view data, const std::string& name);

// Flushes the file's bytes to the disk.
int flush(int fd);

int close(int fd);

// Renames `from` over `to`, replacing it, in one step.
int replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; failures are ignored.
void remove(const std::filesystem::path& path);

// Makes a rename in `dir` durable where the system needs a step for it;
// failures are ignored (nothing visible is lost).
void sync_folder(const std::filesystem::path& dir);

}  // namespace lumvale::atomic_write_sys
