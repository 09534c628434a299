/*
 * Mirrors the enabled personal folders one way into a Backups tree under a root folder.
 * backup_step ties it together: it checks the enabled keys and the age of a marker file, calls
 * run_backup, then renews the marker. run_backup locates the folders through detection and hands
 * each to mirror_tree. There a Mirror first walks the source, copying what changed and collecting
 * the wanted relative paths, and then prunes the copy against that set, so the walk must be
 * complete before anything is deleted. A file that fails is counted and the rest goes on.
 */
#include "app/known_folders.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unordered_set>
#include <sstream>
#include <system_error>

#include "base/atomic_write.h"
#include "base/errors.h"
#include "base/utf8.h"
#include "diag/log.h"
#include "engine/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumvale::known_folders {
namespace {

// ---- Finding the folders ---------------------------------------------------

const char* user_dirs_name(std::string_view key) {
    if (key == "Desktop") return "XDG_DESKTOP_DIR";
    if (key == "Documents") return "XDG_DOCUMENTS_DIR";
    if (key == "Pictures") return "XDG_PICTURES_DIR";
    // The variable is singular here although the key is plural.
    if (key == "Downloads") return "XDG_DOWNLOAD_DIR";
    return "";
}

// HOME wins when it is set and not empty; the account data or USERPROFILE serves a process started
// without it. The result is an empty path when nothing answers, which detect_env has to allow for.
fs::path user_home() {
    const char* h = std::getenv("HOME");
    if (h && *h) return fs::path(h);
#ifndef _WIN32
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
#else
    if (const char* p = std::getenv("USERPROFILE"); p && *p) return fs::path(p);
#endif
    return {};
}

std::string trim_blanks(std::string_view s) {
    // The carriage return is in the set so that files with CRLF line ends parse too; the newline
    // is already gone, as the parser splits on it.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// The value of a `NAME="..."` line as the shell would read it (the file is
// meant to be sourced): double quotes with backslash escapes, or a bare word.
std::optional<std::string> shell_value(std::string_view raw) {
    std::string out;
    if (raw.empty()) return out;
    if (raw.front() != '"') {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                out += raw[++i];
            } else if (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '#') {
                break;
            } else {
                out += raw[i];
            }
        }
        return out;
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        // Text after the closing quote, such as a trailing comment, is ignored.
        if (c == '"') return out;
        // Inside double quotes a backslash disappears only before a quote, backslash, dollar or
        // backtick: "a\$b" gives a$b, but "a\b" keeps its backslash.
        if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[i + 1];
            if (n == '"' || n == '\\' || n == '$' || n == '`') {
                out += n;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return std::nullopt;  // no closing quote
}

// ---- The machine name ------------------------------------------------------

bool is_space(unsigned int cp) {
    // These control characters are not in the Unicode separator categories tested below, so they
    // have to be listed by hand.
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Combining marks are not in this list. A letter followed by a separate accent therefore counts as
// one accepted character and one rejected.
bool is_letter_or_digit(unsigned int cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// One character of the text: a well-formed sequence, or a single stray byte
// (cp set to a value no category check accepts).
struct Char {
    std::size_t len;
    unsigned int cp;
    bool valid;
};

// The lengths add up to the size of the text, so a caller can recover byte positions by summing
// them. A stray byte still moves the loop on by one, so broken text cannot stall it.
std::vector<Char> characters(std::string_view s) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned int cp = 0;
        std::size_t n = utf8_sequence_length(s, i, &cp);
        if (n == 0) {
            out.push_back({1, 0, false});
            i += 1;
        } else {
            out.push_back({n, cp, true});
            i += n;
        }
    }
    return out;
}

// ---- File facts --------------------------------------------------------------

struct Facts {
    // Stays false when the entry is missing or cannot be examined; the other fields then mean
    // nothing.
    bool ok = false;
    bool regular = false;
    bool directory = false;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

#ifndef _WIN32
Facts from_stat(const struct stat& st) {
    Facts f;
    f.ok = true;
    f.regular = S_ISREG(st.st_mode);
    f.directory = S_ISDIR(st.st_mode);
    f.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one number, so two times can be compared by a plain
    // subtraction. 64 bits last until the year 2262.
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return f;
}

Facts facts(const fs::path& p, bool follow) {
    struct stat st {};
    // With follow set a link is judged by its target, otherwise as the link itself. Every failure
    // gives the same answer, ok == false.
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return {};
    return from_stat(st);
}

// An open folder whose entries are looked up relative to it: the kernel
// then walks one name instead of the whole path, which is most of the cost
// of a run where nothing changed.
class OpenFolder {
public:
    explicit OpenFolder(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, and by then the number could belong to
    // another file.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    Facts facts(const fs::path& dir, const std::string& name, bool follow) const {
        // If the folder could not be opened, lookups still work, only by full path.
        if (fd_ < 0) return ::lumvale::known_folders::facts(dir / name, follow);
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return {};
        return from_stat(st);
    }

private:
    int fd_;
};

// Permission bits and both times of the source onto the copy.
void copy_attributes(const fs::path& src, const fs::path& dst) {
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) throw IoError(fmt::format("cannot read {}", src.string()), errno);
    // The mask drops the file type bits of st_mode and keeps the permissions with setuid, setgid
    // and sticky.
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0)
        throw IoError(fmt::format("cannot set permissions of {}", dst.string()), errno);
    // The modification time matters to the next run: copy_if_changed compares it, and without it
    // every file would be copied again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
        throw IoError(fmt::format("cannot set times of {}", dst.string()), errno);
}

void set_file_time(const fs::path& p, double epoch_seconds) {
    timespec ts{};
    // floor keeps the nanoseconds from going negative for times before 1970: -1.5 becomes -2 s
    // plus 500000000 ns.
    ts.tv_sec = static_cast<time_t>(std::floor(epoch_seconds));
    ts.tv_nsec = static_cast<long>((epoch_seconds - std::floor(epoch_seconds)) * 1e9);
    const timespec times[2] = {ts, ts};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}
#else
std::int64_t to_ns(fs::file_time_type t) {
    // The file clock may count from another epoch, so the time goes through system_clock first;
    // due() sets it against the clock's epoch seconds.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::clock_cast<std::chrono::system_clock>(t).time_since_epoch())
        .count();
}

Facts facts(const fs::path& p, bool follow) {
    std::error_code ec;
    Facts f;
    const auto st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return f;
    f.ok = true;
    f.regular = fs::is_regular_file(st);
    f.directory = fs::is_directory(st);
    if (f.regular) {
        f.size = static_cast<std::int64_t>(fs::file_size(p, ec));
        f.mtime_ns = to_ns(fs::last_write_time(p, ec));
    }
    return f;
}

// Lookups by full path: no handle to keep.
class OpenFolder {
public:
    // Same interface as the POSIX class, so Mirror needs no platform branches.
    explicit OpenFolder(const fs::path&) {}
    Facts facts(const fs::path& dir, const std::string& name, bool follow) const {
        return ::lumvale::known_folders::facts(dir / name, follow);
    }
};

void copy_attributes(const fs::path& src, const fs::path& dst) {
    // These overloads throw on failure; copy_file_over catches that and counts it as a failed
    // file.
    fs::permissions(dst, fs::status(src).permissions());
    fs::last_write_time(dst, fs::last_write_time(src));
}

void set_file_time(const fs::path& p, double epoch_seconds) {
    std::error_code ec;
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(epoch_seconds)));
    fs::last_write_time(p, std::chrono::clock_cast<fs::file_time_type::clock>(sys), ec);
}
#endif

