// One computer of a multi-device scenario: a sync root linked to the
// reference server with its own device token and synced by real
// lumvale_client processes. Each device has its own home folder, so the
// application configuration and the logs of the machine running the tests
// play no part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

namespace lumvale {

using Env = std::map<std::string, std::string>;

class ClientDevice {
public:
    // Links a new device of the normal user and runs `init` on a fresh root.
    // Throws std::runtime_error when init fails.
    ClientDevice(const DevServer& server, const std::string& name);
    ClientDevice(const ClientDevice&) = delete;
    ClientDevice& operator=(const ClientDevice&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& rel) const { return root_ / rel; }

    // The command line of one pass (console output on: its lines tell what
    // the pass did) and the environment it runs with.
    std::vector<std::string> sync_argv() const;
    Env env(const Env& extra = {}) const;

    // One pass, waited for.
    ProcessResult sync(const Env& extra = {}) const;
    // One pass in the background; finish it with wait_pass.
    pid_t start_sync(const Env& extra = {}) const;
    ProcessResult wait_pass(pid_t pid) const;

    // state.json, parsed strictly; throws when it is not valid JSON.
    nlohmann::json state() const;

    // Root (as CI runs the tests) reads every folder whatever its mode. Once
    // this is called, the device's passes run without that override, so a
    // folder the test makes unreadable is unreadable to the client too.
    void honour_file_modes() { honour_file_modes_ = true; }

private:
    std::string name_;
    TestDir dir_;
    std::filesystem::path root_;
    std::filesystem::path home_;
    int passes_ = 0;
    bool honour_file_modes_ = false;
};

// True when the pass's console output says it planned nothing and changed no
// folder: the device agrees with the server.
bool planned_nothing(const ProcessResult& pass);

// One line for a failure message: status, output and error stream.
std::string describe(const ProcessResult& pass);

}  // namespace lumvale
