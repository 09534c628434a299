// The event journal: lines appended by several processes, possibly cut
// short by a crash or edited by hand.
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/clock.h"
#include "engine/journal.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Store& store = fuzz::scratch_store();
    fuzz::write_bytes(events_path(store), std::string_view(reinterpret_cast<const char*>(data), size));
    FakeClock clock(1'700'000'000.0);
    const auto events = load_events(store, clock);
    fuzz_check(events.size() <= EVENTS_MAX);
    for (const auto& e : events) fuzz_check(e.is_object());

    // A rewrite keeps exactly what was loaded.
    _rewrite_events(store, events);
    const auto again = load_events(store, clock);
    fuzz_check(again == events);
    return 0;
}
