#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/errors.h"
#include "base/json_file.h"

namespace lumvale {

std::string read_file_text(const std::filesystem::path& path) {
    // The wide path, binary (no CR LF translation), not inherited by children.
    int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) throw_io_error("open", path.string(), errno);
    std::string out;
    // One allocation of the right size, as on POSIX.
    struct _stat64 st {};
    if (::_fstat64(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        int n = ::_read(fd, buf, sizeof buf);
        if (n < 0) {
            int err = errno;
            ::_close(fd);
            throw_io_error("read", path.string(), err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::_close(fd);
    return out;
}

}  // namespace lumvale
