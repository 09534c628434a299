#include "base/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "base/errors.h"

namespace lumvale {

namespace {

std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> before_rename_hook;

void call_hook(const std::filesystem::path& tmp) {
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        hook = before_rename_hook;
    }
    if (hook) hook(tmp);
}

void write_all(int fd, std::string_view data, const std::string& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_io_error("write", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string random_suffix(std::size_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
    std::string out(length, 'x');
    for (auto& c : out) c = alphabet[pick(gen)];
    return out;
}

void set_atomic_write_before_rename_hook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex);
    before_rename_hook = std::move(hook);
}

void atomic_write(const std::filesystem::path& target, std::string_view data,
                  const AtomicWriteOptions& options) {
    namespace fs = std::filesystem;
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw_io_error("create folder", dir.string(), ec.value());

    const mode_t mode = options.owner_only ? 0600 : 0666;
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::string name = options.temp_name;
        if (name.empty()) {
            std::string prefix = options.temp_prefix.empty()
                                     ? "." + target.filename().string() + ".tmp-"
                                     : options.temp_prefix;
            name = prefix + random_suffix();
        }
        tmp = dir / name;
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC;
        // A random name must be new; a fixed name belongs to this thread alone.
        if (options.temp_name.empty()) flags |= O_EXCL;
        fd = ::open(tmp.c_str(), flags, mode);
        if (fd < 0 && !(errno == EEXIST && options.temp_name.empty())) {
            throw_io_error("create", tmp.string(), errno);
        }
    }
    if (fd < 0) throw_io_error("create", tmp.string(), EEXIST);

    try {
        // O_TRUNC on a reused fixed name keeps its old mode; owner-only must hold.
        if (options.owner_only && ::fchmod(fd, 0600) != 0) {
            throw_io_error("chmod", tmp.string(), errno);
        }
        write_all(fd, data, tmp.string());
        if (options.durable && ::fsync(fd) != 0) throw_io_error("fsync", tmp.string(), errno);
        if (::close(fd) != 0) {
            fd = -1;
            throw_io_error("close", tmp.string(), errno);
        }
        fd = -1;
        call_hook(tmp);
        if (::rename(tmp.c_str(), target.c_str()) != 0) {
            throw_io_error("rename", tmp.string() + " -> " + target.string(), errno);
        }
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (options.durable) {
        // Make the rename itself durable; a failure here loses nothing already visible.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
}

std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code rm;
            if (std::filesystem::remove(it->path(), rm)) removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace lumvale
