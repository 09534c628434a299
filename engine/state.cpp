#include "engine/state.h"

#include "engine/state_outcome.h"
#include "engine/pass_stamp.h"
#include "engine/store.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "base/json_file.h"
#include "base/json_truth.h"
#include "base/whole_number.h"
#include "engine/json_object_reader.h"
#include "engine/json_pieces.h"
#include "engine/map_walk.h"
#include "engine/path_sort.h"

namespace lumvale {

namespace {

using simdjson::dom::element;

// Converts a small DOM value into nlohmann JSON (unknown keys, dl_fails).
nlohmann::json to_nlohmann(element e) {
    // Arrays and objects recurse, and strings are copied, so the result does not depend on the
    // parser that owns `e`.
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY: {
            nlohmann::json a = nlohmann::json::array();
            for (element v : e.get_array()) a.push_back(to_nlohmann(v));
            return a;
        }
        case simdjson::dom::element_type::OBJECT: {
            nlohmann::json o = nlohmann::json::object();
            for (auto field : e.get_object()) o[std::string(field.key)] = to_nlohmann(field.value);
            return o;
        }
        case simdjson::dom::element_type::INT64: return int64_t(e.get_int64());
        // simdjson reports this type only for integers above the int64 range, so such values keep
        // all their digits.
        case simdjson::dom::element_type::UINT64: return uint64_t(e.get_uint64());
        case simdjson::dom::element_type::DOUBLE: return double(e.get_double());
        case simdjson::dom::element_type::STRING: return std::string(std::string_view(e.get_string()));
        case simdjson::dom::element_type::BOOL: return bool(e.get_bool());
        case simdjson::dom::element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

// Takes integers as well as doubles: 5 and 5.0 both read as 5.0. Text, null and other types give
// nothing.
std::optional<double> number_of(element e) {
    double d;
    if (e.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i;
    if (e.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    uint64_t u;
    if (e.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(element e) {
    int64_t i;
    if (e.get_int64().get(i) == simdjson::SUCCESS) return i;
    double d;
    if (e.get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
    // Only whole numbers written as doubles (5.0); nothing out of range.
    auto whole = truncate_to_int64(d);
    // Converting back shows whether a fraction was cut: 5.0 becomes 5 and matches, while 5.5
    // becomes 5 and does not.
    if (whole && static_cast<double>(*whole) == d) return whole;
    return std::nullopt;
}

namespace od = simdjson::ondemand;

// A number of a base record: any number, or whole ones only.
std::optional<double> od_number(od::value v) {
    double d;
    if (v.get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
    return d;
}

std::optional<std::int64_t> od_integer(od::value v) {
    od::number_type type;
    if (v.get_number_type().get(type) != simdjson::SUCCESS) return std::nullopt;
    if (type == od::number_type::signed_integer) {
        std::int64_t i;
        if (v.get_int64().get(i) != simdjson::SUCCESS) return std::nullopt;
        return i;
    }
    if (type != od::number_type::floating_point_number) return std::nullopt;
    // Only whole numbers written as doubles (5.0); nothing out of range.
    double d;
    if (v.get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
    auto whole = truncate_to_int64(d);
    if (whole && static_cast<double>(*whole) == d) return whole;
    return std::nullopt;
}

// One member of `files`: the path and its base record, or nothing when the
// record lacks a field or holds one of the wrong type.
void read_record(od::field field, FileMap& files) {
    std::string path(json_take(field.unescaped_key()));
    od::object rec;
    if (field.value().get_object().get(rec) != simdjson::SUCCESS) return;
    std::string_view sha;
    od::value size_v, mtime_v;
    if (rec.find_field_unordered("sha256").get_string().get(sha) != simdjson::SUCCESS) return;
    // A hash that is not a digest makes a bad record like a missing one;
    // "" is what a record of unknown content holds.
    Sha256Digest digest;
    if (!sha.empty()) {
        auto parsed = Sha256Digest::from_hex(sha);
        if (!parsed) return;
        digest = *parsed;
    }
    if (rec.find_field_unordered("size").get(size_v) != simdjson::SUCCESS) return;
    auto size = od_integer(size_v);
    if (!size) return;
    if (rec.find_field_unordered("mtime").get(mtime_v) != simdjson::SUCCESS) return;
    auto mtime = od_number(mtime_v);
    if (!mtime) return;
    files.insert_or_assign(std::move(path), FileRecord{digest, *size, *mtime});
}

// Whether the base records are read.
enum class StateFiles { read, skip };

// A record is its path, quoted, and about 90 bytes of hash, size and time.
constexpr std::size_t BYTES_PER_RECORD_AT_LEAST = 96;

// Takes state.json's values from the object reader: the base records a run
// at a time (a million of them and more), every other key whole.
class StateReader final : public JsonObjectReader::Visitor {
public:
    // `text_size`, the document's length, tells about how many records it
    // holds: room for them is made once instead of by a million inserts.
    StateReader(StateFiles files, std::size_t text_size) : files_(files) {
        if (files_ == StateFiles::read) state_.files.reserve(text_size / BYTES_PER_RECORD_AT_LEAST);
    }

    bool in_runs(const std::string& key, char open) override { return key == "files" && open == '{'; }

    void run(const std::string&, char, std::string_view members) override {
        if (files_ == StateFiles::skip) return;
        pieces_.object_run(members, [&](od::field field) { read_record(field, state_.files); });
    }

    void whole(const std::string& key, std::string_view text) override {
        // Small values: a tree of their own.
        const simdjson::padded_string padded(text);
        element v;
        if (auto err = dom_.parse(padded).get(v)) throw JsonTextBroken(simdjson::error_message(err));
        SyncState& s = state_;
        if (key == "files") {
            // Not an object: no records.
        } else if (key == "last_rev") {
            s.last_rev = integer_of(v).value_or(0);
        } else if (key == "folders") {
            simdjson::dom::array arr;
            if (v.get_array().get(arr) == simdjson::SUCCESS) {
                for (element f : arr) {
                    std::string_view p;
                    if (f.get_string().get(p) == simdjson::SUCCESS) s.folders.emplace_back(p);
                }
            }
        } else if (key == "dl_fails") {
            nlohmann::json j = to_nlohmann(v);
            if (j.is_object()) s.dl_fails = std::move(j);
        } else if (key == "sync_active") {
            s.sync_active = number_of(v).value_or(0);
        } else if (key == "last_sync_ts") {
            s.last_sync_ts = number_of(v);
        } else if (key == "last_ok") {
            // Any non-boolean value reads by its truth, as a loose reader would.
            s.last_ok = is_truthy(to_nlohmann(v));
        } else if (key == "last_err") {
            std::string_view e;
            if (v.get_string().get(e) == simdjson::SUCCESS) s.last_err = std::string(e);
        } else if (key == "last_err_ts") {
            s.last_err_ts = number_of(v);
        } else if (key == "err_logged") {
            bool b;
            if (v.get_bool().get(b) == simdjson::SUCCESS) s.err_logged = b;
        } else if (key == "fail_count") {
            s.fail_count = integer_of(v);
        } else {
            s.extra[key] = to_nlohmann(v);
        }
    }

    SyncState take() {
        // The number of buckets that room for exactly these records would
        // have: the pass gives its other two maps that many, and maps whose
        // buckets agree are joined without a lookup per path (and are not
        // rehashed to agree).
        state_.files.reserve(state_.files.size());
        std::sort(state_.folders.begin(), state_.folders.end());
        return std::move(state_);
    }

private:
    StateFiles files_;
    SyncState state_;
    JsonPieceParser pieces_;
    simdjson::dom::parser dom_;
};

// Reads state.json's text as `pieces` hands it over, a piece at a time.
template <class Pieces>
SyncState read_state(StateFiles files, std::size_t text_size, Pieces&& pieces) {
    StateReader visitor(files, text_size);
    JsonObjectReader reader(visitor);
    try {
        pieces([&](std::string_view piece) { reader.feed(piece); });
        reader.finish();
    } catch (const JsonNotAnObject&) {
        throw std::runtime_error("state.json: not a JSON object");
    } catch (const JsonTextBroken& e) {
        throw std::runtime_error(std::string("state.json: ") + e.what());
    }
    return visitor.take();
}

SyncState read_state_text(std::string_view text, StateFiles files) {
    return read_state(files, text.size(), [&](const auto& feed) { feed(text); });
}

}  // namespace

SyncState parse_state(std::string_view text) { return read_state_text(text, StateFiles::read); }

SyncState parse_state_outcome(std::string_view text) { return read_state_text(text, StateFiles::skip); }

static SyncState parse_state_file(const std::filesystem::path& path, StateFiles files) {
    // Read a piece at a time: a file that holds a record per synced file is
    // never in memory whole.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("state.json: " + std::string(simdjson::error_message(simdjson::IO_ERROR)));
    struct Close {
        std::FILE* f;
        ~Close() { std::fclose(f); }
    } close{f};
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    return read_state(files, size_error ? 0 : static_cast<std::size_t>(size), [&](const auto& feed) {
        std::string piece(1 << 20, '\0');
        for (;;) {
            const std::size_t n = std::fread(piece.data(), 1, piece.size(), f);
            if (n > 0) feed(std::string_view(piece.data(), n));
            if (n < piece.size()) {
                if (std::ferror(f))
                    throw std::runtime_error("state.json: " + std::string(simdjson::error_message(simdjson::IO_ERROR)));
                return;
            }
        }
    });
}

SyncState parse_state_file(const std::filesystem::path& path) { return parse_state_file(path, StateFiles::read); }

// The catch covers the parse as well as the file's time and the stamp step, so a failure in any of
// them gives the default state and no half-filled one.
SyncState load_state_outcome(const Store& store) {
    try {
        SyncState s = parse_state_file(store.state_path(), StateFiles::skip);
        adopt_pass_stamp(s, file_mtime(store.state_path()));
        return s;
    } catch (...) {
        return SyncState{};
    }
}

namespace {

// A base record as state.json writes them, in order of path.
struct StateEntry {
    const FileMap::value_type* kv;
    std::uint64_t key = 0;
};

std::string_view path_of(const StateEntry& e) { return e.kv->first; }

}  // namespace

void write_state(const SyncState& s, const std::function<void(std::string_view)>& put) {
    // Records go out a piece at a time; a piece is sent once it passes this.
    constexpr std::size_t PIECE = 1 << 20;
    std::string out;
    out.reserve(PIECE + 4096);
    out += "{\"files\":{";
    // Sorted keys make the file stable between passes, so diffs stay readable.
    // A big folder's records are sorted on several threads.
    std::vector<StateEntry> entries;
    entries.reserve(s.files.size());
    for_each_entry(s.files, 0, s.files.bucket_count(),
                   [&entries](const FileMap::value_type& kv) { entries.push_back({&kv}); });
    sort_by_path(entries.data(), entries.data() + entries.size(), threads_for(entries.size()));
    bool first = true;
    for (const StateEntry& e : entries) {
        const FileMap::value_type* kv = e.kv;
        if (!first) out += ',';
        first = false;
        append_json_string(out, kv->first);
        // Hex digits need no escaping.
        out += ":{\"sha256\":\"";
        kv->second.sha256.append_hex(out);
        out += '"';
        out += ",\"size\":";
        out += std::to_string(kv->second.size);
        out += ",\"mtime\":";
        append_json_double(out, kv->second.mtime);
        out += '}';
        if (out.size() >= PIECE) {
            put(out);
            out.clear();
        }
    }
    out += "},\"last_rev\":";
    out += std::to_string(s.last_rev);
    out += ",\"folders\":[";
    for (std::size_t i = 0; i < s.folders.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, s.folders[i]);
    }
    out += "],\"dl_fails\":";
    out += to_json_text(s.dl_fails.is_object() ? s.dl_fails : nlohmann::json::object());
    out += ",\"sync_active\":";
    append_json_double(out, s.sync_active);
    if (s.last_sync_ts) {
        out += ",\"last_sync_ts\":";
        append_json_double(out, *s.last_sync_ts);
    }
    if (s.last_ok) out += *s.last_ok ? ",\"last_ok\":true" : ",\"last_ok\":false";
    if (s.last_err) {
        out += ",\"last_err\":";
        append_json_string(out, *s.last_err);
    }
    if (s.last_err_ts) {
        out += ",\"last_err_ts\":";
        append_json_double(out, *s.last_err_ts);
    }
    if (s.err_logged) out += *s.err_logged ? ",\"err_logged\":true" : ",\"err_logged\":false";
    if (s.fail_count) {
        out += ",\"fail_count\":";
        out += std::to_string(*s.fail_count);
    }
    if (s.extra.is_object()) {
        for (auto it = s.extra.begin(); it != s.extra.end(); ++it) {
            out += ',';
            append_json_string(out, it.key());
            out += ':';
            out += to_json_text(it.value());
        }
    }
    out += '}';
    put(out);
}

std::string serialize_state(const SyncState& s) {
    std::string text;
    // A guess at the length, to limit regrowth: 1000 files reserve 64 + 140,000 = 140,064 bytes.
    // Longer paths only cost a reallocation.
    text.reserve(64 + s.files.size() * 140);
    write_state(s, [&text](std::string_view piece) { text += piece; });
    return text;
}

namespace {

// Spreads a change in any input bit over the whole word. Each step can be undone (the multipliers
// are odd), so different inputs give different results; zero stays zero.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uses the exact bits, so the smallest change of a time counts, where a cast to an integer would
// drop the fraction.
std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

StateDigest state_digest(const SyncState& s) {
    const std::hash<std::string_view> text_hash;
    StateDigest d;
    d.count = s.files.size();
    // A sum: the same records in any order give the same value, so each
    // thread adds up its share of the records.
    auto sums = slots_for<std::uint64_t>(s.files);
    walk_in_parallel(s.files, [&](unsigned t, const FileMap::value_type& kv) {
        const auto& [path, r] = kv;
        std::uint64_t h = mix64(text_hash(path) + 0x9E3779B97F4A7C15ull);
        std::uint64_t sha_bits[4];
        std::memcpy(sha_bits, r.sha256.bytes().data(), sizeof sha_bits);
        h = mix64(h ^ sha_bits[0] ^ (r.sha256.empty() ? 0 : 0x51ED270B27A1D3C5ull));
        h = mix64(h ^ sha_bits[1]);
        h = mix64(h ^ sha_bits[2]);
        h = mix64(h ^ sha_bits[3]);
        h = mix64(h ^ static_cast<std::uint64_t>(r.size));
        h = mix64(h ^ bits_of(r.mtime));
        sums[t].value += h;
    });
    for (const auto& sum : sums) d.files += sum.value;
    // The other keys as written, without the two times.
    SyncState rest;
    rest.last_rev = s.last_rev;
    rest.folders = s.folders;
    rest.dl_fails = s.dl_fails;
    rest.last_ok = s.last_ok;
    rest.last_err = s.last_err;
    rest.last_err_ts = s.last_err_ts;
    rest.err_logged = s.err_logged;
    rest.fail_count = s.fail_count;
    rest.extra = s.extra;
    d.rest = text_hash(serialize_state(rest));
    return d;
}

}  // namespace lumvale
