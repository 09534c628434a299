#include "engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/errors.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "diag/log.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

double stat_mtime(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Why an entry whose status failed is left out.
std::string cannot_read(int err) { return std::string("cannot be read: ") + std::strerror(err); }

struct DirEntry {
    std::string name;  // on disk
    std::string key;   // NFC form
    unsigned char type;
};

// The folder's entries minus ignored names (download temporaries kept, so
// the caller can report them), with their NFC keys. Of names that differ
// only in normalisation, the one already in NFC (else the first listed)
// keeps the key; the others are reported and left out. `*err` is the errno
// of a failed listing, 0 when the whole folder was read.
std::vector<DirEntry> list_dir(int dfd, const std::string& where, int* err) {
    int fd = ::dup(dfd);
    if (fd < 0) {
        *err = errno;
        return {};
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        *err = errno;
        ::close(fd);
        return {};
    }
    std::vector<DirEntry> out;
    bool any_renamed = false;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry de{std::string(name), {}, e->d_type};
        if (is_ascii(name)) {
            de.key = de.name;
        } else if (!is_valid_utf8(name)) {
            // Such a name has no canonical form and cannot be sent to the
            // server; it stays on disk untouched.
            log.warning("scan: %s is not valid UTF-8 and is not synced",
                        quote_text(where.empty() ? de.name : where + "/" + de.name));
            continue;
        } else {
            de.key = to_nfc(name);
            if (de.key != de.name) any_renamed = true;
        }
        if (is_ignored(de.key) && !is_download_temp_name(de.name)) continue;
        out.push_back(std::move(de));
    }
    *err = errno;
    ::closedir(d);
    if (*err != 0) return {};
    if (any_renamed) {
        std::unordered_set<std::string> literal;
        for (auto& de : out) {
            if (de.key == de.name) literal.insert(de.key);
        }
        std::unordered_set<std::string> taken;
        std::vector<DirEntry> kept;
        for (auto& de : out) {
            bool clash = de.key != de.name && (literal.count(de.key) || !taken.insert(de.key).second);
            if (clash) {
                log.warning("scan: %s%s differs from another name only in Unicode form; left alone",
                            where.empty() ? "" : where + "/", de.name);
                continue;
            }
            kept.push_back(std::move(de));
        }
        out.swap(kept);
    }
    return out;
}

// A folder waiting to be listed: its canonical and on-disk relpaths.
struct DirTask {
    std::string key;
    std::string disk;
};

// Walks the tree on every core: folders go through one shared queue, each
// thread lists whole folders and collects what it finds on its own, so the
// only shared step is taking and handing out folders.
class TreeWalker {
public:
    TreeWalker(int root_fd, bool want_files) : root_fd_(root_fd), want_files_(want_files) {}

    // errno of a failed listing of the root itself, 0 when it was listed.
    // Read after run().
    int root_error() const { return root_error_; }

