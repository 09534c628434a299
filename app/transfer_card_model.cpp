#include "app/transfer_card_model.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

enum : std::uint8_t { QUEUED, ACTIVE, DONE };

std::uint8_t status_code(const std::string& status) {
    if (status == "active") return ACTIVE;
    if (status == "done") return DONE;
    return QUEUED;
}

void append_packed(std::string& text, const std::string& kind, const std::string& path) {
    // A NUL cannot be part of a path; one inside a kind would split the
    // text, so it is cut there.
    text.append(kind.c_str());
    text.push_back('\0');
    text.append(path.c_str());
    text.push_back('\0');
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
            append_packed(text, kind, path);
            ++count;
        }
    }
    packed["packed"] = std::move(text);
    packed["count"] = count;
    return packed;
}


std::string_view TransferCardModel::kind_of(std::size_t i) const {
    return std::string_view(packed_.data() + starts_.at(i));
}

std::string_view TransferCardModel::path_of(std::size_t i) const {
    const std::string_view kind = kind_of(i);
    return std::string_view(kind.data() + kind.size() + 1);
}

const char* TransferCardModel::status_of(std::size_t i) const {
    switch (status_.at(i)) {
        case ACTIVE: return "active";
        case DONE: return "done";
        default: return "queued";
    }
}

bool TransferCardModel::index_packed() {
    starts_.clear();
    const char* const text = packed_.data();
    const char* const end = text + packed_.size();
    const char* at = text;
    while (at < end) {
        const char* kind_end = static_cast<const char*>(std::memchr(at, '\0', static_cast<std::size_t>(end - at)));
        if (!kind_end) break;
        const char* path_end =
            static_cast<const char*>(std::memchr(kind_end + 1, '\0', static_cast<std::size_t>(end - kind_end - 1)));
        if (!path_end) break;
        starts_.push_back(static_cast<std::size_t>(at - text));
        at = path_end + 1;
    }
    // A cut-off last item is dropped, so every start has its two NULs.
    packed_.resize(static_cast<std::size_t>(at - text));
    status_.assign(starts_.size(), QUEUED);
    return !starts_.empty();
}

bool TransferCardModel::begin_plan(const json& record) {
    if (!record.is_object()) return false;
    if (!record.contains("packed")) return begin_plan(pack_plan_record(record));
    auto packed = record.find("packed");
    auto count = record.find("count");
    if (!packed->is_string() || count == record.end() || !count->is_number_integer() || count->get<std::int64_t>() <= 0)
        return false;
    std::string kept = std::move(packed_);
    std::vector<std::size_t> kept_starts = std::move(starts_);
    std::vector<std::uint8_t> kept_status = std::move(status_);
    packed_ = packed->get_ref<const std::string&>();
    if (!index_packed()) {
        packed_ = std::move(kept);
        starts_ = std::move(kept_starts);
        status_ = std::move(kept_status);
        return false;
    }
    active_ = true;
    owner_ = "self";
    done_.reset();
    other_.clear();
    total_ = static_cast<std::int64_t>(starts_.size());
    count_statuses();
    return true;
}

void TransferCardModel::count_statuses() {
    done_count_ = 0;
    active_indexes_.clear();
    for (std::size_t i = 0; i < status_.size(); ++i) {
        if (status_[i] == DONE) ++done_count_;
        else if (status_[i] == ACTIVE) active_indexes_.insert(i);
    }
}

bool TransferCardModel::mark(const json& record) {
    if (!active_ || !record.is_object()) return false;
    const std::string phase = str_of(record, "phase", "");
    if (phase != "start" && phase != "done") return false;
    auto i = record.find("i");
    if (i == record.end() || !i->is_number_integer()) return false;
    const auto index = i->get<std::int64_t>();
    if (index < 0 || index >= static_cast<std::int64_t>(status_.size())) return false;
    const auto at = static_cast<std::size_t>(index);
    std::uint8_t& status = status_[at];
    if (status == DONE) --done_count_;
    active_indexes_.erase(at);
    status = phase == "start" ? ACTIVE : DONE;
    if (phase == "start") active_indexes_.insert(at);
    else ++done_count_;
    return true;
}

void TransferCardModel::adopt_other(const json& record) {
    active_ = true;
    owner_ = "other";
    total_ = int_of(record, "total");
    done_ = int_of(record, "done");
    other_.clear();
    auto recent = record.find("recent");
    if (recent != record.end() && recent->is_array()) {
        for (const auto& it : *recent) {
            if (!it.is_object()) continue;
            other_.push_back({str_of(it, "path", ""), str_of(it, "kind", "other"), str_of(it, "status", "")});
        }
    }
    packed_.clear();
    for (const auto& t : other_) append_packed(packed_, t.kind, t.path);
    index_packed();
    for (std::size_t i = 0; i < other_.size(); ++i) status_[i] = status_code(other_[i].status);
    count_statuses();
}

void TransferCardModel::end() {
    active_ = false;
    owner_.clear();
    total_ = 0;
    done_.reset();
    // Handing the memory back at once: a plan of every file of a large
    // folder is megabytes.
    std::string().swap(packed_);
    std::vector<std::size_t>().swap(starts_);
    std::vector<std::uint8_t>().swap(status_);
    other_.clear();
    count_statuses();
}

CardView TransferCardModel::view(double rate) const {
    CardView v;
    if (!active_ || status_.empty()) return v;
    v.shown = true;
    const std::int64_t total = total_ > 0 ? total_ : static_cast<std::int64_t>(status_.size());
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
        const std::string path(path_of(i));
        const XferKind k = xfer_kind(std::string(kind_of(i)));
        v.rows.push_back({k.glyph, k.colour, path});
        paths.push_back(path);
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
