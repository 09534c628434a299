// Tests only: archives written with libarchive's writer, entry by entry, so
// a test can build exactly the hostile archive it needs.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumvale::testing {

// One archive member. `kind` decides which other fields count: `content` is a file's bytes or a
// link's target, and is not used for Dir and Fifo.
struct TestEntry {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
    std::string path;
    std::string content;  // file bytes, or the link target
    int mode = 0644;
    // Write this many zero bytes instead of `content` (large, compressible).
    std::uint64_t zeros = 0;
};

// The three tar forms share one tar format and differ in the compression filter; Zip is a format
// of its own.
enum class TestArchiveFormat { TarGz, TarXz, TarPlain, Zip };

// Writes `entries` to `out` in the given order, with paths and link targets passed on unchecked,
// so "../x" or an absolute path ends up in the archive as written. Throws std::runtime_error when
// the file cannot be opened or a header is refused.
inline void write_test_archive(const std::filesystem::path& out, TestArchiveFormat format,
                               const std::vector<TestEntry>& entries) {
    archive* a = archive_write_new();
    switch (format) {
        case TestArchiveFormat::TarGz:
            archive_write_add_filter_gzip(a);
            archive_write_set_format_pax_restricted(a);
            break;
        case TestArchiveFormat::TarXz:
            archive_write_add_filter_xz(a);
            archive_write_set_format_pax_restricted(a);
            break;
        case TestArchiveFormat::TarPlain:
            archive_write_set_format_pax_restricted(a);
            break;
        case TestArchiveFormat::Zip:
            archive_write_set_format_zip(a);
            break;
    }
    if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) {
        // The message belongs to the archive object, so it is copied before that is freed.
        std::string err = archive_error_string(a);
        archive_write_free(a);
        throw std::runtime_error("test archive: " + err);
    }
    // One shared 1 MiB block of zeros, so a large entry needs no buffer of its own size.
    static const std::string block(1 << 20, '\0');
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case TestEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size has to be known before the header is written. A non-zero `zeros` wins
                // over `content`.
                archive_entry_set_size(entry, e.zeros ? static_cast<la_int64_t>(e.zeros)
                                                      : static_cast<la_int64_t>(e.content.size()));
                break;
            case TestEntry::Dir:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TestEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TestEntry::Hardlink:
                // A hard link is a regular-file entry with a link target; it gets no size and no
                // data here.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TestEntry::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK) {
            // Copied before the frees below, as above; the entry has to be freed as well at this
            // point.
            std::string err = archive_error_string(a);
            archive_entry_free(entry);
            archive_write_free(a);
            throw std::runtime_error("test archive header: " + err);
        }
        if (e.kind == TestEntry::File) {
            if (e.zeros) {
                // Writes full blocks and then the rest: 2.5 MiB of zeros goes out as 1 MiB, 1 MiB
                // and 0.5 MiB.
                for (std::uint64_t left = e.zeros; left > 0;) {
                    const auto n = std::min<std::uint64_t>(left, block.size());
                    archive_write_data(a, block.data(), n);
                    left -= n;
                }
            } else if (!e.content.empty()) {
                archive_write_data(a, e.content.data(), e.content.size());
            }
        }
        archive_entry_free(entry);
    }
    // Closing writes out what is still buffered and the archive's end records.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace lumvale::testing