    // The files come in `parts`, one list per thread, not joined: joining
    // would hold every entry twice for a moment, a hundred megabytes at a
    // million files.
    void run(std::vector<std::vector<ScanEntry>>* parts, std::set<std::string>* dirs,
             std::vector<std::string>* leftovers, std::vector<std::pair<std::string, std::string>>* unseen) {
        queue_.push_back(DirTask{});
        unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        std::vector<Found> found(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                pool.emplace_back([this, &found, t] { work(found[t]); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones running share the queue
            }
        }
        work(found[0]);
        for (auto& t : pool) t.join();
        for (auto& f : found) {
            if (parts && !f.files.empty()) parts->push_back(std::move(f.files));
            if (dirs) dirs->insert(std::make_move_iterator(f.dirs.begin()), std::make_move_iterator(f.dirs.end()));
            if (leftovers) leftovers->insert(leftovers->end(), f.leftovers.begin(), f.leftovers.end());
            if (unseen) unseen->insert(unseen->end(), f.unseen.begin(), f.unseen.end());
        }
        if (unseen) std::sort(unseen->begin(), unseen->end());
    }

private:
    struct Found {
        std::vector<ScanEntry> files;
        std::vector<std::string> dirs;
        std::vector<std::string> leftovers;
        std::vector<std::pair<std::string, std::string>> unseen;
    };

    void work(Found& found) {
        std::vector<DirTask> subdirs;
        for (;;) {
            DirTask task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
                if (queue_.empty()) return;  // nothing queued and nobody listing: done
                task = std::move(queue_.back());
                queue_.pop_back();
                ++busy_;
            }
            subdirs.clear();
            list_folder(task, found, subdirs);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& d : subdirs) queue_.push_back(std::move(d));
                --busy_;
            }
            cv_.notify_all();
        }
    }

    // A folder that cannot be listed hides what it holds. The root's failure
    // is kept apart: it ends the scan.
    void unlistable(const DirTask& task, Found& found, int err) {
        if (task.key.empty()) {
            root_error_ = err;  // only the thread listing the root writes it
            return;
        }
        std::string why = std::strerror(err);
        log.warning("scan: cannot list %s (%s); nothing below it is synced this time", quote_text(task.disk), why);
        found.unseen.emplace_back(task.key, "folder cannot be read: " + why);
    }

    void list_folder(const DirTask& task, Found& found, std::vector<DirTask>& subdirs) {
        int dfd = task.disk.empty()
                      ? ::dup(root_fd_)
                      : ::openat(root_fd_, task.disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) {
            unlistable(task, found, errno);
            return;
        }
        int err = 0;
        std::vector<DirEntry> entries = list_dir(dfd, task.disk, &err);
        if (err != 0) {
            ::close(dfd);
            unlistable(task, found, err);
            return;
        }
        for (auto& de : entries) {
            std::string key = task.key.empty() ? de.key : task.key + "/" + de.key;
            if (de.name.find('\\') != std::string::npos) {
                // Legal here, but no other system can hold such a name, and
                // the server would read the backslash as a folder separator.
                if (want_files_) found.unseen.emplace_back(std::move(key), BACKSLASH_NAME_REASON);
                continue;
            }
            unsigned char type = de.type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN || type == DT_LNK || (type == DT_REG && want_files_)) {
                // Status of the target: links are followed to decide what they are.
                if (::fstatat(dfd, de.name.c_str(), &st, 0) != 0) {
                    // Gone since the listing, or a dangling link: nothing there.
                    // Any other failure hides what is there.
                    if (errno != ENOENT && want_files_) found.unseen.emplace_back(std::move(key), cannot_read(errno));
                    continue;
                }
                have_stat = true;
                if (S_ISDIR(st.st_mode)) {
                    if (type == DT_LNK) {
                        // A link to a folder counts as a folder but is never
                        // entered: what lies below it is unknown, not deleted.
                        if (want_files_) found.unseen.emplace_back(key, "folder is a link to another place");
                        found.dirs.push_back(std::move(key));
                        continue;
                    }
                    type = DT_DIR;
                } else if (S_ISREG(st.st_mode)) {
                    type = DT_REG;
                } else {
                    continue;
                }
            }
            std::string disk = task.disk.empty() ? de.name : task.disk + "/" + de.name;
            if (is_download_temp_name(de.name)) {
                if (type == DT_REG && want_files_) found.leftovers.push_back(std::move(disk));
                continue;
            }
            if (type == DT_DIR) {
                found.dirs.push_back(key);
                subdirs.push_back(DirTask{std::move(key), std::move(disk)});
                continue;
            }
            if (type != DT_REG || !want_files_) continue;
            if (!have_stat && ::fstatat(dfd, de.name.c_str(), &st, 0) != 0) {
                if (errno != ENOENT) found.unseen.emplace_back(std::move(key), cannot_read(errno));
                continue;
            }
            ScanEntry e;
            if (disk != key) e.disk_relpath = std::move(disk);
            e.relpath = std::move(key);
            e.size = static_cast<std::int64_t>(st.st_size);
            e.mtime = stat_mtime(st);
            found.files.push_back(std::move(e));
        }
        ::close(dfd);
    }

    int root_fd_;
    bool want_files_;
    int root_error_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DirTask> queue_;
    int busy_ = 0;
};

