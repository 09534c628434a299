/*
 * Builds a benchmark device from a root, a home and a log under one work folder, then runs the
 * client binary on it as a measured child. Creating a device already performs one such run, the
 * init that links it to the server.
 */
#include "bench/client_device.h"

#include <stdexcept>

#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace lumvale::bench {

ChildRun run_client(const ClientDevice& d, std::vector<std::string> args, int workers) {
    // With the binary in front, args[1] is the caller's subcommand, which the error message below
    // names; callers must pass at least one argument.
    args.insert(args.begin(), client_binary().string());
    args.push_back("--root");
    args.push_back(d.root.string());
    std::vector<std::string> env = d.env;
    env.push_back("HOME=" + d.home.string());
    env.push_back("LUMVALE_SYNC_WORKERS=" + std::to_string(workers));
    ChildRun run = run_measured(args, env, d.log);
    if (run.status != 0) {
        throw std::runtime_error("lumvale_client " + args[1] + " ended with status " + std::to_string(run.status) +
                                 "; see " + d.log.string());
    }
    return run;
}

ClientDevice make_client_device(const fs::path& work, const std::string& name, const std::string& server,
                                const std::string& token, int workers, std::vector<std::string> env) {
    ClientDevice d{work / (name + "-root"), work / (name + "-home"), work / (name + ".log"), std::move(env)};
    fs::create_directories(d.root);
    fs::create_directories(d.home);
    // Both folders exist by now, since the run is given them as --root and HOME.
    run_client(d, {"init", "--server", server, "--token", token}, workers);
    return d;
}

}  // namespace lumvale::bench
