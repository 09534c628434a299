// A downloaded build unpacked into the stage: whatever the archive holds,
// nothing may land outside the stage, no link may lead out of it, and the
// only failure is the unpacker's own typed refusal.
//
// Each run gets a fresh folder four levels below a fixed scratch parent, so
// an entry climbing out with "../" still lands where the snapshot of the
// parent sees it; a bait file in the parent must be left untouched and never
// be hard-linked into the stage.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"
#include "update/safe_unpack.h"

using namespace lumvale;
namespace fs = std::filesystem;

namespace {

std::string& parent_text() {
    static std::string parent;
    return parent;
}

void remove_parent() {
    std::error_code ec;
    fs::remove_all(parent_text(), ec);
}

const fs::path& parent() {
    static const fs::path p = [] {
        std::string tmpl = (fs::temp_directory_path() / "lumvale-fuzz-unpack-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        parent_text() = tmpl;
        std::atexit(remove_parent);
        fs::create_directories(fs::path(tmpl) / "a" / "b" / "c");
        fuzz::write_bytes(fs::path(tmpl) / "bait", "bait\n");
        return fs::path(tmpl);
    }();
    return p;
}

struct Seen {
    std::uintmax_t size = 0;
    std::uint64_t ino = 0;
    bool operator==(const Seen&) const = default;
};

// Everything in the parent except the stage's own contents.
std::map<std::string, Seen> snapshot(const fs::path& root, const fs::path& stage) {
    std::map<std::string, Seen> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (p == stage) {
            it.disable_recursion_pending();
        }
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) continue;
        out[p.string()] = {S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0,
                           static_cast<std::uint64_t>(st.st_ino)};
    }
    return out;
}

bool inside(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// Every link in the stage resolves inside it; no file shares the bait's inode.
void check_stage(const fs::path& stage, std::uint64_t bait_ino) {
    const fs::path real_stage = fs::canonical(stage);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(stage, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        fuzz_check(static_cast<std::uint64_t>(st.st_ino) != bait_ino);
        if (S_ISLNK(st.st_mode)) {
            std::error_code lec;
            const fs::path resolved = fs::weakly_canonical(it->path(), lec);
            // A loop of links cannot be resolved, and cannot lead anywhere either.
            if (!lec) fuzz_check(resolved == real_stage || inside(resolved, real_stage));
        }
        fuzz_check(!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode));
        fuzz_check((st.st_mode & (S_ISUID | S_ISGID)) == 0);
    }
}

// Archive permissions may lock a folder; open every folder of the stage
// again so it can be walked and removed.
void open_up(const fs::path& stage) {
    ::chmod(stage.c_str(), 0700);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(stage, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(it->path().c_str(), 0700);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = parent();
    std::string tmpl = (root / "a" / "b" / "c" / "run-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const fs::path run(tmpl);
    const fs::path archive = run / "build.bin";
    const fs::path stage = run / "stage";
    fuzz::write_bytes(archive, std::string_view(reinterpret_cast<const char*>(data), size));
    fs::create_directory(stage);

    struct stat bait{};
    fuzz_check(::lstat((root / "bait").c_str(), &bait) == 0);
    const auto before = snapshot(root, stage);

    // Small bounds: a few kilobytes of input must not fill the disk.
    UnpackLimits limits;
    limits.max_total_bytes = 1 << 20;
    limits.max_entries = 2000;
    bool unpacked = true;
    try {
        unpack_archive(archive, stage, ArchiveFormats::TarOrZip, limits);
    } catch (const UnpackError&) {
        unpacked = false;
    }
    open_up(stage);
    fuzz_check(snapshot(root, stage) == before);
    check_stage(stage, static_cast<std::uint64_t>(bait.st_ino));

    // The read-only check applies the same rules: what unpacked passes it.
    bool checked = true;
    try {
        check_archive(archive, ArchiveFormats::TarOrZip, limits);
    } catch (const UnpackError&) {
        checked = false;
    }
    if (unpacked) fuzz_check(checked);

    std::error_code ec;
    fs::remove_all(run, ec);
    fuzz_check(!ec);
    return 0;
}
