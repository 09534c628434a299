// Small timing helpers shared by the benchmarks.
#pragma once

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
// Peak resident set size of this process in MiB.
double peak_rss_mib();
// Opens, reads and closes every file on `threads` threads; bytes read.
double read_files_parallel(const std::vector<std::string>& paths, unsigned threads);
// One-core SHA-256 speed of `openssl speed` on 1 MiB blocks, in MB/s.
double openssl_sha256_mbps(int seconds);

}  // namespace lumvale::bench
