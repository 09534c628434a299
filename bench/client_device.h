// One computer of a benchmark: a sync root with its own home folder, synced
// by the console client as a separate, measured process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace lumvale::bench {

struct ClientDevice {
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path log;
    std::vector<std::string> env;  // added to every run's environment
};

// Runs `lumvale_client ARGS --root ROOT` with `workers` transfers at once;
// throws when it fails, naming the log.
ChildRun run_client(const ClientDevice& device, std::vector<std::string> args, int workers);

// A device named `name` under `work`, linked to `server` with `token`.
ClientDevice make_client_device(const std::filesystem::path& work, const std::string& name, const std::string& server,
                                const std::string& token, int workers, std::vector<std::string> env = {});

}  // namespace lumvale::bench
