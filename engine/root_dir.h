// File operations confined beneath the sync root.
//
// Every path is resolved one folder at a time from a descriptor of the
// root, never following a symbolic link, and every change is made relative
// to the descriptor of the folder that holds the name. Whatever the disk does
// meanwhile (a folder swapped for a link to elsewhere between the scan and a
// transfer), no write, rename or delete lands outside the root: a path that
// crosses a link fails with CrossesLink and is left unsynced.
//
// Paths are "/"-separated and relative to the root, in their on-disk
// spelling (see resolve_local_path in scan.h); "" is the root itself.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace lumvale {

// A path beneath the root crosses a symbolic link (or a folder on the way is
// one): the engine neither writes nor deletes through it.
class CrossesLink : public IoError {
public:
    explicit CrossesLink(const std::string& link_relpath);
};

// An open descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() noexcept;
    // Hands the descriptor over; the caller closes it.
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A name inside a folder beneath the root, held by the folder's descriptor.
struct Place {
    Fd folder;
    std::string name;
    std::string relpath;  // the whole relpath, for messages
};

class RootDir {
public:
    // Opens the root itself (a root that is a link is followed: the user put
    // the folder there). Throws IoError when it cannot be opened.
    explicit RootDir(const std::filesystem::path& root);

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // The on-disk spelling of a canonical relpath (resolve_local_path).
    std::string on_disk(const std::string& relpath) const;

    // The folder at relfolder. With `create`, missing folders are made on
    // the way (never through a link). Throws CrossesLink when a component is
    // a symbolic link, IoError for any other failure (ENOENT when missing).
    Fd open_folder(std::string_view relfolder, bool create = false) const;
    // The folder of relpath opened as above, and its last name.
    Place place(std::string_view relpath, bool create_folders = false) const;

    // The same, or nothing when a folder on the way is missing (or is a
    // file); CrossesLink still when one is a link.
    std::optional<Place> existing_place(std::string_view relpath) const;

    // Opens relpath for reading. The folders on the way are never links; the
    // file itself may be one (the scan follows links to files).
    Fd open_read(std::string_view relpath) const;

private:
    std::filesystem::path path_;
    Fd fd_;
};

// Status of the name itself; with `follow_link`, of what a link there
// points to. Nothing when absent.
std::optional<struct stat> status_of(const Place& p, bool follow_link = false);
// Creates the name exclusively for writing (O_EXCL, never through a link);
// an empty Fd when the name exists already.
Fd create_exclusive(const Place& folder, const std::string& name);
// Removes the file; false when it was absent already.
bool remove_file(const Place& p);
// Removes the folder when empty; false when it is not empty or absent.
bool remove_empty_folder(const Place& p);
// Renames from_name, in the same folder, to the name of `to`, replacing a
// file there.
void rename_replace(const std::string& from_name, const Place& to);
// Renames `from` to to_name in the same folder unless that name exists
// (false then; never replaces, even in a race).
bool rename_noreplace(const Place& from, const std::string& to_name);
// Sets the access and modification times of the open file to mtime.
void set_file_times(int fd, double mtime, const std::string& relpath);
// Flushes the whole file system holding the folder of fd to disk.
void flush_file_system(int fd, const std::string& path);

}  // namespace lumvale
