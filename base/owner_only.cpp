/*
 * Creates folders and files without access for group and others, and narrows existing ones. The
 * mode given at creation affects new entries only, so both functions then look at what is really
 * there. The folder function throws on failure; the file function returns -1 and leaves errno to
 * its caller.
 */
#include "base/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace lumvale {

namespace {

constexpr mode_t OTHERS_BITS = S_IRWXG | S_IRWXO;

}  // namespace

void ensure_owner_only_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // A bare relative name has no parent path, so this step is skipped and ec stays clear.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) throw_io_error("create folder", dir.parent_path().string(), ec.value());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw_io_error("create folder", dir.string(), errno);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw_io_error("stat", dir.string(), errno);
    // mkdir reports EEXIST for a plain file too, so the type is settled here.
    if (!S_ISDIR(st.st_mode)) throw_io_error("create folder", dir.string(), ENOTDIR);
    // mkdir's mode is cut by the umask; a folder of an older version kept its own.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        throw_io_error("chmod", dir.string(), errno);
    }
}

int open_owner_only_file(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & OTHERS_BITS) != 0 && ::fchmod(fd, 0600) != 0) {
        // close may overwrite errno, so the cause is kept across it.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace lumvale