constexpr std::int64_t SAME_TIME_NS = 2'000'000'000;  // FAT and SMB copies round times to 2 s

// The root is the empty string, so its children get "a" and not "/a". The slash is used on every
// platform, because these strings are keys in wanted_.
std::string join_rel(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

bool hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// ---- The mirror ------------------------------------------------------------

class Mirror {
public:
    // One object serves one run: wanted_ is never cleared and run() moves the counts out.
    Mirror(const fs::path& src, const fs::path& dst, bool skip_hidden)
        : src_(src), dst_(dst), skip_hidden_(skip_hidden) {}

    MirrorStats run() {
        walk_source("", src_);
        // A folder whose listing failed would look empty: deleting against
        // it would empty the copy here and then on the server.
        if (stats_.unlistable.empty()) prune("", dst_);
        return std::move(stats_);
    }

private:
    struct Listing {
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };

    // Sorts the entries of one folder into files to copy and folders to walk. On false the listing
    // may be partial and must not be used.
    bool list(const fs::path& dir, Listing& out, std::error_code& ec) {
        fs::directory_iterator it(dir, ec);
        if (ec) return false;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return false;
            const std::string name = it->path().filename().string();
            // The type comes with the listing on most file systems: no stat
            // here, so an unchanged file costs only the two in the comparison.
            std::error_code lec;
            const fs::file_type type = it->symlink_status(lec).type();
            if (lec) continue;  // vanished while listing
            if (type == fs::file_type::directory) {
                out.folders.push_back(name);
                continue;
            }
            if (type == fs::file_type::regular) {
                out.files.push_back(name);
                continue;
            }
            // A link: to a file it is copied as that file (a broken one fails
            // to copy and counts); to a folder it is neither walked nor copied.
            if (type == fs::file_type::symlink) {
                const Facts target = facts(it->path(), true);
                if (!target.ok || target.regular) out.files.push_back(name);
            }
            // Devices, sockets and pipes are no user's documents; reading a
            // pipe would block the backup.
        }
        // An iterator that fails to advance becomes the end iterator, so the loop stops as if it
        // were done. This check tells a listing cut short from a complete one.
        if (ec) return false;
        // Sorted, so the order of copying does not depend on the file system.
        std::sort(out.files.begin(), out.files.end());
        std::sort(out.folders.begin(), out.folders.end());
        return true;
    }

    void walk_source(const std::string& rel, const fs::path& dir) {
        // Entered before anything can fail, so prune() does not remove the folder because its
        // copying went wrong.
        wanted_.insert(rel);
        const fs::path target = rel.empty() ? dst_ : dst_ / fs::path(rel);
        bool target_ok = true;
        std::error_code ec;
        if (!rel.empty()) {
            fs::create_directory(target, ec);
            // follow is false, so a link standing in this place is not taken for a folder and this
            // folder's own files are not copied through it.
            if (ec || !facts(target, false).directory) {
                ++stats_.errors;
                target_ok = false;
            }
        }
        Listing listing;
        // A single entry in unlistable switches off pruning for the whole mirror, not just for
        // this folder. Its subfolders are unknown, so the walk ends here while its siblings go on.
        if (!list(dir, listing, ec)) {
            ++stats_.errors;
            stats_.unlistable.push_back(rel);
            lumvale::log.warning("backup: cannot list %s (%s); its copy is kept unchanged", dir.string(),
                                 ec.message());
            return;
        }
        if (target_ok) {
            const OpenFolder from(dir), to(target);
            for (const auto& name : listing.files) {
                // A hidden name never enters wanted_, so a copy of it left from earlier is pruned.
                if (skip_hidden_ && hidden(name)) continue;
                const std::string file_rel = join_rel(rel, name);
                // Entered before the copy is tried: if that fails, the earlier copy still counts
                // as wanted and stays.
                wanted_.insert(file_rel);
                copy_if_changed(dir, from, target, to, name);
            }
        } else {
            // The files are still wanted: their earlier copies must stay.
            for (const auto& name : listing.files)
                if (!(skip_hidden_ && hidden(name))) wanted_.insert(join_rel(rel, name));
        }
        // Both folder handles went out of scope with the block above, so a deep tree does not pile
        // up open descriptors during the recursion.
        for (const auto& name : listing.folders) {
            if (skip_hidden_ && hidden(name)) continue;
            walk_source(join_rel(rel, name), dir / name);
        }
    }

    void copy_if_changed(const fs::path& src_dir, const OpenFolder& src_folder, const fs::path& dst_dir,
                         const OpenFolder& dst_folder, const std::string& name) {
        // The source is followed, so a link is compared as the file it points to. The copy below
        // is not: a link found there counts as different and is replaced by a real file.
        const Facts s = src_folder.facts(src_dir, name, true);
        if (!s.ok || !s.regular) {
            ++stats_.errors;
            return;
        }
        const Facts d = dst_folder.facts(dst_dir, name, false);
        // The difference counts in both directions: with equal sizes, 1.5 s apart is unchanged,
        // while a source 3 s newer or 3 s older is copied. The older case covers a file restored
        // from elsewhere.
        if (d.ok && d.regular && d.size == s.size && std::llabs(d.mtime_ns - s.mtime_ns) <= SAME_TIME_NS) return;
        copy_file_over(src_dir / name, dst_dir / name, s.size);
    }

    void copy_file_over(const fs::path& from, const fs::path& to, std::int64_t size) {
        // Into a temporary beside the copy, then one rename: a failed copy
        // leaves the earlier one whole. The engine never syncs the temporary,
        // and a leftover is removed by the next pass or the next mirror.
        const fs::path temp = to.parent_path() / download_temp_name();
        try {
            std::error_code ec;
            if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) || ec)
                throw IoError(fmt::format("cannot copy {}: {}", from.string(), ec.message()), ec.value());
            // Done before the rename, so the copy appears under its final name with the right time
            // already on it.
            copy_attributes(from, temp);
            fs::rename(temp, to, ec);
            if (ec) throw IoError(fmt::format("cannot replace {}: {}", to.string(), ec.message()), ec.value());
            ++stats_.copied;
            stats_.bytes += size;
        } catch (const std::exception& e) {
            // The error ends here: the temporary is removed, the failure counted, and the walk
            // goes on with the next file.
            std::error_code ignored;
            fs::remove(temp, ignored);
            ++stats_.errors;
            lumvale::log.warning("backup: %s", e.what());
        }
    }

    // Bottom up: files not wanted are removed, then folders not wanted when
    // they have become empty.
    void prune(const std::string& rel, const fs::path& dir) {
        // Names are gathered first and deleted afterwards, because removing entries during an
        // iteration leaves it open which ones are still seen.
        std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            ++stats_.errors;
            return;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            // A link to a folder is not a real folder, so it is removed as a link and never
            // entered; what it points to stays untouched.
            const bool real_folder = it->symlink_status(tec).type() == fs::file_type::directory;
            entries.emplace_back(it->path().filename().string(), real_folder);
        }
        // A listing cut short deletes nothing in this folder.
        if (ec) {
            ++stats_.errors;
            return;
        }
        for (const auto& [name, is_folder] : entries) {
            const std::string child_rel = join_rel(rel, name);
            const fs::path child = dir / name;
            if (is_folder) {
                // Wanted folders are entered too, since single files inside may be gone from the
                // source. In an unwanted one nothing is wanted, so it is emptied all the way down
                // before its own removal.
                prune(child_rel, child);
                if (!wanted_.count(child_rel)) {
                    std::error_code rec;
                    fs::remove(child, rec);  // only when empty; a failure is not an error
                }
            } else if (!wanted_.count(child_rel)) {
                std::error_code rec;
                if (fs::remove(child, rec) && !rec) {
                    ++stats_.deleted;
                } else {
                    ++stats_.errors;
                }
            }
        }
    }

    fs::path src_;
    fs::path dst_;
    bool skip_hidden_;
    MirrorStats stats_;
    // Paths relative to the source, with "" for its root. walk_source fills the set and prune()
    // deletes what is not in it.
    std::unordered_set<std::string> wanted_;
};

