/*
 * Replaces a file's content by filling a temporary beside it and renaming that over the target.
 * atomic_write is a one-piece call of atomic_write_pieces, which runs create, optional mode
 * narrowing, produce, optional flush, close, hook and rename in that order. An exception after the
 * temporary is open reaches one catch block, which deletes it and rethrows. Temporaries left by a
 * killed process never get there; remove_leftover_temporaries collects those by prefix.
 */
#include "base/atomic_write.h"

#include <cerrno>
#include <mutex>
#include <random>

#include "base/atomic_write_sys.h"
#include "base/errors.h"

namespace lumvale {

namespace {

std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> before_rename_hook;

void call_hook(const std::filesystem::path& tmp) {
    // Copied under the lock and called outside it, so a hook that itself sets or clears the hook
    // does not deadlock.
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        hook = before_rename_hook;
    }
    if (hook) hook(tmp);
}

// A UTF-8 name as a path: on Windows a plain std::string would be read in
// the ANSI code page.
std::filesystem::path utf8_name(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

std::string random_suffix(std::size_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}()};
    // Both bounds are inclusive: sizeof counts 36 characters plus the terminating NUL, so 37 - 2 =
    // 35 is the last valid index.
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
    atomic_write_pieces(target, [data](const PieceSink& put) { put(data); }, options);
}

void atomic_write_pieces(const std::filesystem::path& target, const std::function<void(const PieceSink&)>& produce,
                         const AtomicWriteOptions& options) {
    namespace fs = std::filesystem;
    fs::path dir = target.parent_path();
    // A bare name such as state.json has no parent part; the current folder takes its place.
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw_io_error("create folder", dir.string(), ec.value());

    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        if (!options.temp_name.empty()) {
            tmp = dir / utf8_name(options.temp_name);
        } else if (!options.temp_prefix.empty()) {
            tmp = dir / utf8_name(options.temp_prefix + random_suffix());
        } else {
            // The target's own name stays native: it need not be UTF-8 text.
            fs::path name(".");
            name += target.filename().native();
            name += ".tmp-" + random_suffix();
            tmp = dir / name;
        }
        // A random name must be new; a fixed name belongs to this thread alone.
        const bool exclusive = options.temp_name.empty();
        // EEXIST on a random name goes round again with a new suffix; any other error, or any
        // error on a fixed name, ends the write here.
        if (int err = atomic_write_sys::create(tmp, exclusive, options.owner_only, &fd);
            err != 0 && !(err == EEXIST && exclusive)) {
            throw_io_error("create", tmp.string(), err);
        }
    }
    if (fd < 0) throw_io_error("create", tmp.string(), EEXIST);

    try {
        // O_TRUNC on a reused fixed name keeps its old mode; owner-only must hold.
        if (options.owner_only) {
            // Done before produce, so no content is written under the wider mode.
            if (int err = atomic_write_sys::narrow_to_owner(fd)) throw_io_error("chmod", tmp.string(), err);
        }
        const std::string tmp_name = tmp.string();
        // The sink refers to tmp_name, so produce must not keep it for use after this function
        // returns.
        produce([fd, &tmp_name](std::string_view piece) { atomic_write_sys::write_all(fd, piece, tmp_name); });
        if (options.durable) {
            if (int err = atomic_write_sys::flush(fd)) throw_io_error("fsync", tmp.string(), err);
        }
        const int closed = atomic_write_sys::close(fd);
        // Cleared before the check: the catch block must not close this number again, as another
        // thread may have been given it since.
        fd = -1;
        if (closed != 0) throw_io_error("close", tmp.string(), closed);
        call_hook(tmp);
        if (int err = atomic_write_sys::replace(tmp, target)) {
            throw_io_error("rename", tmp.string() + " -> " + target.string(), err);
        }
    } catch (...) {
        if (fd >= 0) atomic_write_sys::close(fd);
        atomic_write_sys::remove(tmp);
        throw;
    }
    // Make the rename itself durable; a failure here loses nothing already visible.
    if (options.durable) atomic_write_sys::sync_folder(dir);
}

std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Strictly longer than the prefix: with prefix .state- a file named exactly .state- is
        // kept.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code rm;
            if (std::filesystem::remove(it->path(), rm)) removed.push_back(name);
        }
    }
    return removed;
}

}  // namespace lumvale
