// transfer.json as another process's sync leaves it, read the way the
// window follows another process's progress and the update check decides
// whether a sync is moving files. What the card shows from any record is a
// sane count and a bar between empty and full, and what the writer writes
// reads back as the same progress.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "app/transfer_card_model.h"
#include "engine/transfer_file.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"
#include "update/update_check.h"

using namespace lumvale;

namespace {

constexpr double NOW = 1700000000.0;

double rate_of(const nlohmann::json& record) {
    auto it = record.find("rate");
    return it != record.end() && it->is_number() ? it->get<double>() : 0;
}

void check_card(const TransferCardModel& card, double rate) {
    fuzz_check(card.total() >= 0);
    fuzz_check(!card.done_reported() || *card.done_reported() >= 0);
    const CardView v = card.view(rate);
    fuzz_check(v.bar >= 0 && v.bar <= 1);
    fuzz_check(v.count.empty() || v.count.front() != '-');
    fuzz_check(v.rows.size() <= CARD_ROWS_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Store& store = fuzz::scratch_store();
    const auto file = transfer_path_root(store.root());
    fuzz::write_bytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

    // The update check only asks; it never fails on what it finds.
    const bool busy = sync_transferring(store.root(), NOW);
    const auto record = load_transfer(store);
    if (!record) {
        fuzz_check(!busy);
        return 0;
    }
    fuzz_check(record->is_object());
    const bool live = is_other_live_transfer(*record, NOW, static_cast<long>(::getpid()) + 1);
    (void)live;

    TransferCardModel card;
    card.adopt_other(*record);
    fuzz_check(card.owner() == "other");
    const double rate = rate_of(*record);
    check_card(card, rate);

    // Written back by the writer, the same progress reads again.
    const std::int64_t done = card.done_reported().value_or(0);
    const double safe_rate = std::isfinite(rate) && rate >= 0 && rate < 1e15 ? rate : 0;
    FakeClock clock(NOW);
    _write_transfer(store.root(), true, card.total(), done, card.other_transfers(), safe_rate, clock);
    const auto again = load_transfer(store);
    fuzz_check(again.has_value());
    fuzz_check(is_other_live_transfer(*again, NOW + 1, static_cast<long>(::getpid()) + 1));
    fuzz_check(sync_transferring(store.root(), NOW + 1));
    TransferCardModel second;
    second.adopt_other(*again);
    fuzz_check(second.total() == card.total());
    fuzz_check(second.done_reported() == done);
    const auto& a = card.other_transfers();
    const auto& b = second.other_transfers();
    const std::size_t kept = std::min(a.size(), TRANSFER_RECENT_MAX);
    fuzz_check(b.size() == kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto& x = a[a.size() - kept + i];
        fuzz_check(x.path == b[i].path && x.kind == b[i].kind && x.status == b[i].status);
    }
    check_card(second, rate_of(*again));
    return 0;
}
