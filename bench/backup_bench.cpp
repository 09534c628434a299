// Known-folder backup: the cost of a run that finds nothing to copy, the
// common case every 900 s, against `rsync -a --dry-run` over the same two
// folders in the same run (rsync also compares size and time only, and its
// dry run walks both sides without writing).
//
// Usage: backup_bench [--files N] [--folders M]
// The source is N files of 1-8 KiB spread over M folders, seeded so that
// every machine builds the same bytes, in a scratch directory removed at the
// end. The first mirror makes the copy; then both sides are timed, best of 5.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/known_folders.h"
#include "bench/bench_util.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

void make_source(const fs::path& src, int files, int folders) {
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> size(1024, 8192);
    std::string buf;
    for (int i = 0; i < files; ++i) {
        const fs::path dir = src / fmt::format("folder-{:04d}", i % folders);
        if (i < folders) fs::create_directories(dir);
        buf.resize(static_cast<std::size_t>(size(rng)));
        for (auto& c : buf) c = static_cast<char>('a' + rng() % 26);
        std::ofstream(dir / fmt::format("file-{:06d}.txt", i), std::ios::binary) << buf;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    int folders = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::stoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--folders") == 0) folders = std::stoi(argv[i + 1]);
    }
    const fs::path work = fs::temp_directory_path() / fmt::format("lumvale-backup-bench-{}", ::getpid());
    int status = 0;
    try {
        const fs::path src = work / "Documents";
        const fs::path dst = work / "root" / "Backups" / "bench" / "Documents";
        make_source(src, files, folders);

        double t0 = now_seconds();
        const known_folders::MirrorStats first = known_folders::mirror_tree(src, dst);
        const double first_s = now_seconds() - t0;
        if (first.copied != files || first.errors != 0)
            throw std::runtime_error(fmt::format("first mirror copied {} of {} files with {} errors", first.copied,
                                                 files, first.errors));

        known_folders::MirrorStats idle;
        const double mirror_s = best_of(5, [&] { idle = known_folders::mirror_tree(src, dst); });
        if (idle.copied != 0 || idle.deleted != 0 || idle.errors != 0)
            throw std::runtime_error("the no-change run was not a no-change run");
        const double rsync_s =
            best_of(5, [&] { run_shell("rsync -a --dry-run '" + src.string() + "/' '" + dst.string() + "/'"); });

        std::printf("first backup: %d files in %d folders, %.3f s (%.1f MiB)\n", files, folders, first_s,
                    static_cast<double>(first.bytes) / 1048576.0);
        std::printf("no-change backup: mirror_tree %.3f s, rsync -a --dry-run %.3f s; ratio %.2fx "
                    "(rsync time / ours, higher is better)\n",
                    mirror_s, rsync_s, rsync_s / mirror_s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "backup_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
