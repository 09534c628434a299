// Staging figures of the self-update against the same work done by hand in
// the same run: a 50 MiB build (seeded bytes, so every run moves the same
// ones) published on the reference server, then
//  - check_for_update: release record, download through the server client,
//    SHA-256, Ed25519 verification and unpacking into the stage, and
//  - `curl` of the same artefact + `sha256sum` + `tar x`, run as one shell
//    command,
// each the best of several runs; printed with their ratio.
//
// Usage: update_bench [--mib N] [--runs N]
// Any failure ends it with a message and a non-zero exit status.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/devserver.h"
#include "update/apply_scripts.h"
#include "update/applying_flag.h"
#include "update/staged_marker.h"
#include "update/test_update_scene.h"
#include "update/update_check.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

// Seeded bytes that do not compress, like a build's machine code mostly.
void write_seeded(const fs::path& p, std::uint64_t bytes, std::uint64_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 14);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const auto n = std::min<std::uint64_t>(bytes - done, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int mib = 50, runs = 3;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string a = argv[i];
            if (a == "--mib") {
                mib = std::atoi(argv[i + 1]);
            } else if (a == "--runs") {
                runs = std::atoi(argv[i + 1]);
            } else {
                throw std::runtime_error("unknown argument " + a);
            }
        }
        DevServer server;
        const std::string pubkey = trimmed(server.admin({"release-key"}));
        testing::UpdateScene scene(server.url(), server.user_token(), pubkey);
        const fs::path work = scene.dir.path() / "work";
        const fs::path build = work / "lumenvale";
        fs::create_directories(build / "lib");
        {
            std::ofstream(build / "Lumenvale") << "#!/bin/sh\necho 3.18.0\n";
            fs::permissions(build / "Lumenvale", fs::perms(0755));
            std::ofstream(build / ".lumvale-install");
        }
        // One large library and a few smaller pieces, 50 MiB in all.
        const std::uint64_t total = static_cast<std::uint64_t>(mib) << 20;
        write_seeded(build / "lib" / "libcore.so", total * 7 / 10, 1);
        for (int i = 0; i < 6; ++i) write_seeded(build / "lib" / fmt::format("part{}.so", i), total / 20, 2 + i);
        const fs::path artefact = work / "lumenvale-3.18.0.tar.gz";
        run_shell("tar -C " + shell_quote(work.string()) + " -czf " + shell_quote(artefact.string()) + " lumenvale");
        const auto entry_text = server.admin(
            {"publish-release", "--platform", "linux", "--version", "3.18.0", "--file", artefact.string()});
        const auto entry = nlohmann::json::parse(entry_text);
        const std::string path = entry.at("path").get<std::string>();
        std::printf("artefact: %.1f MiB compressed, %d MiB unpacked\n",
                    static_cast<double>(fs::file_size(artefact)) / (1 << 20), mib);

        double stage_s = best_of(runs, [&] {
            _clear_staged_update(scene.env.paths);
            end_applying();
            check_for_update(scene.env, true);
            if (!_read_staged_update(scene.env.paths, "3.17.0")) throw std::runtime_error("the build was not staged");
        });

        const fs::path by_hand = work / "by-hand";
        const std::string cmd =
            "rm -rf " + shell_quote(by_hand.string()) + " && mkdir -p " + shell_quote(by_hand.string()) +
            " && curl -sS --fail -H " + shell_quote("Authorization: Bearer " + server.user_token()) + " -o " +
            shell_quote((by_hand / "a.tar.gz").string()) + " " + shell_quote(server.url() + path) +
            " && sha256sum " + shell_quote((by_hand / "a.tar.gz").string()) + " >/dev/null && tar -C " +
            shell_quote(by_hand.string()) + " -xf " + shell_quote((by_hand / "a.tar.gz").string());
        double raw_s = best_of(runs, [&] { run_shell(cmd); });

        std::printf("stage (check_for_update: download + SHA-256 + Ed25519 + unpack): %.3f s\n", stage_s);
        std::printf("curl + sha256sum + tar x of the same file:                       %.3f s\n", raw_s);
        std::printf("ratio stage / by hand: %.2fx\n", stage_s / raw_s);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update_bench: %s\n", e.what());
        return 1;
    }
}
