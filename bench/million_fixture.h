// The million-file tree of million_bench: small files (a few hundred bytes)
// in leaf folders of 50, two levels deep, every byte drawn from a seeded
// generator so that every machine builds the same tree. Generating a million
// files takes minutes, so a complete tree is kept and reused: a marker beside
// it records the seed and the count it was built with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumvale::bench {

inline constexpr std::size_t FILES_PER_FOLDER = 50;
inline constexpr std::size_t FOLDERS_PER_TOP = 200;

struct MillionFixture {
    std::filesystem::path tree;  // the files, relative paths from fixture_path()
    std::size_t files = 0;
    std::uint64_t seed = 0;
};

// The relative path of file `index` ("t000/d00000/f0000000.bin").
std::string fixture_path(std::size_t index);
// Its deterministic size (200..799 bytes) and bytes.
std::string fixture_bytes(std::uint64_t seed, std::size_t index, std::uint64_t variant = 0);

// Bytes a tree of `files` takes on disk, rounded up to whole blocks with room
// for its folders.
std::uint64_t fixture_disk_bytes(std::size_t files);

// Throws std::runtime_error "needs N GB free in DIR, has M" when `dir` (or
// its nearest existing parent) has less than `bytes` available.
void require_free_space(const std::filesystem::path& dir, std::uint64_t bytes, const std::string& what);

// The tree of `files` files with `seed` under `dir`, generated unless a
// complete one is there already. Prints what it does on stdout. A write that
// fails names the file and the system's reason (std::runtime_error).
MillionFixture ensure_fixture(const std::filesystem::path& dir, std::size_t files, std::uint64_t seed);

// Hard links of the whole tree under `root`: the same bytes and times without
// copying them. `root` must be on the same file system.
void link_fixture(const MillionFixture& fixture, const std::filesystem::path& root);

// Replaces file `index` under `root` by other deterministic bytes through a
// new file and a rename, so a hard link to the fixture is broken rather than
// the fixture edited.
void change_fixture_file(const MillionFixture& fixture, const std::filesystem::path& root, std::size_t index,
                         std::uint64_t variant);

}  // namespace lumvale::bench
