// A request to the files-on-demand loopback host, past its door and through
// its routes, over a small tree in a scratch folder. Whatever the request
// says, every byte read comes from a file inside the tree, a request
// without the right token is turned away, and the answer's status is one
// the protocol knows.
//
// Input: the X-FP-Token header's value, a line end, then the request
// target ("/v1/item?id=docs%2Fa.txt") as the client sends it.
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "engine/paths.h"
#include "fod/fp_host.h"
#include "fod/fp_routes.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;
using namespace lumvale::fod;
namespace fs = std::filesystem;

namespace {

constexpr const char* TOKEN = "k3Yb0x-7f1d2c9e4a";

const std::map<std::string, std::string> FILES = {
    {"docs/a.txt", "alpha\n"},
    {"docs/report 2024.pdf", "%PDF-1.4 tiny\n"},
    {"Grüße/ü.txt", "umlaut\n"},
    {"b.bin", std::string("\0\1\2\3", 4)},
};

struct Scene {
    fs::path scratch;
    fs::path tree;
    fs::path temp;
    nlohmann::json manifest;
};

std::string& scratch_text() {
    static std::string s;
    return s;
}

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch_text(), ec);
}

const Scene& scene() {
    static const Scene s = [] {
        std::string tmpl = (fs::temp_directory_path() / "lumvale-fuzz-fp-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        scratch_text() = tmpl;
        std::atexit(remove_scratch);
        Scene out;
        out.scratch = tmpl;
        out.tree = fs::canonical(out.scratch) / "tree";
        out.temp = out.scratch / "temp";
        fs::create_directories(out.temp);
        // A file beside the tree that no request may reach.
        fuzz::write_bytes(out.scratch / "secret.txt", "secret\n");
        nlohmann::json files = nlohmann::json::array();
        std::int64_t rev = 0;
        for (const auto& [path, bytes] : FILES) {
            fs::create_directories((out.tree / path).parent_path());
            fuzz::write_bytes(out.tree / path, bytes);
            files.push_back({{"path", path},
                             {"size", bytes.size()},
                             {"sha256", sha256_hex(bytes)},
                             {"mtime", 1700000000.0},
                             {"rev", ++rev}});
        }
        files.push_back({{"path", "gone.txt"}, {"sha256", "x"}, {"deleted", true}, {"rev", ++rev}});
        out.manifest = {{"files", files}, {"folders", {"docs", "Grüße", "empty"}}, {"max_rev", rev}};
        return out;
    }();
    return s;
}

bool inside(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Reads `path` of the tree from disk, as a server would, after making sure
// the file really is inside the tree.
std::string read_from_tree(const std::string& path, std::int64_t start, std::int64_t length) {
    const Scene& s = scene();
    fuzz_check(start >= 0 && length >= 0);
    const fs::path file = fs::weakly_canonical(s.tree / path);
    fuzz_check(inside(file, s.tree));
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(start);
    std::string out(static_cast<std::size_t>(length), '\0');
    in.read(out.data(), length);
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The host's door, then its routes.
FpAnswer serve(const std::string& token, const std::string& target, const ProviderCore& core) {
    if (!token_matches(token, TOKEN)) return {401, fp_error_body("unauthorized"), "application/json"};
    const auto q = target.find('?');
    const std::string path = httplib::detail::decode_url(target.substr(0, q), false);
    httplib::Params params;
    if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), params);
    QueryFn query = [&params](const std::string& name) -> std::optional<std::string> {
        auto it = params.find(name);
        if (it == params.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    return answer_fp_request(core, path, query, scene().temp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string token(input.substr(0, nl));
    const std::string target(input.substr(nl + 1));

    const Scene& s = scene();
    int manifest_reads = 0;
    ProviderCore core(
        [&] {
            ++manifest_reads;
            return s.manifest;
        },
        read_from_tree);
    const FpAnswer answer = serve(token, target, core);

    // Only the exact token gets past the door, and nothing behind it runs.
    const bool admitted = token == TOKEN;
    fuzz_check(token_matches(token, TOKEN) == admitted);
    if (!admitted) {
        fuzz_check(answer.status == 401);
        fuzz_check(manifest_reads == 0);
        return 0;
    }
    // Over a sound tree a request is answered, refused or not found; a 500
    // would be a failure of the host itself.
    fuzz_check(answer.status == 200 || answer.status == 400 || answer.status == 404);
    if (answer.status != 200) {
        fuzz_check(nlohmann::json::parse(answer.body, nullptr, false).contains("error"));
    } else if (answer.content_type == "application/octet-stream") {
        // Content is exactly one of the tree's files.
        bool known = false;
        for (const auto& [path, bytes] : FILES) known = known || bytes == answer.body;
        fuzz_check(known);
    } else {
        fuzz_check(!nlohmann::json::parse(answer.body, nullptr, false).is_discarded());
    }
    // Content requests clean up their private folders.
    fuzz_check(fs::is_empty(s.temp));
    return 0;
}
