// The server's manifest answer: read whole, and read as it arrives, in
// pieces cut anywhere, with the entries handed to a sink.
#include <string>
#include <string_view>
#include <vector>

#include "engine/api_manifest.h"
#include "engine/http_client.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

namespace {

constexpr const char* URL = "http://127.0.0.1/api/v1/manifest";

struct Outcome {
    bool invalid = false;
    Manifest manifest;
    std::vector<ManifestEntry> sunk;  // what the sink was handed
};

Outcome whole(std::string_view text) {
    Outcome out;
    try {
        out.manifest = parse_manifest(text, URL);
    } catch (const InvalidAnswer&) {
        out.invalid = true;
    }
    return out;
}

Outcome in_pieces(std::string_view text, std::size_t piece) {
    Outcome out;
    try {
        ManifestReader reader(URL, [&out](ManifestEntry&& e) { out.sunk.push_back(std::move(e)); });
        for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
        out.manifest = reader.finish();
    } catch (const InvalidAnswer&) {
        out.invalid = true;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Outcome all = whole(text);
    // Where the pieces are cut depends on the input, so the fuzzer moves
    // the cuts along with everything else.
    const std::size_t piece = 1 + (size ? data[size / 2] % 48 : 0);
    const Outcome cut = in_pieces(text, piece);

    // Read whole or in pieces, it is the same reading.
    fuzz_check(all.invalid == cut.invalid);
    if (all.invalid) return 0;
    fuzz_check(cut.manifest.files.empty());
    fuzz_check(cut.sunk == all.manifest.files);
    fuzz_check(cut.manifest.problems == all.manifest.problems);
    fuzz_check(cut.manifest.has_files == all.manifest.has_files);
    fuzz_check(cut.manifest.folders == all.manifest.folders);
    fuzz_check(cut.manifest.online_only == all.manifest.online_only);
    fuzz_check(cut.manifest.max_rev == all.manifest.max_rev);

    const Manifest& m = all.manifest;
    fuzz_check(m.live_count() <= m.files.size());
    // An entry without a list behind it is never read.
    fuzz_check(m.has_files || m.files.empty());
    return 0;
}
