/*
 * Walks an archive entry by entry through libarchive and throws UnpackError at the first one that
 * breaks a rule on names, links, file types, count or size. Unpacking and checking share this
 * walk: with a destination an entry is written right after its own checks, without one its data is
 * just read and counted. Entry names are first reduced to plain relative paths, and symbolic links
 * are remembered as they come, because later names are tested against them. A throw midway leaves
 * the entries already written in the destination.
 */
#include "update/safe_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/printf.h>

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// Splits at both kinds of slash, so "a\..\b" shows its ".." on every system. Doubled, leading or
// trailing slashes give empty steps, and the result has at least one step even for an empty name.
std::vector<std::string> split_steps(std::string_view name) {
    std::vector<std::string> steps;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            steps.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    steps.push_back(cur);
    return steps;
}

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::unique_ptr<archive, ReadFree> open_reader(const fs::path& path, ArchiveFormats formats) {
    std::unique_ptr<archive, ReadFree> a(archive_read_new());
    if (!a) throw UnpackError("unpack: out of memory");
    // Without this branch neither tar nor the compression filters are known to the reader, so such
    // a file fails as an unrecognised format.
    if (formats == ArchiveFormats::TarOrZip) {
        archive_read_support_filter_all(a.get());
        archive_read_support_format_tar(a.get());
        archive_read_support_format_gnutar(a.get());
    }
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        throw UnpackError(fmt::sprintf("unpack: %s: %s", path.string(), archive_error_string(a.get())));
    }
    return a;
}

// True when a folder on the way to `rel` is one of the links unpacked so
// far: a name written through a link may land wherever the link leads.
bool under_link(const std::string& rel, const std::set<std::string>& links) {
    // For "a/b/c" this looks up "a" and then "a/b", but not the full name: only the folders above
    // an entry count. `rel` must come from safe_entry_path, so that its spelling matches the
    // stored links.
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        if (links.count(rel.substr(0, slash))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> safe_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // "C:foo" names a drive on the system that unpacks a zip made there.
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    // Rebuilt with single forward slashes: "./pkg//bin\lv" becomes "pkg/bin/lv". The walk relies
    // on this one spelling when it compares names.
    std::string out;
    for (const auto& step : split_steps(name)) {
        if (step.empty() || step == ".") continue;
        // Refused even where it would stay inside, as in "a/../b", so no later step has to resolve
        // it.
        if (step == "..") return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out += step;
    }
    // A name such as "." or "./" has no step left and is refused too.
    if (out.empty()) return std::nullopt;
    return out;
}

// Decides from the text alone, without looking at the disk. For the link "a/b/l" the steps above
// it are "a" and "b", so "../../c" is accepted, "../../../c" runs out of folders and is refused,
// and "c/../d" is refused for its ".." after a name.
bool safe_link_target(const std::string& entry_path, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
    if (target.size() >= 2 && target[1] == ':') return false;
    // The folders the link sits in are real folders of the stage (nothing is
    // written through a link), so leading ".." steps climb real folders; a
    // ".." after a name could climb out of wherever that name, itself a
    // link, leads.
    std::vector<std::string> where = split_steps(entry_path);
    where.pop_back();  // the link's own name
    bool named = false;
    for (const auto& step : split_steps(target)) {
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (named || where.empty()) return false;
            where.pop_back();
        } else {
            named = true;
        }
    }
    return true;
}

