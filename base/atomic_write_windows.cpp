#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/atomic_write_sys.h"
#include "base/errors.h"
#include "base/windows_errno.h"

namespace lumvale::atomic_write_sys {

// Files in the user's profile are the user's alone through the ACL they
// inherit: there is no mode to set, and owner_only asks nothing more here.
int create(const std::filesystem::path& path, bool exclusive, bool /*owner_only*/, int* fd) {
    int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
    if (exclusive) flags |= _O_EXCL;
    *fd = ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    return *fd < 0 ? errno : 0;
}

int narrow_to_owner(int /*fd*/) { return 0; }

void write_all(int fd, std::string_view data, const std::string& name) {
    while (!data.empty()) {
        // The runtime counts in unsigned int.
        const unsigned int want = static_cast<unsigned int>(std::min<std::size_t>(data.size(), INT_MAX));
        const int n = ::_write(fd, data.data(), want);
        if (n < 0) throw_io_error("write", name, errno);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// _commit is FlushFileBuffers on the file's handle.
int flush(int fd) { return ::_commit(fd) == 0 ? 0 : errno; }

int close(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

// Write-through makes a rename that turns into a copy (another volume)
// reach the disk before the call returns.
int replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_of_windows_error(::GetLastError());
}

void remove(const std::filesystem::path& path) { ::_wunlink(path.c_str()); }

// NTFS journals the rename itself: there is no folder handle to flush.
void sync_folder(const std::filesystem::path& /*dir*/) {}

}  // namespace lumvale::atomic_write_sys
