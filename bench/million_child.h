// A child process measured on its own, CPU included: million_bench runs the
// client and rsync this way so that neither the benchmark nor the server is
// counted with them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumvale::bench {

struct ChildCost {
    int status = -1;          // exit status, or 128 + signal
    double wall_s = 0;
    double user_s = 0;        // the child and every descendant it waited for
    double sys_s = 0;
    double peak_rss_mib = 0;  // the largest resident set among them
    double cpu_s() const { return user_s + sys_s; }
};

// Runs argv (argv[0] searched in PATH when it holds no "/") with `env` added
// to the environment, its output appended to `log`.
ChildCost run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::filesystem::path& log);

}  // namespace lumvale::bench
