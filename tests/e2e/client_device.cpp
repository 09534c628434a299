/*
 * Drives the real client binary as child processes, one device per object. The constructor links
 * the device and runs init; after that, passes run either in the foreground or as a start_sync and
 * wait_pass pair that meet through output files in the device's home. Both kinds share one way of
 * building the command line and environment, and planned_nothing judges a finished pass by its
 * status and console output.
 */
#include "tests/e2e/client_device.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "base/json_file.h"

namespace fs = std::filesystem;

namespace lumvale {

ClientDevice::ClientDevice(const DevServer& server, const std::string& name)
    : name_(name), root_(dir_.path() / "root"), home_(dir_.path() / "home") {
    fs::create_directories(home_);
    std::string token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "machine-" + name, name);
    ProcessResult r = run_process(
        {client_binary().string(), "init", "--server", server.url(), "--token", token, "--root", root_.string()},
        env());
    if (r.status != 0) throw std::runtime_error("init of " + name + " failed: " + describe(r));
}

std::vector<std::string> ClientDevice::sync_argv() const {
    std::vector<std::string> argv;
    // Root regains capabilities at exec from the inheritable and bounding sets, so both must lose
    // them; setpriv then runs the client command appended below.
    if (honour_file_modes_ && ::geteuid() == 0) {
        // The capabilities that let root past file modes, gone for the pass.
        argv = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                "--bounding-set=-dac_override,-dac_read_search"};
    }
    for (std::string a : {client_binary().string(), std::string("sync"), std::string("--root"), root_.string()}) {
        argv.push_back(std::move(a));
    }
    return argv;
}

Env ClientDevice::env(const Env& extra) const {
    Env e = {{"HOME", home_.string()}};
    // Extra variables win, even over HOME.
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
}

ProcessResult ClientDevice::sync(const Env& extra) const { return run_process(sync_argv(), env(extra), 120); }

// The output name is fixed, so finish one background pass before starting another on the same
// device.
pid_t ClientDevice::start_sync(const Env& extra) const {
    return spawn_process(sync_argv(), env(extra), home_ / "background-pass");
}

ProcessResult ClientDevice::wait_pass(pid_t pid) const {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ProcessResult r;
    // A pass killed by a signal gets a non-zero status, as in a shell: signal 9 gives 137.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // Read only after waitpid, when the pass has finished writing.
    r.out = read_file_text(home_ / "background-pass.out");
    r.err = read_file_text(home_ / "background-pass.err");
    return r;
}

nlohmann::json ClientDevice::state() const {
    return nlohmann::json::parse(read_file_text(root_ / ".lumvale" / "state.json"));
}

bool planned_nothing(const ProcessResult& pass) {
    // The sentence speaks of files only, so folder changes are looked for line by line below.
    if (pass.status != 0 || pass.out.find("No file changes to apply.") == std::string::npos) return false;
    // A folder added or removed is a change; the lines about files kept on
    // this computer ("... move them into a folder.") are not.
    std::istringstream lines(pass.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" on this computer only: ") != std::string::npos) continue;
        if (line.find("folder") != std::string::npos) return false;
    }
    return true;
}

std::string describe(const ProcessResult& pass) {
    return "status " + std::to_string(pass.status) + "\n--- out:\n" + pass.out + "--- err:\n" + pass.err;
}

}  // namespace lumvale
