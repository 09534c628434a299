// Error texts turned into the words a user reads: server answers, addresses
// and bodies are outside input.
#include <string>
#include <string_view>

#include "base/errors.h"
#include "engine/error_wording.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz_check(!classify_sync_error(text).empty());

    // The first two bytes pick a status; the rest is split into an address
    // (made a real one: no white space in it) and a body.
    if (size < 2) return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const std::string_view rest = text.substr(2);
    const std::size_t cut = rest.size() / 2;
    std::string url = "http://" + std::string(rest.substr(0, cut));
    for (char& c : url) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = '%';
    }
    const std::string body(rest.substr(cut));
    const HttpStatusError error(status, "Reason", url, body);
    const std::string wording = classify_sync_error(error);
    fuzz_check(!wording.empty());
    fuzz_check(!error_text(error).empty());

    // The address never decides the wording: the same status and body read
    // the same whatever the URL holds (the catch-all line quotes the text,
    // address included, so only the classified wordings are compared).
    const HttpStatusError plain(status, "Reason", "http://127.0.0.1/api/v1/file", body);
    const std::string plain_wording = classify_sync_error(plain);
    const bool classified = wording.rfind("Sync problem:", 0) != 0;
    const bool plain_classified = plain_wording.rfind("Sync problem:", 0) != 0;
    fuzz_check(classified == plain_classified);
    if (classified) fuzz_check(wording == plain_wording);
    return 0;
}
