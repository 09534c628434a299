// What HTTPS costs: the console client's first sync of tree A (100,000 files
// of 1-8 KiB), up from one device and down to another, against the
// reference server serving plain HTTP and then TLS (a certificate authority
// made for the run, trusted through LUMVALE_CA_BUNDLE), in the same run.
// Target: TLS costs under 15 % on loopback — the client's pooled connections
// keep the handshakes to one per connection.
//
// Usage: tls_bench FIXTURES_DIR [--files N]
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "bench/bench_util.h"
#include "bench/client_device.h"
#include "tests/support/devserver.h"
#include "tests/support/test_certificates.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

constexpr int PARALLEL = 16;

struct FirstSync {
    double up_s = 0;
    double down_s = 0;
};

FirstSync first_sync(const fs::path& work, const fs::path& tree, const std::vector<std::string>& files,
                     std::optional<TestCertificates> tls) {
    const std::string name = tls ? "tls" : "plain";
    DevServer server({.tls = tls});
    std::vector<std::string> env;
    if (tls) env.push_back("LUMVALE_CA_BUNDLE=" + tls->ca_cert.string());
    const std::string token_b =
        server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-b-" + name);
    ClientDevice a = make_client_device(work, name + "-a", server.url(), server.user_token(), PARALLEL, env);
    link_tree(tree, files, a.root);
    FirstSync out;
    out.up_s = run_client(a, {"sync", "--quiet"}, PARALLEL).seconds;
    ClientDevice b = make_client_device(work, name + "-b", server.url(), token_b, PARALLEL, env);
    out.down_s = run_client(b, {"sync", "--quiet"}, PARALLEL).seconds;
    std::printf("%s (%s): upload %.2f s, download %.2f s\n", name.c_str(), server.url().c_str(), out.up_s,
                out.down_s);
    std::fflush(stdout);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tls_bench FIXTURES_DIR [--files N]\n");
        return 2;
    }
    const fs::path tree = fs::path(argv[1]) / "A";
    std::size_t limit = 100000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--files") limit = std::stoul(argv[i + 1]);
    }
    const fs::path work = fs::temp_directory_path() / ("lumvale-tls-bench-" + random_suffix(6));
    fs::create_directories(work);
    int status = 0;
    try {
        const std::vector<std::string> files = tree_files(tree, limit);
        std::printf("%zu files of tree A; %d transfers at once\n", files.size(), PARALLEL);
        const FirstSync plain = first_sync(work, tree, files, std::nullopt);
        const FirstSync tls = first_sync(work, tree, files, make_test_certificates(work / "certs"));
        std::printf("TLS over plain HTTP: upload %.2fx, download %.2fx the time (target under 1.15x)\n",
                    tls.up_s / plain.up_s, tls.down_s / plain.down_s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tls_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
