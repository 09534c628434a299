// The server's manifest answer, read by the one-pass parser.
#include <string>
#include <string_view>

#include "engine/api_manifest.h"
#include "engine/http_client.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

namespace {

// On a refused parse the manifest stays default-constructed, so two refusals also compare equal
// field by field.
struct Outcome {
    bool invalid = false;
    Manifest manifest;
};

// Forwarding keeps the argument's type, so a string_view and a mutable std::string each reach
// parse_manifest as they are. An exception other than InvalidAnswer escapes and ends the run as a
// failure.
template <typename Text>
Outcome parse(Text&& text) {
    Outcome out;
    try {
        out.manifest = parse_manifest(std::forward<Text>(text), "http://127.0.0.1/api/v1/manifest");
    } catch (const InvalidAnswer&) {
        out.invalid = true;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Outcome copied = parse(text);
    // The in-place parse gets its own buffer because the fuzzer's input is const and must not be
    // changed.
    std::string buffer(text);
    Outcome in_place = parse(buffer);

    // Reading in place and reading a copy are the same parse.
    fuzz_check(copied.invalid == in_place.invalid);
    fuzz_check(copied.manifest.files == in_place.manifest.files);
    fuzz_check(copied.manifest.problems == in_place.manifest.problems);
    fuzz_check(copied.manifest.max_rev == in_place.manifest.max_rev);

    const Manifest& m = copied.manifest;
    fuzz_check(m.live_count() <= m.files.size());
    for (const auto& e : m.files) fuzz_check(!e.path.empty());
    return 0;
}
