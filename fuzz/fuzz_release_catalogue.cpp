// The server's release catalogue (GET /api/v1/latest) and the staged-update
// marker another process or an old build may leave in the home folder.
//
// The input is read both ways: as the catalogue's answer, and as the
// marker's text with "@STAGE@" standing for the stage directory (the scratch
// home is only known at run time).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/conf/home_paths.h"
#include "engine/api.h"
#include "engine/http_client.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"
#include "update/release_entry.h"
#include "update/staged_marker.h"
#include "update/version_order.h"

using namespace lumvale;
namespace fs = std::filesystem;

namespace {

constexpr const char* RUNNING = "3.17.0";

std::string& scratch_home() {
    static std::string home;
    return home;
}

void remove_home() {
    std::error_code ec;
    fs::remove_all(scratch_home(), ec);
}

// A home with a staged build and a file beside the stage.
const HomePaths& home() {
    static const HomePaths paths = [] {
        std::string tmpl = (fs::temp_directory_path() / "lumvale-fuzz-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        scratch_home() = tmpl;
        std::atexit(remove_home);
        HomePaths p = home_paths_in(tmpl);
        fs::create_directories(p.update_stage / "lumenvale");
        fuzz::write_bytes(p.update_stage / "lumenvale" / "Lumenvale", "#!/bin/sh\n");
        fuzz::write_bytes(fs::path(tmpl) / "outside", "not staged\n");
        return p;
    }();
    return paths;
}

void check_catalogue(std::string_view text) {
    HttpResponse answer;
    answer.status = 200;
    answer.url = "http://127.0.0.1/api/v1/latest";
    answer.body = std::string(text);
    nlohmann::json latest;
    try {
        latest = decode_answer(answer);
    } catch (const InvalidAnswer&) {
        return;
    }
    for (const char* platform : {"linux", "mac", "windows"}) {
        const ReleaseLookup found = release_entry_for(latest, platform, RUNNING);
        const ReleaseEntry& e = found.entry;
        switch (found.verdict) {
            case ReleaseVerdict::None:
                fuzz_check(!latest.is_object() || !latest.contains(platform) || !latest[platform].is_object());
                break;
            case ReleaseVerdict::NotNewer:
                fuzz_check(!version_newer(e.version, RUNNING));
                break;
            case ReleaseVerdict::Unsigned:
            case ReleaseVerdict::Offered: {
                // Only a version that orders after the running one is ever offered.
                fuzz_check(version_newer(e.version, RUNNING));
                fuzz_check(!_version_tuple(e.version).empty());
                const nlohmann::json& entry = latest[platform];
                const bool is_signed = entry.contains("signed") && entry["signed"] == true;
                const bool offered = is_signed && !e.signature.empty() && !e.sha256.empty();
                fuzz_check(offered == (found.verdict == ReleaseVerdict::Offered));
                if (offered) {
                    // What is downloaded and compared is exactly what the entry says.
                    fuzz_check(entry["sha256"] == e.sha256);
                    fuzz_check(entry["signature"] == e.signature);
                    fuzz_check(!entry.contains("path") || !entry["path"].is_string() || entry["path"] == e.path);
                    // Only a server-relative path goes after the base address.
                    if (server_relative_path(e.path)) {
                        const std::string url = "https://sync.example" + e.path;
                        fuzz_check(url.compare(0, 21, "https://sync.example/") == 0);
                    } else {
                        fuzz_check(e.path.empty() || e.path.front() != '/');
                    }
                }
                break;
            }
        }
    }
}

void check_marker(std::string text) {
    const HomePaths& paths = home();
    const std::string stage = paths.update_stage.string();
    for (auto at = text.find("@STAGE@"); at != std::string::npos; at = text.find("@STAGE@", at + stage.size())) {
        text.replace(at, 7, stage);
    }
    fuzz::write_bytes(paths.update_staged, text);
    const auto staged = _read_staged_update(paths, RUNNING);
    if (!staged) return;
    fuzz_check(version_newer(staged->version, RUNNING));
    // An accepted marker names something inside the stage.
    const fs::path payload(staged->payload);
    fuzz_check(payload.is_absolute());
    for (const auto& step : payload) fuzz_check(step != "..");
    const fs::path rel = payload.lexically_normal().lexically_relative(paths.update_stage);
    fuzz_check(!rel.empty() && *rel.begin() != ".." && rel != ".");
    std::error_code ec;
    fuzz_check(fs::exists(payload, ec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_catalogue(text);
    check_marker(std::string(text));
    return 0;
}
