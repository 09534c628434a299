// One open file read or written through the system's own calls (on the
// wide path on Windows), for code that streams a file in pieces and must
// say exactly which step failed.
//
// Every failure throws IoError "<step>: <path>: <reason>" carrying the
// errno value (steps "open", "read", "write", "seek", "truncate", "close",
// "rename"). One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumvale::platform {

class FileHandle {
public:
    enum class Mode {
        read,    // an existing file, read only
        update,  // an existing file, read and write, content kept
        create,  // created or emptied, write only; owner-only where modes exist
    };

    FileHandle(const std::filesystem::path& path, Mode mode);
    // Closes quietly when close() was not called.
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Up to `size` bytes at the current position; 0 at the end of the file.
    std::size_t read_some(char* data, std::size_t size);
    // All of `bytes` at the current position.
    void write_all(std::string_view bytes);
    // Cuts (or zero-extends) the file to `size` bytes and moves the position there.
    void truncate_at(std::int64_t size);
    // Closes now and reports a failure; the object is spent afterwards.
    void close();

private:
    int fd_ = -1;
    std::string name_;  // the path as failures name it
};

// Renames `from` to `to` in one step, replacing a file of that name.
// IoError "rename" when it fails.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumvale::platform
