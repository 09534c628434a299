// The two computers of the desktop benchmarks: another one that puts a
// fixture tree on the server, and this one holding the same files, linked
// and synced once, so what is measured starts from a folder in sync.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lumvale::bench {

// Another computer puts the first `files` files of `tree` on the server at
// `server_url` with `token`: hard links of them in work/seed, synced once by
// the console client. Prints how long that took; gives the files' paths.
std::vector<std::string> seed_server(const std::string& server_url, const std::string& token,
                                     const std::filesystem::path& tree, std::size_t files,
                                     const std::filesystem::path& work);

// This computer: the same files hard-linked under `root`, its folder set up
// for the server with `token`, synced once by the console client with HOME
// at `home` (log in work/first.log). Gives the seconds the sync took.
double sync_linked_copy(const std::string& server_url, const std::string& token, const std::filesystem::path& tree,
                        const std::vector<std::string>& names, const std::filesystem::path& root,
                        const std::filesystem::path& home, const std::filesystem::path& work);

}  // namespace lumvale::bench