void walk_root(const fs::path& root, bool want_files, std::vector<std::vector<ScanEntry>>* parts,
               std::set<std::string>* dirs, std::vector<std::string>* leftovers = nullptr,
               std::vector<std::pair<std::string, std::string>>* unseen = nullptr) {
    // An unreadable root would look like a folder whose files were all deleted.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_io_error("open", root.string(), errno);
    TreeWalker walker(fd, want_files);
    walker.run(parts, dirs, leftovers, unseen);
    ::close(fd);
    if (walker.root_error() != 0) throw_io_error("list", root.string(), walker.root_error());
}

// A file whose digest the scan must compute: its record in the scan's map
// (nodes of an unordered_map stay where they are) and its on-disk spelling
// when that differs from the key.
struct HashJob {
    FileMap::value_type* file;
    std::string disk_relpath;
};

// Hashes every job's file into its record; with more than one job on every
// core. The first failure stops the others and is rethrown.
void hash_all(const fs::path& root, std::vector<HashJob>& jobs) {
    auto hash_one = [&](std::size_t k) {
        HashJob& job = jobs[k];
        job.file->second.sha256 =
            sha256_file_digest(root / (job.disk_relpath.empty() ? job.file->first : job.disk_relpath));
    };
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (jobs.size() < 2 || threads == 1) {
        for (std::size_t k = 0; k < jobs.size(); ++k) hash_one(k);
        return;
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    auto worker = [&] {
        for (;;) {
            std::size_t k = next.fetch_add(1);
            if (k >= jobs.size() || failed.load()) return;
            try {
                hash_one(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the calling thread hashes the rest
        }
    }
    worker();
    for (auto& t : pool) t.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace

std::vector<ScanEntry> scan_tree(const fs::path& root, std::vector<std::string>* leftovers,
                                 std::vector<std::pair<std::string, std::string>>* unseen) {
    std::vector<std::vector<ScanEntry>> parts;
    walk_root(root, true, &parts, nullptr, leftovers, unseen);
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<ScanEntry> files;
    files.reserve(total);
    for (auto& part : parts) {
        files.insert(files.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        std::vector<ScanEntry>().swap(part);
    }
    return files;
}

std::set<std::string> scan_local_dirs(const fs::path& root) {
    std::set<std::string> dirs;
    walk_root(root, false, nullptr, &dirs);
    return dirs;
}

FileMap scan_local(const fs::path& root, const FileMap& prev_files, std::vector<std::string>* leftovers,
                   std::vector<std::pair<std::string, std::string>>* unseen, std::set<std::string>* dirs) {
    std::vector<std::vector<ScanEntry>> parts;
    walk_root(root, true, &parts, dirs, leftovers, unseen);
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    FileMap out;
    out.reserve(total);
    // Each part goes into the map and is freed before the next: the entries
    // and the map never both hold every file.
    std::vector<HashJob> jobs;
    for (auto& part : parts) {
        for (ScanEntry& e : part) {
            Sha256Digest sha;
            auto prev = prev_files.find(e.relpath);
            const bool unchanged = prev != prev_files.end() && prev->second.size == e.size &&
                                   std::fabs(prev->second.mtime - e.mtime) < 0.000001;
            if (unchanged) sha = prev->second.sha256;
            auto [at, added] = out.emplace(std::move(e.relpath), FileRecord{sha, e.size, e.mtime});
            // A second entry for a path keeps the first, as the map does.
            if (added && !unchanged) jobs.push_back({&*at, std::move(e.disk_relpath)});
        }
        std::vector<ScanEntry>().swap(part);
    }
    hash_all(root, jobs);
    return out;
}

fs::path resolve_local_path(const fs::path& root, const std::string& relpath) {
    fs::path direct = root / relpath;
    if (is_ascii(relpath)) return direct;
    struct stat st {};
    if (::lstat(direct.c_str(), &st) == 0) return direct;
    fs::path cur = root;
    std::size_t start = 0;
    while (start <= relpath.size()) {
        std::size_t end = relpath.find('/', start);
        std::string seg = relpath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        fs::path candidate = cur / seg;
        if (!is_ascii(seg) && ::lstat(candidate.c_str(), &st) != 0) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(cur, ec); !ec && it != fs::end(it); it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (to_nfc(name) == seg) {
                    candidate = it->path();
                    break;
                }
            }
        }
        cur = candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return cur;
}

}  // namespace lumvale
