// The bookkeeping behind the live transfer card: whose sync it shows (this
// view's or another process's), the transfers it knows and how far they
// are, what the card draws from that, and how often a transfer update may
// cause a render. No widgets; times are passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transfer_file.h"

namespace lumvale {

inline constexpr double TRANSFER_FRESH_SECONDS = 30;  // another process's record is believed this long
inline constexpr double OWN_RENDER_EVERY = 0.4;       // seconds between renders caused by our own transfers
inline constexpr double OTHER_RENDER_EVERY = 1.2;     // ... by another process's transfers
inline constexpr std::size_t CARD_ROWS_MAX = 6;       // active transfers listed on the card

// XFER: how a transfer kind is drawn. Unknown kinds look like "other".
struct XferKind {
    const char* glyph;
    const char* colour;
};
XferKind xfer_kind(const std::string& kind);

// A transfer record of another process that the card may follow: active,
// written by a process other than `self_pid` and less than 30 s old at `now`.
bool is_other_live_transfer(const nlohmann::json& record, double now, long self_pid);

// The count line: "12 of 40" (thousands grouped) or "…" without a total,
// then "   ·   1.0 Mbps" when the rate is above 0.
std::string transfer_count_text(std::int64_t done, std::int64_t total, double rate);

// A "plan" progress record as the sync thread hands it to the UI thread:
// its items packed into one text, kind and path of each ended by a NUL
// ("up\0a.txt\0down\0b/c.txt\0"), under "packed", and their count under
// "count". A first sync plans every file of the folder; walking and freeing
// a JSON object per file would hold the UI thread for a tenth of a second.
// Items that are not objects count as kind "other" with an empty path.
// Records of other phases, and plans already packed, come back unchanged.
nlohmann::json pack_plan_record(const nlohmann::json& record);

struct CardRow {
    std::string glyph;
    std::string colour;
    std::string path;
};

struct CardView {
    bool shown = false;        // false: the card is removed
    std::string count;         // the count line
    double bar = 0;            // 0..1
    std::vector<CardRow> rows; // the first active transfers
    std::string more;          // "+2 more…" when more are active, else ""
    bool finishing = false;    // none active: "Finishing up…"
    nlohmann::json files_sig;  // rows are rebuilt only when this changes
};

class TransferCardModel {
public:
    bool active() const { return active_; }
    // "self", "other", or "" when no card is shown.
    const std::string& owner() const { return owner_; }
    // How many transfers the card knows, and each one's kind, path and
    // status ("queued", "active" or "done").
    std::size_t size() const { return status_.size(); }
    std::string_view kind_of(std::size_t i) const;
    std::string_view path_of(std::size_t i) const;
    const char* status_of(std::size_t i) const;
    // Another process's transfers as its record listed them; empty while
    // the card follows this view's own sync.
    const std::vector<TransferItem>& other_transfers() const { return other_; }
    std::int64_t total() const { return total_; }
    // Finished transfers as another process reported them; none when
    // counted from the transfers.
    std::optional<std::int64_t> done_reported() const { return done_; }

    // A "plan" progress record of this view's sync, packed or not (see
    // pack_plan_record): the card shows its items, all queued. False (and
    // nothing changes) for a plan without items.
    bool begin_plan(const nlohmann::json& record);
    // A "start" or "done" record: marks transfer `i` active or done. False
    // when the card is inactive, the index is out of range or the phase is
    // neither.
    bool mark(const nlohmann::json& record);
    // Another process's transfer record (already judged live): the card
    // follows it; absent fields count as 0 or empty, and so do counts that
    // are negative or past the range of a count.
    void adopt_other(const nlohmann::json& record);
    // No card.
    void end();

    // What the card draws; `rate` comes from the transfer record.
    CardView view(double rate) const;

    // Whether a transfer update at `now` (epoch seconds) should render:
    // more than 0.4 s (own sync) or 1.2 s (another's) since the last one
    // that did. Remembers `now` when it says yes.
    bool render_due(double now);

private:
    bool active_ = false;
    std::string owner_;
    // Every transfer's kind and path, packed as a plan record packs them
    // ("up\0a.txt\0..."), with where each one starts and its status: a
    // first sync plans every file, and a string or two per file built and
    // freed on the UI thread held it for tens of milliseconds.
    std::string packed_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint8_t> status_;
    std::vector<TransferItem> other_;
    std::int64_t total_ = 0;
    std::optional<std::int64_t> done_;
    double render_ts_ = 0;
    // Kept as transfers change status, so drawing the card costs the rows
    // it shows rather than a walk over every transfer.
    std::int64_t done_count_ = 0;
    std::set<std::size_t> active_indexes_;

    void count_statuses();
    // Indexes `packed_` afresh; false when it holds no complete item.
    bool index_packed();
};

}  // namespace lumvale