// Resolves links and dots, which needs the path to exist; otherwise there is no value.
std::optional<std::string> canonical_text(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    if (ec || c.empty()) return std::nullopt;
    return c.string();
}

bool within(const std::string& inner, const std::string& outer) {
    if (inner == outer) return true;
    const char sep = static_cast<char>(fs::path::preferred_separator);
    std::string prefix = outer;
    // The closing separator keeps /home/ab from counting as inside /home/a. The root / already
    // ends with one and must not get a second.
    if (prefix.empty() || prefix.back() != sep) prefix += sep;
    return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

#ifdef _WIN32
std::optional<fs::path> shell_known_folder(std::string_view windows_id) {
    // The shell knows where the user moved these folders (another drive, a
    // redirected profile). Loaded at run time, so a missing library or
    // function simply means no answer.
    struct Guid {
        // The same 16 byte layout as the Windows GUID, 4 + 2 + 2 + 8, because the system functions
        // read and write it through a pointer.
        std::uint32_t data1;
        std::uint16_t data2;
        std::uint16_t data3;
        std::uint8_t data4[8];
    };
    using ClsidFromString = long(__stdcall*)(const wchar_t*, Guid*);
    using GetKnownFolderPath = long(__stdcall*)(const Guid*, unsigned long, void*, wchar_t**);
    using TaskMemFree = void(__stdcall*)(void*);
    try {
        HMODULE ole32 = ::LoadLibraryW(L"ole32.dll");
        HMODULE shell32 = ::LoadLibraryW(L"shell32.dll");
        if (!ole32 || !shell32) return std::nullopt;
        auto clsid_from_string = reinterpret_cast<ClsidFromString>(::GetProcAddress(ole32, "CLSIDFromString"));
        auto task_mem_free = reinterpret_cast<TaskMemFree>(::GetProcAddress(ole32, "CoTaskMemFree"));
        auto get_path = reinterpret_cast<GetKnownFolderPath>(::GetProcAddress(shell32, "SHGetKnownFolderPath"));
        if (!clsid_from_string || !task_mem_free || !get_path) return std::nullopt;
        const std::wstring id(windows_id.begin(), windows_id.end());  // the ids are ASCII
        Guid guid{};
        if (clsid_from_string(id.c_str(), &guid) != 0) return std::nullopt;
        wchar_t* found = nullptr;
        const long hr = get_path(&guid, 0, nullptr, &found);
        std::optional<fs::path> out;
        if (hr == 0 && found && *found) out = fs::path(std::wstring(found));
        // The buffer belongs to the caller even when the call failed; out holds its own copy by
        // now.
        if (found) task_mem_free(found);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}
#else
std::optional<fs::path> shell_known_folder(std::string_view) {
    // Only the Windows shell keeps its own table of these folders.
    return std::nullopt;
}
#endif

// A given home decides everything, and the environment is then not read. Otherwise home and
// config_dir come from the environment, and either may stay empty.
DetectEnv detect_env(const fs::path& home) {
    DetectEnv env;
    env.shell = shell_known_folder;
    if (!home.empty()) {
        env.home = home;
        env.config_dir = home / ".config";
        return env;
    }
    env.home = user_home();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as it would depend on the current directory.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        env.config_dir = fs::path(xdg);
    } else if (!env.home.empty()) {
        env.config_dir = env.home / ".config";
    }
    return env;
}

std::map<std::string, fs::path> read_user_dirs(const fs::path& file, const fs::path& home) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_user_dirs(text.str(), home);
}

