/*
 * Builds a reproducible tree of small files once, then lends it to each run as hard links, so no
 * content is copied. Paths depend only on the index, and bytes only on seed, index and variant, so
 * linking and changing files recompute names instead of reading a listing. ensure_fixture has to
 * come first; a marker beside the tree, written last, tells a finished tree from an interrupted
 * one.
 */
#include "bench/million_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "bench/bench_util.h"

namespace fs = std::filesystem;

namespace lumvale::bench {

namespace {

// Advances the caller's state, so repeated calls on one variable yield a repeatable sequence.
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string marker_text(std::size_t files, std::uint64_t seed) {
    return fmt::format("seed={} files={}\n", seed, files);
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::runtime_error os_error(const std::string& what, const fs::path& p, int err) {
    return std::runtime_error(fmt::format("{} {}: {}", what, p.string(), std::strerror(err)));
}

void write_new_file(const fs::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw os_error("cannot create", p, errno);
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close can overwrite errno, so the cause is saved first.
            const int err = errno;
            ::close(fd);
            throw os_error("cannot write", p, err);
        }
        done += static_cast<std::size_t>(n);
    }
    // A full disk may only show when the data is given back.
    if (::close(fd) != 0) throw os_error("cannot write", p, errno);
}

void make_dir(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot create folder {}: {}", p.string(), ec.message()));
}

}  // namespace

std::string fixture_path(std::size_t index) {
    const std::size_t folder = index / FILES_PER_FOLDER;
    return fmt::format("t{:03d}/d{:05d}/f{:07d}.bin", folder / FOLDERS_PER_TOP, folder, index);
}

std::string fixture_bytes(std::uint64_t seed, std::size_t index, std::uint64_t variant) {
    // The index sits above the low 8 bits, so for one seed, variants below 256 never give two
    // files the same starting state.
    std::uint64_t state = seed * 0x100000001B3ull ^ (static_cast<std::uint64_t>(index) << 8) ^ variant;
    // Sizes run from 200 to 799 bytes, so each file fits in one 4 KiB block.
    const std::size_t size = 200 + splitmix(state) % 600;
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t r = splitmix(state);
        // The last piece may be short: with size 203, the step at offset 200 copies 3 bytes.
        std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, size - i));
    }
    return out;
}

std::uint64_t fixture_disk_bytes(std::size_t files) {
    // One 4 KiB block per file, and one per folder.
    return (files + files / FILES_PER_FOLDER + 64) * 4096ull;
}

void require_free_space(const fs::path& dir, std::uint64_t bytes, const std::string& what) {
    // statvfs needs an existing path, so the nearest existing ancestor is asked. A relative path
    // with no existing part ends up empty and becomes the current folder.
    fs::path probe = dir;
    while (!probe.empty() && !fs::exists(probe)) probe = probe.parent_path();
    if (probe.empty()) probe = ".";
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) != 0) throw os_error("cannot read the free space of", probe, errno);
    const std::uint64_t avail = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // Some file systems have no fixed inode count and report 0, which is taken below as unknown,
    // not as full.
    const std::uint64_t inodes = vfs.f_favail;
    const double gb = 1e9;
    if (avail < bytes) {
        throw std::runtime_error(fmt::format("{} needs {:.3g} GB free in {}, has {:.3g}", what, bytes / gb,
                                             probe.string(), avail / gb));
    }
    // One inode per 4 KiB block asked for covers the files and folders.
    if (inodes != 0 && inodes < bytes / 4096) {
        throw std::runtime_error(fmt::format("{} needs {} free inodes in {}, has {}", what, bytes / 4096,
                                             probe.string(), inodes));
    }
}

MillionFixture ensure_fixture(const fs::path& dir, std::size_t files, std::uint64_t seed) {
    MillionFixture fx{dir / fmt::format("fixture-{}", files), files, seed};
    const fs::path marker = dir / fmt::format("fixture-{}.done", files);
    std::error_code ec;
    // The folder name holds only the file count, so the marker's text is what detects a tree made
    // with another seed.
    if (fs::exists(marker, ec) && read_text(marker) == marker_text(files, seed) && fs::is_directory(fx.tree, ec)) {
        std::printf("fixture: reusing %s (%zu files, seed %llu)\n", fx.tree.c_str(), files,
                    static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        return fx;
    }
    // The marker goes before the tree is touched; otherwise an interrupted rebuild could later
    // pass for a complete one.
    fs::remove(marker, ec);
    if (fs::exists(fx.tree, ec)) {
        std::printf("fixture: removing the incomplete or different tree %s\n", fx.tree.c_str());
        std::fflush(stdout);
        fs::remove_all(fx.tree, ec);
        if (ec) throw std::runtime_error(fmt::format("cannot remove {}: {}", fx.tree.string(), ec.message()));
    }
    require_free_space(dir, fixture_disk_bytes(files), "generating the fixture");
    std::printf("fixture: generating %zu files in %zu folders under %s (seed %llu)\n", files,
                (files + FILES_PER_FOLDER - 1) / FILES_PER_FOLDER, fx.tree.c_str(),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    const double t0 = now_seconds();
    for (std::size_t i = 0; i < files; ++i) {
        const fs::path p = fx.tree / fixture_path(i);
        // Indexes ascend, so the first file of each folder creates it before the others need it.
        if (i % FILES_PER_FOLDER == 0) make_dir(p.parent_path());
        write_new_file(p, fixture_bytes(seed, i));
        if ((i + 1) % 100000 == 0) {
            std::printf("fixture: %zu files (%.0f s)\n", i + 1, now_seconds() - t0);
            std::fflush(stdout);
        }
    }
    write_new_file(marker, marker_text(files, seed));
    std::printf("fixture: done in %.0f s\n", now_seconds() - t0);
    std::fflush(stdout);
    return fx;
}

void link_fixture(const MillionFixture& fx, const fs::path& root) {
    for (std::size_t i = 0; i < fx.files; ++i) {
        const std::string rel = fixture_path(i);
        const fs::path to = root / rel;
        if (i % FILES_PER_FOLDER == 0) make_dir(to.parent_path());
        // Hard links require both trees on one file system, and an existing target is an error.
        // Both names share one inode, so writing through either changes the other.
        if (::link((fx.tree / rel).c_str(), to.c_str()) != 0) throw os_error("cannot link", to, errno);
    }
}

void change_fixture_file(const MillionFixture& fx, const fs::path& root, std::size_t index, std::uint64_t variant) {
    const fs::path p = root / fixture_path(index);
    // Truncating the linked file in place would alter the fixture itself. Renaming a new file over
    // it replaces only this root's name and leaves the fixture's inode intact. The temporary file
    // sits in the same folder because rename cannot cross file systems.
    const fs::path tmp = p.parent_path() / (".bench-change-" + p.filename().string());
    write_new_file(tmp, fixture_bytes(fx.seed, index, variant));
    if (::rename(tmp.c_str(), p.c_str()) != 0) throw os_error("cannot rename over", p, errno);
}

}  // namespace lumvale::bench
