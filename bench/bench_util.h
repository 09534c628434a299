// Small timing helpers shared by the benchmarks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumvale::bench {

double now_seconds();
// Best (lowest) wall time of `runs` calls.
double best_of(int runs, const std::function<void()>& fn);
// Runs a shell command, discarding its output; throws when it fails.
void run_shell(const std::string& command);
// Captures a shell command's standard output.
std::string capture_shell(const std::string& command);
// The first `limit` files of a fixture tree, as paths relative to it, in order.
std::vector<std::string> tree_files(const std::filesystem::path& tree, std::size_t limit);
// Hard links of the chosen files under `root`: the same bytes and times
// without copying them.
void link_tree(const std::filesystem::path& tree, const std::vector<std::string>& files,
               const std::filesystem::path& root);

// Peak resident set size of this process in MiB.
double peak_rss_mib();
// Opens, reads and closes every file on `threads` threads; bytes read.
double read_files_parallel(const std::vector<std::string>& paths, unsigned threads);
// One-core SHA-256 speed of `openssl speed` on 1 MiB blocks, in MB/s.
double openssl_sha256_mbps(int seconds);

// One file moved by curl: its server path and the local file read (upload)
// or written (download).
struct CurlItem {
    std::string relpath;
    std::filesystem::path local;
};
// Moves every item with `curl --parallel --parallel-max PARALLEL` driven by
// one config file written in `work`; gives the wall time in seconds.
double curl_parallel(const std::string& base, const std::string& token, const std::vector<CurlItem>& items,
                     bool upload, int parallel, const std::filesystem::path& work);

// A child process measured on its own: wall time, CPU and peak resident
// memory (Linux counts the children it waited for in the same record), so
// neither the benchmark nor a server it talks to is counted with it.
struct ChildRun {
    int status = -1;  // exit status, or 128 + signal
    double seconds = 0;
    double user_s = 0;
    double sys_s = 0;
    double peak_rss_mib = 0;
    double cpu_s() const { return user_s + sys_s; }
};
// Runs argv (argv[0] searched in PATH when it holds no "/") with `env` added
// to the environment, output into `log` (appended).
ChildRun run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& log);

}  // namespace lumvale::bench
