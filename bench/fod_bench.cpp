// Files on demand: building the tree from a 100,000-entry manifest,
// listing a 5,000-child folder through the loopback host, and hydrating a
// 50 MiB file through the host beside curl fetching the same file from the
// reference server in the same run (the ratio is curl's time over ours).
#include <httplib.h>

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bench/bench_util.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "fod/fod_start.h"
#include "fod/fp_host.h"
#include "fod/fp_routes.h"
#include "fod/provider_item.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds a manifest whose revisions run from 1 to files, so max_rev matches the last entry. With
// 100,000 files in 2,000 folders each folder gets 50. Every 50th entry is marked deleted, 2,000 in
// all, and because 2,000 is a multiple of 50 they fill 40 folders completely.
json big_manifest(int files, int folders) {
    json list = json::array();
    for (int i = 0; i < files; ++i) {
        list.push_back({{"path", fmt::format("Team/dir{:04d}/sub/file{:06d}.txt", i % folders, i)},
                        {"sha256", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
                        {"size", 1024 + i % 7000},
                        {"mtime", 1700000000.5 + i},
                        {"deleted", i % 50 == 0},
                        {"rev", i + 1}});
    }
    return {{"files", std::move(list)}, {"folders", json::array()}, {"max_rev", files}};
}

void tree_figures() {
    const json manifest = big_manifest(100'000, 2'000);
    std::size_t n = 0;
    // Only the conversion is timed; the manifest is built once beforehand.
    const double s = bench::best_of(3, [&] { n = fod::items_from_manifest(manifest).size(); });
    std::printf("tree: 100,000-entry manifest -> %zu items in %.3f s (aim < 0.3 s)\n", n, s);
}

// Times a folder listing over HTTP, then its parts without HTTP, to show where the time goes.
void listing_figures() {
    json list = json::array();
    for (int i = 0; i < 5'000; ++i) {
        list.push_back({{"path", fmt::format("Big/file{:05d}.dat", i)}, {"sha256", "ab"}, {"size", i}, {"mtime", 1.0},
                        {"deleted", false}, {"rev", i + 1}});
    }
    const json manifest = {{"files", list}, {"max_rev", 5000}};
    // The callback returns a copy of the manifest on each call. It captures by reference, so the
    // manifest must outlive the core, which the order of declaration ensures.
    auto core = std::make_shared<fod::ProviderCore>([&] { return manifest; }, nullptr);
    fod::FileProviderHost host(core, "bench-token");
    host.start();
    httplib::Client cli(fod::LOOPBACK_HOST, host.port());
    // Turns off Nagle's algorithm, so small writes aren't held back and counted as listing time.
    cli.set_tcp_nodelay(true);
    httplib::Headers headers{{"X-FP-Token", "bench-token"}};
    std::size_t items = 0;
    // The client's JSON parsing falls inside the timed call, so this figure covers more than the
    // host's own work.
    const double s = bench::best_of(5, [&] {
        auto res = cli.Get("/v1/enumerate?container=Big", headers);
        if (!res || res->status != 200) throw std::runtime_error("listing failed");
        items = json::parse(res->body)["items"].size();
    });
    std::printf("host: /v1/enumerate of a 5,000-child folder (manifest in memory): %zu items in %.1f ms (aim < 50 ms)\n",
                items, s * 1000);
    const double manifest_s = bench::best_of(5, [&] { (void)core->raw_manifest(); });
    const double tree_s = bench::best_of(5, [&] { (void)fod::items_from_manifest(manifest); });
    // Calls the route function directly, with no socket and no parsing of the reply; the lambda
    // stands in for the query string.
    const double route_s = bench::best_of(5, [&] {
        (void)fod::answer_fp_request(*core, "/v1/enumerate", [](const std::string& n) -> std::optional<std::string> {
            if (n == "container") return std::string("Big");
            return std::nullopt;
        });
    });
    std::printf("host:   of which: manifest copy %.1f ms, tree %.1f ms, whole route %.1f ms\n", manifest_s * 1000,
                tree_s * 1000, route_s * 1000);
    host.stop();
}

// Uploads one file to a development server, then times fetching it over several paths: through the
// host with the HTTP client, by curl through the host, through the route function, through the
// core to a file, and by curl from the server. Comparing them separates the cost of the host from
// that of the client.
void hydration_figures() {
    DevServer server;
    TestDir dir;
    // 50 * 1,048,576 = 52,428,800 bytes.
    const std::size_t size = 50u << 20;
    std::string content(size, '\0');
    // A fixed seed yields the same bytes on each run. Unsigned overflow wraps by definition, and
    // the shift takes higher bits because the low bits of such a generator repeat quickly.
    unsigned x = 12345;
    for (auto& c : content) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    const fs::path src = dir.path() / "src.bin";
    std::ofstream(src, std::ios::binary) << content;
    const json conf = {{"server", server.url()}, {"token", server.user_token()}};
    Api(conf).upload("Docs/big.bin", src);
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    Store store(root.string());
    store.ensure_dir();
    // The host is started from the store alone, so the server address and token have to be saved
    // there first.
    store.save_conf(conf);
    auto host = fod::start_macos_host(store, dir.path() / "group");
    // The port and token for the requests come from the JSON file in the group folder, so the host
    // must have started before this read.
    const json hs = json::parse(bench::capture_shell("cat '" + (dir.path() / "group" / "fphost.json").string() + "'"));
    httplib::Client cli(fod::LOOPBACK_HOST, hs["port"].get<int>());
    // Allows 300 seconds for a read, since the content may have to be fetched from the server
    // before the reply arrives.
    cli.set_read_timeout(300, 0);
    httplib::Headers headers{{"X-FP-Token", hs["token"].get<std::string>()}};
    const std::string want = sha256_hex(content);
    const double host_s = bench::best_of(3, [&] {
        auto res = cli.Get("/v1/content?path=Docs/big.bin", headers);
        if (!res || res->status != 200 || res->body.size() != size) throw std::runtime_error("content failed");
        // Hashing the body is part of the timed call, whereas the curl runs check only the size,
        // and after timing.
        if (sha256_hex(res->body) != want) throw std::runtime_error("content differs");
    });
    // A second core on the same store, used without the host.
    auto core = fod::make_core(store);
    fod::ProviderItem item;
    for (const auto& i : core->list_items()) {
        if (i.path == "Docs/big.bin") item = i;
    }
    const double core_s = bench::best_of(3, [&] { core->hydrate_to_file(item, dir.path() / "core.bin"); });
    // Using curl on both sides removes the client library from the comparison with the direct
    // download.
    const std::string via_host = "curl -sf -o '" + (dir.path() / "host.bin").string() + "' -H 'X-FP-Token: " +
                                 hs["token"].get<std::string>() + "' 'http://127.0.0.1:" +
                                 std::to_string(hs["port"].get<int>()) + "/v1/content?path=Docs/big.bin'";
    const double host_curl_s = bench::best_of(3, [&] { bench::run_shell(via_host); });
    if (fs::file_size(dir.path() / "host.bin") != size) throw std::runtime_error("curl through the host: wrong size");
    const double route_s = bench::best_of(3, [&] {
        auto a = fod::answer_fp_request(*core, "/v1/content", [](const std::string& n) -> std::optional<std::string> {
            if (n == "path") return std::string("Docs/big.bin");
            return std::nullopt;
        });
        if (a.status != 200) throw std::runtime_error("route failed");
    });
    // Printed ahead of the main figures, though it is one of their parts.
    std::printf("hydrate:   the content route alone %.3f s\n", route_s);
    const fs::path out = dir.path() / "curl.bin";
    // The slash in the path is percent-encoded as %2F inside the query value.
    const std::string curl = "curl -sf -o '" + out.string() + "' -H 'Authorization: Bearer " + server.user_token() +
                             "' '" + server.url() + "/api/v1/file?path=Docs%2Fbig.bin'";
    const double curl_s = bench::best_of(3, [&] { bench::run_shell(curl); });
    if (fs::file_size(out) != size) throw std::runtime_error("curl fetched the wrong size");
    // Rates use 1e6 bytes, so 0.1 s means about 524 MB/s. The ratio is curl's time over the
    // host's: 0.10 s against 0.125 s gives 0.80x, which just meets the aim.
    std::printf("hydrate: 50 MiB through the host %.3f s (%.0f MB/s), curl from the server %.3f s (%.0f MB/s): "
                "%.2fx of curl (aim >= 0.8x)\n",
                host_s, size / 1e6 / host_s, curl_s, size / 1e6 / curl_s, curl_s / host_s);
    std::printf("hydrate:   the same fetched by curl from the host %.3f s: %.2fx of curl; the core alone to a file %.3f s\n",
                host_curl_s, curl_s / host_curl_s, core_s);
    // Stopped explicitly while the store, the folder and the server still exist; they are
    // destroyed on return.
    host->stop();
}

}  // namespace

int main() {
    // The first exception ends the run with status 1 and skips the later figures; those already
    // printed stay.
    try {
        tree_figures();
        listing_figures();
        hydration_figures();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fod_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
