// Running the project's own executables from tests as real processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumvale {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments and extra environment, waits for it (killed
// after timeout_s seconds) and gives its status and output.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          double timeout_s = 120);

// Starts a process in the background with stdout/stderr into files beside
// `log_prefix` (.out/.err); gives its pid.
pid_t spawn_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::filesystem::path& log_prefix);

// The lumvale_client built with the tests.
std::filesystem::path client_binary();

}  // namespace lumvale