// Maps folder keys to paths. With home /home/u, the line XDG_PICTURES_DIR="$HOME/Pics" gives
// Pictures as /home/u/Pics. For a repeated name the last valid line counts, and lines that do not
// parse are passed over.
std::map<std::string, fs::path> parse_user_dirs(std::string_view content, const fs::path& home) {
    std::map<std::string, fs::path> out;
    for (std::size_t start = 0; start < content.size();) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = content.substr(start, end - start);
        start = end + 1;
        std::string text = trim_blanks(line);
        if (text.empty() || text.front() == '#') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trim_blanks(std::string_view(text).substr(0, eq));
        // Blanks after the equals sign are kept, as a shell would see them: the value is then an
        // empty word and the line is dropped further down.
        const auto value = shell_value(std::string_view(text).substr(eq + 1));
        if (!value) continue;
        for (const auto& k : KNOWN) {
            if (name != user_dirs_name(k.key)) continue;
            const std::string& v = *value;
            fs::path p;
            if (v == "$HOME" || v == "$HOME/") {
                // The folder was switched off: nothing of its own.
                out.erase(std::string(k.key));
                break;
            }
            if (v.rfind("$HOME/", 0) == 0) {
                // The shell reads "$HOME//x" as home + "//x": more slashes
                // must not make the rest an absolute path of its own.
                const auto rest = v.find_first_not_of('/', 6);
                p = home / fs::path(rest == std::string::npos ? std::string() : v.substr(rest));
            } else if (!v.empty() && v.front() == '/') {
                p = fs::path(v);
            } else {
                break;  // relative values are not valid in this file
            }
            p = p.lexically_normal();
            // Compared as text after normalising, without touching the disk, so the folder need
            // not exist.
            if (p.lexically_relative(home.lexically_normal()) == ".") {
                out.erase(std::string(k.key));  // home written out in full: switched off as well
                break;
            }
            out[std::string(k.key)] = p;
            break;
        }
    }
    return out;
}

