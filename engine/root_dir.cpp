/*
 * Walks relative paths folder by folder with openat, each step starting from the descriptor of the
 * folder before it, and hands back a Place: the open parent folder plus the last name. The free
 * functions then act on that name relative to the held descriptor, so a folder swapped on disk
 * after the walk cannot redirect them. Unexpected failures become IoError with the errno, while
 * outcomes such as a missing file or a taken name come back as false or an empty value.
 */
#include "engine/root_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "engine/scan.h"
#include "platform/rename_noreplace.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string joined(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

// The failure of opening `name` (at relpath) in dir as a folder: a link
// there is CrossesLink, anything else an IoError for the errno.
[[noreturn]] void throw_folder_error(int dir, const std::string& name, const std::string& relpath, int err) {
    // With O_NOFOLLOW and O_DIRECTORY together, a link can fail with either code, and a plain file
    // with ENOTDIR too. A second look at the name, without following it, tells them apart.
    if (err == ELOOP || err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            throw CrossesLink(relpath);
        }
    }
    throw_io_error("open folder", relpath, err);
}

}  // namespace

CrossesLink::CrossesLink(const std::string& link_relpath)
    : IoError(fmt::format("the path crosses a symbolic link ({}) and is not synced", link_relpath), ELOOP) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    // On self-assignment reset() would close the very descriptor that is to be kept.
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RootDir::RootDir(const fs::path& root) : path_(root) {
    fd_ = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) throw_io_error("open folder", root.string(), errno);
}

std::string RootDir::on_disk(const std::string& relpath) const {
    return resolve_local_path(path_, relpath).lexically_relative(path_).generic_string();
}

Fd RootDir::open_folder(std::string_view relfolder, bool create) const {
    // The walk closes cur at each step, so it starts from a duplicate and leaves the root's
    // descriptor open. For an empty relfolder the duplicate is the result.
    Fd cur(::dup(fd_.get()));
    if (!cur) throw_io_error("open folder", path_.string(), errno);
    std::size_t start = 0;
    while (start < relfolder.size()) {
        // For "A/B" the first round gives name "A", rel "A" and start 2; the second gives "B",
        // "A/B" and start 4, past the end. Doubled slashes give an empty name, which is skipped.
        std::size_t end = relfolder.find('/', start);
        if (end == std::string_view::npos) end = relfolder.size();
        std::string name(relfolder.substr(start, end - start));
        std::string rel(relfolder.substr(0, end));
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // O_NOFOLLOW does not stop "..", which could climb above the root.
        if (name == "..") throw_io_error("open folder", rel, EINVAL);
        int fd = ::openat(cur.get(), name.c_str(), FOLDER_FLAGS);
        if (fd < 0 && errno == ENOENT && create) {
            // Another thread may make the same folder at once: EEXIST is fine,
            // and the open that follows still refuses a link.
            if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                throw_io_error("create folder", rel, errno);
            }
            fd = ::openat(cur.get(), name.c_str(), FOLDER_FLAGS);
        }
        if (fd < 0) throw_folder_error(cur.get(), name, rel, errno);
        cur = Fd(fd);
    }
    return cur;
}

Place RootDir::place(std::string_view relpath, bool create_folders) const {
    std::size_t slash = relpath.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : relpath.substr(0, slash);
    std::string name(slash == std::string_view::npos ? relpath : relpath.substr(slash + 1));
    // The name must be a real entry of its folder. "" and "A/" both leave it empty and fail, so
    // the root itself never becomes a Place.
    if (name.empty() || name == "." || name == "..") throw_io_error("open", std::string(relpath), EINVAL);
    return Place{open_folder(folder, create_folders), std::move(name), std::string(relpath)};
}

std::optional<Place> RootDir::existing_place(std::string_view relpath) const {
    try {
        return place(relpath);
    } catch (const CrossesLink&) {
        throw;
    } catch (const IoError& e) {
        // Nothing can exist below a missing folder or a plain file, so both count as absent; other
        // codes, such as EINVAL for a bad name, still throw.
        if (e.code() == ENOENT || e.code() == ENOTDIR) return std::nullopt;
        throw;
    }
}

Fd RootDir::open_read(std::string_view relpath) const {
    Place p = place(relpath);
    Fd fd(::openat(p.folder.get(), p.name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw_io_error("open", p.relpath, errno);
    return fd;
}

std::optional<struct stat> status_of(const Place& p, bool follow_link) {
    struct stat st {};
    if (::fstatat(p.folder.get(), p.name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return st;
    // With follow_link, a link whose target is missing also ends here and counts as absent.
    if (errno == ENOENT) return std::nullopt;
    throw_io_error("stat", p.relpath, errno);
}

Fd create_exclusive(const Place& folder, const std::string& name) {
    int fd = ::openat(folder.folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    if (fd < 0) {
        if (errno == EEXIST) return Fd();
        // folder.relpath names a file, so its parent is taken first: "A/B/f.txt" with name "t" is
        // reported as "A/B/t".
        throw_io_error("create", joined(fs::path(folder.relpath).parent_path().generic_string(), name), errno);
    }
    return Fd(fd);
}

bool remove_file(const Place& p) {
    if (::unlinkat(p.folder.get(), p.name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    throw_io_error("remove", p.relpath, errno);
}

bool remove_empty_folder(const Place& p) {
    // The kernel tests for emptiness and removes in one step, so a file that arrives meanwhile is
    // not lost. Every failure gives false, a lack of permission included.
    return ::unlinkat(p.folder.get(), p.name.c_str(), AT_REMOVEDIR) == 0;
}

void rename_replace(const std::string& from_name, const Place& to) {
    if (::renameat(to.folder.get(), from_name.c_str(), to.folder.get(), to.name.c_str()) != 0) {
        throw_io_error("rename", to.relpath, errno);
    }
}

bool rename_noreplace(const Place& from, const std::string& to_name) {
    int err = platform::rename_noreplace_at(from.folder.get(), from.name, to_name);
    if (err == 0) return true;
    if (err == EEXIST) return false;
    throw_io_error("move aside", from.relpath + " -> " + to_name, err);
}

void set_file_times(int fd, double mtime, const std::string& relpath) {
    // Rounding down keeps the nanoseconds from going negative: -0.25 becomes -1 second plus
    // 750,000,000 ns.
    double whole = std::floor(mtime);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>((mtime - whole) * 1e9);
    // For a tiny negative mtime such as -1e-20 the fraction rounds to 1.0, giving 1,000,000,000
    // ns, which futimens would reject.
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    timespec times[2] = {ts, ts};
    if (::futimens(fd, times) != 0) throw_io_error("set times", relpath, errno);
}

void flush_file_system(int fd, const std::string& path) {
    if (::syncfs(fd) != 0) throw_io_error("flush", path, errno);
}

}  // namespace lumvale
