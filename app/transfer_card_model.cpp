#include "app/transfer_card_model.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>

#include "app/format.h"
#include "app/palette.h"

namespace lumvale {
namespace {

using nlohmann::json;

std::string str_of(const json& obj, const char* key, const char* fallback) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// A count another process wrote. Only a whole number from 0 up to what the
// card can count is taken; anything else counts as 0 (a float past the range
// would not even convert).
std::int64_t int_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(v) : 0;
    }
    if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
    if (it->is_number_float()) {
        const double v = it->get<double>();
        return v >= 0 && v < 9.2e18 ? static_cast<std::int64_t>(v) : 0;
    }
    return 0;
}

// Whether the record's pid is this process's; a pid that no process can
// have is nobody's.
bool same_pid(const json& pid, long self_pid) {
    if (pid.is_number_integer()) return pid.get<long long>() == self_pid;
    if (pid.is_number_float()) return pid.get<double>() == static_cast<double>(self_pid);
    return false;
}

}  // namespace

XferKind xfer_kind(const std::string& kind) {
    if (kind == "up") return {"↑", C_INDIGO};
    if (kind == "down") return {"↓", "#0ea5a4"};
    if (kind == "del") return {"✗", C_DANGER};
    if (kind == "conflict") return {"⚠", C_WARN};
    return {"•", C_MUT};
}

bool is_other_live_transfer(const json& record, double now, long self_pid) {
    if (!record.is_object()) return false;
    auto active = record.find("active");
    if (active == record.end() || !active->is_boolean() || !active->get<bool>()) return false;
    auto pid = record.find("pid");
    if (pid != record.end() && same_pid(*pid, self_pid)) return false;
    auto ts = record.find("ts");
    if (ts == record.end() || !ts->is_number()) return false;
    return now - ts->get<double>() < TRANSFER_FRESH_SECONDS;
}

std::string transfer_count_text(std::int64_t done, std::int64_t total, double rate) {
    std::string text = total > 0 ? with_thousands(std::to_string(done)) + " of " + with_thousands(std::to_string(total))
                                 : "…";
    if (rate > 0) text += "   ·   " + _fmt_rate(rate);
    return text;
}

json pack_plan_record(const json& record) {
    if (!record.is_object() || str_of(record, "phase", "") != "plan" || record.contains("packed")) return record;
    json packed = json::object();
    for (const auto& [key, value] : record.items()) {
        if (key != "items") packed[key] = value;
    }
    std::string text;
    std::int64_t count = 0;
    auto items = record.find("items");
    if (items != record.end() && items->is_array()) {
        text.reserve(items->size() * 48);
        for (const auto& it : *items) {
            std::string kind = "other", path;
            if (it.is_object()) {
                kind = str_of(it, "kind", "other");
                path = str_of(it, "path", "");
            }
            // A NUL cannot be part of a path; one inside a kind would split
            // the text, so it is cut there.
            text.append(kind.c_str());
            text.push_back('\0');
            text.append(path.c_str());
            text.push_back('\0');
            ++count;
        }
    }
    packed["packed"] = std::move(text);
    packed["count"] = count;
    return packed;
}

bool TransferCardModel::begin_plan(const json& record) {
    if (!record.is_object()) return false;
    if (!record.contains("packed")) return begin_plan(pack_plan_record(record));
    auto packed = record.find("packed");
    auto count = record.find("count");
    if (!packed->is_string() || count == record.end() || !count->is_number_integer() || count->get<std::int64_t>() <= 0)
        return false;
    const std::string& text = packed->get_ref<const std::string&>();
    std::vector<TransferItem> items;
    items.reserve(static_cast<std::size_t>(count->get<std::int64_t>()));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t kind_end = text.find('\0', at);
        if (kind_end == std::string::npos) break;
        const std::size_t path_end = text.find('\0', kind_end + 1);
        if (path_end == std::string::npos) break;
        items.push_back({text.substr(kind_end + 1, path_end - kind_end - 1), text.substr(at, kind_end - at), "queued"});
        at = path_end + 1;
    }
    if (items.empty()) return false;
    active_ = true;
    owner_ = "self";
    done_.reset();
    transfers_ = std::move(items);
    total_ = static_cast<std::int64_t>(transfers_.size());
    count_statuses();
    return true;
}

void TransferCardModel::count_statuses() {
    done_count_ = 0;
    active_indexes_.clear();
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].status == "done") ++done_count_;
        else if (transfers_[i].status == "active") active_indexes_.insert(i);
    }
}

bool TransferCardModel::mark(const json& record) {
    if (!active_ || !record.is_object()) return false;
    const std::string phase = str_of(record, "phase", "");
    if (phase != "start" && phase != "done") return false;
    auto i = record.find("i");
    if (i == record.end() || !i->is_number_integer()) return false;
    const auto index = i->get<std::int64_t>();
    if (index < 0 || index >= static_cast<std::int64_t>(transfers_.size())) return false;
    const auto at = static_cast<std::size_t>(index);
    std::string& status = transfers_[at].status;
    if (status == "done") --done_count_;
    active_indexes_.erase(at);
    status = phase == "start" ? "active" : "done";
    if (phase == "start") active_indexes_.insert(at);
    else ++done_count_;
    return true;
}

void TransferCardModel::adopt_other(const json& record) {
    active_ = true;
    owner_ = "other";
    total_ = int_of(record, "total");
    done_ = int_of(record, "done");
    transfers_.clear();
    auto recent = record.find("recent");
    if (recent != record.end() && recent->is_array()) {
        for (const auto& it : *recent) {
            if (!it.is_object()) continue;
            transfers_.push_back({str_of(it, "path", ""), str_of(it, "kind", "other"), str_of(it, "status", "")});
        }
    }
    count_statuses();
}

void TransferCardModel::end() {
    active_ = false;
    owner_.clear();
    total_ = 0;
    done_.reset();
    transfers_.clear();
    count_statuses();
}

CardView TransferCardModel::view(double rate) const {
    CardView v;
    if (!active_ || transfers_.empty()) return v;
    v.shown = true;
    const std::int64_t total = total_ > 0 ? total_ : static_cast<std::int64_t>(transfers_.size());
    std::int64_t done = 0;
    if (done_) {
        done = *done_;
    } else {
        done = done_count_;
    }
    v.count = transfer_count_text(done, total, rate);
    v.bar = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    const std::size_t active = active_indexes_.size();
    json paths = json::array();
    for (std::size_t i : active_indexes_) {
        if (v.rows.size() >= CARD_ROWS_MAX) break;
        const TransferItem& t = transfers_[i];
        const XferKind k = xfer_kind(t.kind);
        v.rows.push_back({k.glyph, k.colour, t.path});
        paths.push_back(t.path);
    }
    if (active > v.rows.size()) v.more = fmt::sprintf("+%d more…", active - v.rows.size());
    v.finishing = active == 0;
    v.files_sig = {paths, active};
    return v;
}

bool TransferCardModel::render_due(double now) {
    const double every = owner_ == "other" ? OTHER_RENDER_EVERY : OWN_RENDER_EVERY;
    if (now - render_ts_ <= every) return false;
    render_ts_ = now;
    return true;
}

}  // namespace lumvale