// Gives one entry per known folder, in the order of KNOWN, even if the folder does not exist;
// exists tells them apart. The shell's answer comes before the user-dirs file.
std::vector<DetectedFolder> detect_in(const DetectEnv& env) {
    std::map<std::string, fs::path> user_dirs;
    if (!env.config_dir.empty()) user_dirs = read_user_dirs(env.config_dir / "user-dirs.dirs", env.home);
    std::vector<DetectedFolder> out;
    for (const auto& k : KNOWN) {
        DetectedFolder d{std::string(k.key), std::string(k.label), {}, false};
        std::optional<fs::path> shell;
        if (env.shell) {
            try {
                shell = env.shell(k.windows_id);
            } catch (...) {
                shell.reset();
            }
        }
        if (shell && !shell->empty()) {
            d.path = *shell;
        } else if (auto it = user_dirs.find(d.key); it != user_dirs.end()) {
            d.path = it->second;
        } else {
            // Reached also for a key that the user-dirs file switched off, since the parser erased
            // its entry.
            d.path = env.home / d.key;
        }
        std::error_code ec;
        d.exists = fs::is_directory(d.path, ec);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DetectedFolder> detect(const fs::path& home) { return detect_in(detect_env(home)); }

// Tolerates any shape of configuration: a wrong type means no keys, and entries that are not
// strings or not known are dropped. Duplicates are kept, and run_backup sorts them out.
std::vector<std::string> enabled_keys(const json& conf) {
    std::vector<std::string> out;
    if (!conf.is_object()) return out;
    const auto it = conf.find(std::string(CONF_KEY));
    if (it == conf.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (!v.is_string()) continue;
        const auto& s = v.get_ref<const std::string&>();
        if (std::any_of(KNOWN.begin(), KNOWN.end(), [&](const KnownFolder& k) { return k.key == s; }))
            out.push_back(s);
    }
    return out;
}

json& set_enabled(json& conf, const std::string& key, bool on) {
    // Read before conf may be replaced below. The list is written back from this filtered result,
    // so unknown entries vanish from the configuration on the first change.
    std::vector<std::string> keys = enabled_keys(conf);
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (on && it == keys.end()) keys.push_back(key);
    if (!on && it != keys.end()) keys.erase(it);
    if (!conf.is_object()) conf = json::object();
    conf[std::string(CONF_KEY)] = keys;
    return conf;
}

// Turns a machine name into one path component: " Lab/PC:2 " becomes "Lab_PC_2". Dots are replaced
// as well, so a name like ".." cannot lead out of the Backups folder.
std::string _safe_machine(std::string_view name) {
    const std::vector<Char> chars = characters(name);
    std::size_t first = 0, last = chars.size();
    while (first < last && chars[first].valid && is_space(chars[first].cp)) ++first;
    while (last > first && chars[last - 1].valid && is_space(chars[last - 1].cp)) --last;
    std::string out;
    std::size_t pos = 0;
    // pos is a byte offset while the loops count characters, so it has to skip the bytes of the
    // trimmed blanks first.
    for (std::size_t i = 0; i < first; ++i) pos += chars[i].len;
    std::size_t count = 0;
    // The limit of 64 counts characters, not bytes, so a multi-byte letter is never cut in half.
    for (std::size_t i = first; i < last && count < 64; ++i, ++count) {
        const Char& c = chars[i];
        const bool keep = c.valid && (c.cp == ' ' || c.cp == '-' || c.cp == '_' || c.cp == '\'' ||
                                      is_letter_or_digit(c.cp));
        if (keep) {
            out.append(name.substr(pos, c.len));
        } else {
            out += '_';
        }
        pos += c.len;
    }
    // Reached for an empty name or one made of blanks only, which would otherwise drop the machine
    // level from the path.
    return out.empty() ? "This PC" : out;
}

fs::path backup_dest(const fs::path& root, std::string_view machine_name, std::string_view label) {
    return root / "Backups" / fs::path(_safe_machine(machine_name)) / fs::path(std::string(label));
}

MirrorStats mirror_tree(const fs::path& src, const fs::path& dst, bool skip_hidden) {
    std::error_code ec;
    // A missing source returns zero counts before dst is touched, so an existing copy stays as it
    // was.
    if (!fs::is_directory(src, ec)) return {};
    fs::create_directories(dst, ec);
    // Throws instead of counting, since without the target folder nothing can be copied;
    // run_backup catches it and moves on to the next folder.
    if (ec || !fs::is_directory(dst))
        throw IoError(fmt::format("cannot create {}: {}", dst.string(), ec ? ec.message() : "not a folder"),
                      ec.value());
    return Mirror(src, dst, skip_hidden).run();
}

// Tested both ways: with the root inside a source, each run would copy the earlier backups into
// themselves, one level deeper every time. Canonical paths keep a link from hiding this. A path
// that cannot be resolved gives false; run_backup has checked just before that both are folders.
bool overlaps(const fs::path& a, const fs::path& b) {
    const auto ca = canonical_text(a);
    const auto cb = canonical_text(b);
    if (!ca || !cb) return false;
    return within(*ca, *cb) || within(*cb, *ca);
}

// Returns the counts by label. A folder that was skipped or failed as a whole has no entry, and
// one failing folder does not stop the others.
std::map<std::string, MirrorStats> run_backup(const fs::path& root, std::string_view machine_name, const json& conf,
                                              const DetectFn& detect_fn, const BackupLog& log) {
    std::map<std::string, MirrorStats> out;
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return out;
    const std::vector<std::string> keys = enabled_keys(conf);
    if (keys.empty()) return out;
    // Detection runs only once there is a root and at least one enabled key.
    const std::vector<DetectedFolder> found = detect_fn ? detect_fn() : detect();
    auto say = [&log](const std::string& line) {
        if (!log) return;
        try {
            log(line);
        } catch (...) {
            // A caller's log must not stop the backup.
        }
    };
    std::set<std::string> done;
    for (const std::string& key : keys) {
        // A key listed twice is mirrored once.
        if (!done.insert(key).second) continue;
        const auto d = std::find_if(found.begin(), found.end(), [&](const DetectedFolder& f) { return f.key == key; });
        // A folder that is absent now, perhaps on an unplugged drive, is passed over without a
        // message and its copy stays.
        if (d == found.end() || !fs::is_directory(d->path, ec)) continue;
        if (overlaps(d->path, root)) {
            say("skip " + d->label + ": overlaps the sync folder");
            continue;
        }
        try {
            MirrorStats stats = mirror_tree(d->path, backup_dest(root, machine_name, d->label), true);
            if (stats.copied || stats.deleted)
                say(fmt::format("backup {}: +{} / -{} files", d->label, stats.copied, stats.deleted));
            // An empty rel means the top folder itself could not be read, so its plain path is
            // shown.
            for (const auto& rel : stats.unlistable)
                say(fmt::format("backup {}: cannot read {}; its copy is kept", d->label,
                                rel.empty() ? d->path.string() : (d->path / fs::path(rel)).string()));
            // Moved last, because the messages above still read the counts.
            out[d->label] = std::move(stats);
        } catch (const std::exception& e) {
            say(fmt::format("backup {} failed: {}", d->label, e.what()));
            lumvale::log.warning("backup: %s failed: %s", d->label, e.what());
        }
    }
    return out;
}

// Lies directly in Backups, outside the machine folders, so no prune() reaches it.
fs::path last_run_marker(const fs::path& root) { return root / "Backups" / ".last-backup"; }

bool due(const fs::path& root, double interval_s, const Clock& clock) {
    // Only the file's modification time counts, not the number written in it. With no marker a
    // backup is due at once; with one set at 1000 and an interval of 3600, it is due from 4600 on.
    const Facts f = facts(last_run_marker(root), true);
    if (!f.ok) return true;
    const double marked = static_cast<double>(f.mtime_ns) / 1e9;
    return clock.now() - marked >= interval_s;
}

void touch_marker(const fs::path& root, const Clock& clock) {
    try {
        const double now = clock.now();
        // Whole seconds, so the text in the file and its time say the same.
        const auto whole = static_cast<long long>(std::floor(now));
        const fs::path marker = last_run_marker(root);
        std::error_code ec;
        fs::create_directories(marker.parent_path(), ec);
        // Writing gives the file the current system time, so the time is set afterwards, not
        // before.
        atomic_write(marker, std::to_string(whole));
        // The time of the run, also when the clock is not the file system's.
        set_file_time(marker, static_cast<double>(whole));
    } catch (...) {
        // A marker that cannot be written only means the next sync backs up again.
    }
}

void backup_step(const json& conf, const fs::path& root, const std::string& machine_name) {
    try {
        // The keys are checked first, so with nothing enabled the marker is not even looked up.
        if (enabled_keys(conf).empty() || !due(root)) return;
        run_backup(root, machine_name, conf);
        // Set also when single folders failed, because run_backup handles those itself; they wait
        // for the next interval. An exception that escapes run_backup skips this line, so the next
        // call tries again.
        touch_marker(root);
    } catch (const std::exception& e) {
        lumvale::log.warning("backup: skipped: %s", e.what());
    } catch (...) {
        lumvale::log.warning("backup: skipped: unknown failure");
    }
}

}  // namespace lumvale::known_folders
