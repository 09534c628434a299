// Code that starts threads must keep working when the system refuses one
// (std::system_error from std::thread): this runs a check where every thread
// start fails, so tests can show that it does.
#pragma once

#include <filesystem>
#include <functional>

namespace lumvale {

// Runs `check` in a forked child without root rights (see run_unprivileged;
// `dir` is opened to it) whose limit on processes is 0, so no new thread can
// start. Returns what `check` returned; false as well when a thread could
// still be started there, since the check would then prove nothing.
bool run_without_new_threads(const std::filesystem::path& dir, const std::function<bool()>& check);

}  // namespace lumvale
