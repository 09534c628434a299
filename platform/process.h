// Launching other programs and facts about the running one.
//
//   launch_detached({exe, "--tray"});            // outlives this process
//   auto out = run_capture({"sysctl", "-n", "hw.model"}, 5.0);
//
// All functions are safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumvale::platform {

// The path of the running executable (resolved, absolute); empty when the
// system cannot tell.
std::filesystem::path current_executable();

long current_pid();

// Starts argv[0] (searched on PATH when it holds no "/") with the given
// arguments as a separate process in its own session, with standard
// input and output on the null device, so it outlives this process and is
// never this process's zombie. True once the program was started; false when
// argv is empty or it could not be executed.
bool launch_detached(const std::vector<std::string>& argv);

// Runs argv and gives its standard output once it exits with status 0
// within `timeout_seconds`; nothing when it cannot be started, fails, or
// runs longer (it is then killed). Standard error is discarded.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, double timeout_seconds);

}  // namespace lumvale::platform
