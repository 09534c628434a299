// fod-pins.json as another process, an older build or a hand edit may leave
// it, and one change written back through the store.
//
// Input: the file's bytes, then optionally a NUL and the provider path the
// change is made to.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json_file.h"
#include "fod/pin_store.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;
using namespace lumvale::fod;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string change = nul == std::string_view::npos ? "docs/a.txt" : std::string(input.substr(nul + 1));

    const fs::path file = fuzz::scratch_store().dir() / PIN_STORE_FILE;
    fuzz::write_bytes(file, text);

    // Malformed input is the documented empty store, never a failure.
    const std::map<std::string, std::string> first = load_pins(file);
    for (const auto& [path, state] : first) fuzz_check(state == PIN || state == ONLINE_INTENT);

    PinStore store(file);
    fuzz_check(store.entries() == first);
    for (const auto& [path, state] : first) fuzz_check(store.state(path) == state);

    // Setting an entry to what it already is writes the same map back.
    std::map<std::string, std::string> expected = first;
    try {
        if (first.empty()) {
            store.set(change, std::nullopt);
        } else {
            store.set(first.begin()->first, first.begin()->second);
        }
    } catch (const IoError&) {
        return 0;  // the documented failure of a save; the file is as it was
    } catch (const std::invalid_argument&) {
        // A path that cannot be written into the file is refused up front.
        fuzz_check(load_pins(file) == first);
        return 0;
    }
    fuzz_check(store.entries() == expected);
    fuzz_check(load_pins(file) == expected);
    const std::string saved = read_file_text(file);

    // One change and its undo.
    try {
        store.set(change, std::string(PIN));
        expected[change] = PIN;
        fuzz_check(store.entries() == expected);
        fuzz_check(load_pins(file) == expected);
        store.set(change, std::nullopt);
        expected.erase(change);
    } catch (const IoError&) {
        return 0;
    } catch (const std::invalid_argument&) {
        // A path that cannot be written into the file is refused up front.
        fuzz_check(load_pins(file) == expected);
        return 0;
    }
    fuzz_check(store.entries() == expected);
    const auto reloaded = load_pins(file);
    fuzz_check(reloaded == expected);
    // The store's own writing is stable: the same map gives the same bytes.
    if (first.count(change) == 0) fuzz_check(read_file_text(file) == saved);
    return 0;
}
