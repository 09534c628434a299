/*
 * Builds the starting state for a benchmark by running the console client as a child process
 * against a given server. Both functions link a list of files into a root, save the connection
 * settings there and sync once. The list returned by seed_server is meant to be passed to
 * sync_linked_copy, after seeding, so both roots hold the same paths.
 */
#include "bench/seeded_tree.h"

#include <cstdio>
#include <stdexcept>

#include "bench/bench_util.h"
#include "engine/store.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace lumvale::bench {

std::vector<std::string> seed_server(const std::string& server_url, const std::string& token, const fs::path& tree,
                                     std::size_t files, const fs::path& work) {
    const fs::path seed = work / "seed";
    std::vector<std::string> names = tree_files(tree, files);
    link_tree(tree, names, seed);
    const Store store(seed.string());
    // The command line below carries only the root, so the address and token must be saved in it
    // before the client starts.
    store.ensure_dir();
    store.save_conf({{"server", server_url}, {"token", token}});
    const ChildRun seeded = run_measured({client_binary().string(), "sync", "--quiet", "--root", seed.string()},
                                         {"HOME=" + (work / "seed-home").string()}, work / "seed.log");
    // A failed sync throws before the names are returned, so no caller measures against a
    // half-filled server.
    if (seeded.status != 0) throw std::runtime_error("seeding the server failed; see " + (work / "seed.log").string());
    std::printf("server seeded with %zu files in %.1f s\n", names.size(), seeded.seconds);
    return names;
}

double sync_linked_copy(const std::string& server_url, const std::string& token, const fs::path& tree,
                        const std::vector<std::string>& names, const fs::path& root, const fs::path& home,
                        const fs::path& work) {
    link_tree(tree, names, root);
    const Store store(root.string());
    store.ensure_dir();
    store.save_conf({{"server", server_url}, {"token", token}});
    const ChildRun first = run_measured({client_binary().string(), "sync", "--quiet", "--root", root.string()},
                                        {"HOME=" + home.string()}, work / "first.log");
    if (first.status != 0) throw std::runtime_error("the first sync failed; see " + (work / "first.log").string());
    // Covers the client run alone; linking and setup happen before it.
    return first.seconds;
}

}  // namespace lumvale::bench
