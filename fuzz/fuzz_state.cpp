// The folder's state.json, as read back after any crash or foreign edit.
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/state.h"
#include "engine/state_outcome.h"
#include "fuzz/fuzz_target.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SyncState state;
    try {
        state = parse_state(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    // What is written reads back as the same state, byte for byte.
    const std::string once = serialize_state(state);
    const std::string twice = serialize_state(parse_state(once));
    fuzz_check(once == twice);

    // The outcome alone (what the window and the tray read) is the same
    // state without its base records.
    SyncState outcome = parse_state_outcome(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz_check(outcome.files.empty());
    outcome.files = state.files;
    fuzz_check(serialize_state(outcome) == once);
    return 0;
}
