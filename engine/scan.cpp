#include "engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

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

struct DirEntry {
    std::string name;  // on disk
    std::string key;   // NFC form
    unsigned char type;
};

// The folder's entries minus ignored names, with their NFC keys. Of names
// that differ only in normalisation, the one already in NFC (else the first
// listed) keeps the key; the others are reported and left out.
std::vector<DirEntry> list_dir(int dfd, const std::string& where, bool* ok) {
    *ok = false;
    int fd = ::dup(dfd);
    if (fd < 0) return {};
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return {};
    }
    std::vector<DirEntry> out;
    bool any_renamed = false;
    while (dirent* e = ::readdir(d)) {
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
        if (is_ignored(de.key)) continue;
        out.push_back(std::move(de));
    }
    ::closedir(d);
    *ok = true;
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

struct Walker {
    bool want_files;
    std::vector<ScanEntry>* files = nullptr;
    std::set<std::string>* dirs = nullptr;

    // dfd is open on the folder whose canonical relpath is key_prefix and
    // on-disk relpath disk_prefix ("" at the root).
    void walk(int dfd, const std::string& key_prefix, const std::string& disk_prefix) {
        bool ok = false;
        std::vector<DirEntry> entries = list_dir(dfd, disk_prefix, &ok);
        if (!ok) return;
        std::vector<const DirEntry*> subdirs;
        for (const auto& de : entries) {
            std::string key = key_prefix.empty() ? de.key : key_prefix + "/" + de.key;
            std::string disk = disk_prefix.empty() ? de.name : disk_prefix + "/" + de.name;
            unsigned char type = de.type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN || type == DT_LNK || (type == DT_REG && want_files)) {
                // Status of the target: links are followed to decide what they are.
                if (::fstatat(dfd, de.name.c_str(), &st, 0) != 0) continue;
                have_stat = true;
                if (S_ISDIR(st.st_mode)) {
                    if (type == DT_LNK) {
                        // A link to a folder counts as a folder but is never entered.
                        if (dirs) dirs->insert(key);
                        continue;
                    }
                    type = DT_DIR;
                } else if (S_ISREG(st.st_mode)) {
                    type = DT_REG;
                } else {
                    continue;
                }
            }
            if (type == DT_DIR) {
                if (dirs) dirs->insert(key);
                subdirs.push_back(&de);
                continue;
            }
            if (type != DT_REG || !want_files) continue;
            if (!have_stat && ::fstatat(dfd, de.name.c_str(), &st, 0) != 0) continue;
            ScanEntry e;
            e.relpath = std::move(key);
            if (disk != e.relpath) e.disk_relpath = std::move(disk);
            e.size = static_cast<std::int64_t>(st.st_size);
            e.mtime = stat_mtime(st);
            files->push_back(std::move(e));
        }
        for (const DirEntry* de : subdirs) {
            int sub = ::openat(dfd, de->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;  // unlistable folders are skipped without a report
            walk(sub, key_prefix.empty() ? de->key : key_prefix + "/" + de->key,
                 disk_prefix.empty() ? de->name : disk_prefix + "/" + de->name);
            ::close(sub);
        }
    }
};

void walk_root(const fs::path& root, Walker& w) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    w.walk(fd, "", "");
    ::close(fd);
}

struct HashJob {
    const ScanEntry* entry;
    FileRecord* out;
};

// Hashes every job; on more than one job, on every core. The first failure
// stops the others and is rethrown.
void hash_all(const fs::path& root, std::vector<HashJob>& jobs) {
    auto hash_one = [&root](const HashJob& j) {
        const std::string& rel = j.entry->disk_relpath.empty() ? j.entry->relpath : j.entry->disk_relpath;
        j.out->sha256 = sha256_file(root / rel);
    };
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (jobs.size() < 2 || threads == 1) {
        for (auto& j : jobs) hash_one(j);
        return;
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    auto worker = [&] {
        for (;;) {
            std::size_t i = next.fetch_add(1);
            if (i >= jobs.size() || failed.load()) return;
            try {
                hash_one(jobs[i]);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace

std::vector<ScanEntry> scan_tree(const fs::path& root) {
    std::vector<ScanEntry> files;
    Walker w{true, &files, nullptr};
    walk_root(root, w);
    return files;
}

std::set<std::string> scan_local_dirs(const fs::path& root) {
    std::set<std::string> dirs;
    Walker w{false, nullptr, &dirs};
    walk_root(root, w);
    return dirs;
}

FileMap scan_local(const fs::path& root, const FileMap& prev_files) {
    std::vector<ScanEntry> entries = scan_tree(root);
    FileMap out;
    out.reserve(entries.size());
    std::vector<HashJob> jobs;
    for (const auto& e : entries) {
        FileRecord& rec = out[e.relpath];
        rec.size = e.size;
        rec.mtime = e.mtime;
        auto prev = prev_files.find(e.relpath);
        if (prev != prev_files.end() && prev->second.size == e.size &&
            std::fabs(prev->second.mtime - e.mtime) < 0.000001) {
            rec.sha256 = prev->second.sha256;
        } else {
            jobs.push_back({&e, &rec});
        }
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