namespace {

// Reads every entry and checks it; with `dest`, writes it there too.
void walk_archive(const fs::path& archive_path, const fs::path* dest, ArchiveFormats formats,
                  const UnpackLimits& limits) {
    // The reader is opened before the writer, so a file that cannot be opened fails before
    // anything is written.
    auto reader = open_reader(archive_path, formats);
    std::unique_ptr<archive, WriteFree> writer(dest ? archive_write_disk_new() : nullptr);
    if (dest && !writer) throw UnpackError("unpack: out of memory");
    // Paths are checked above and made absolute beneath dest; the library's
    // own ".." refusal stays on as a second guard. Owners are never restored.
    if (writer) {
        // ARCHIVE_EXTRACT_PERM sets the entry's mode exactly, without the umask, so the bits put
        // on each entry below are the ones that end up on disk.
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    }
    // libarchive would resolve a relative name against the current folder, so names are made
    // absolute. When only checking, "/" just fills the place and nothing is written.
    const fs::path base = dest ? fs::absolute(*dest) : fs::path("/");
    std::uint64_t total = 0, entries = 0;
    std::set<std::string> links;
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall as things get worse: a warning (-20) passes here and below,
        // failed (-25) and fatal (-30) throw.
        if (r < ARCHIVE_WARN) {
            throw UnpackError(fmt::sprintf("unpack: %s", archive_error_string(reader.get())));
        }
        if (++entries > limits.max_entries) throw UnpackError("unpack: too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        // Copied, because the entry's own path text is replaced further down while the messages
        // still show the name the archive gave.
        const std::string name = raw_name ? raw_name : "";
        const auto rel = safe_entry_path(name);
        if (!rel) throw UnpackError(fmt::sprintf("unpack: refused entry outside the stage: %s", name));
        if (under_link(*rel, links)) {
            throw UnpackError(fmt::sprintf("unpack: refused entry written through a link: %s", name));
        }
        const auto type = archive_entry_filetype(entry);
        // Asked before the type, since a hard link can carry the type of a regular file.
        if (const char* hard = archive_entry_hardlink(entry)) {
            // A hard link names another entry from the archive's root, not from its own folder, so
            // it follows the rule for entry names rather than the one for link targets.
            const auto target = safe_entry_path(hard);
            if (!target || under_link(*target, links)) throw UnpackError(fmt::sprintf("unpack: refused hard link outside the stage: %s", name));
            archive_entry_set_hardlink(entry, (base / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (!link || !safe_link_target(*rel, link)) {
                throw UnpackError(fmt::sprintf("unpack: refused link leading outside the stage: %s", name));
            }
            // Recorded before later entries are read: after a link "a", an entry "a/b" is refused.
            links.insert(*rel);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw UnpackError(fmt::sprintf("unpack: refused special file: %s", name));
        }
        // Refuses on the declared size before writing a byte: with a bound of 100 and 70 already
        // read, 40 is more than the 30 left. The subtraction cannot wrap, because the walk throws
        // once total passes the bound, and the test for > 0 keeps a negative size out of the cast.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes - total) {
            throw UnpackError("unpack: archive expands past the size bound");
        }
        archive_entry_set_pathname(entry, (base / *rel).c_str());
        // Plain permission bits only: no set-id bits from a download.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (writer && archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw UnpackError(fmt::sprintf("unpack: %s: %s", name, archive_error_string(writer.get())));
        }
        // Links and folders add nothing to total; only data of regular files is read.
        if (type == AE_IFREG && !archive_entry_hardlink(entry)) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                // Also runs when only checking, so damaged data is found and the real size is
                // counted.
                const int d = archive_read_data_block(reader.get(), &buf, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) {
                    throw UnpackError(fmt::sprintf("unpack: %s: %s", name, archive_error_string(reader.get())));
                }
                // A header may leave the size out or state too little, so the bytes really read
                // are counted as well, before the block is written.
                total += size;
                if (total > limits.max_total_bytes) throw UnpackError("unpack: archive expands past the size bound");
                // The offset is passed on because a sparse file's blocks may leave gaps between
                // them.
                if (writer && archive_write_data_block(writer.get(), buf, size, offset) < ARCHIVE_WARN) {
                    throw UnpackError(fmt::sprintf("unpack: %s: %s", name, archive_error_string(writer.get())));
                }
            }
        }
        if (writer && archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw UnpackError(fmt::sprintf("unpack: %s: %s", name, archive_error_string(writer.get())));
        }
    }
    // Closing finishes work that libarchive put off, such as folder modes and times, so an error
    // can first show here. Unlike the steps above, a warning is not accepted.
    if (writer && archive_write_close(writer.get()) != ARCHIVE_OK) {
        throw UnpackError(fmt::sprintf("unpack: %s", archive_error_string(writer.get())));
    }
}

}  // namespace

void unpack_archive(const fs::path& archive_path, const fs::path& dest, ArchiveFormats formats,
                    const UnpackLimits& limits) {
    walk_archive(archive_path, &dest, formats, limits);
}

// The null destination means no writer is made; names, links, types, count and sizes go through
// the same tests as when unpacking.
void check_archive(const fs::path& archive_path, ArchiveFormats formats, const UnpackLimits& limits) {
    walk_archive(archive_path, nullptr, formats, limits);
}

}  // namespace lumvale
