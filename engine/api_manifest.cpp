#include "engine/api_manifest.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <memory>

#include "engine/http_client.h"
#include "engine/json_object_reader.h"
#include "engine/json_pieces.h"

namespace lumvale {

namespace {

namespace od = simdjson::ondemand;

od::json_type type_of(od::value& v) { return json_take(v.type()); }

std::optional<std::int64_t> whole_number(od::value& v) {
    if (type_of(v) != od::json_type::number) return std::nullopt;
    switch (json_take(v.get_number_type())) {
        case od::number_type::signed_integer:
            return json_take(v.get_int64());
        case od::number_type::unsigned_integer: {
            std::uint64_t u = json_take(v.get_uint64());
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case od::number_type::floating_point_number: {
            // Some servers write integers as 5.0.
            double d = json_take(v.get_double());
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> number(od::value& v) {
    if (type_of(v) != od::json_type::number) return std::nullopt;
    switch (json_take(v.get_number_type())) {
        case od::number_type::signed_integer:
            return static_cast<double>(json_take(v.get_int64()));
        case od::number_type::unsigned_integer:
            return static_cast<double>(json_take(v.get_uint64()));
        case od::number_type::floating_point_number:
            return json_take(v.get_double());
        default:
            return std::nullopt;
    }
}

bool is_null(od::value& v) { return type_of(v) == od::json_type::null; }

// Fills `entry` from one item of `files`; "" when it is usable, otherwise
// what is wrong with it. Leaving an object half read is fine: the array
// iteration skips the rest of it.
std::string read_entry(od::value item, ManifestEntry& entry) {
    if (type_of(item) != od::json_type::object) return "not an object";
    od::object obj = json_take(item.get_object());
    bool has_path = false, has_sha = false, has_deleted = false;
    for (auto field_result : obj) {
        od::field field = json_take(std::move(field_result));
        std::string_view key = json_take(field.unescaped_key());
        od::value v = field.value();
        if (key == "path") {
            if (type_of(v) != od::json_type::string) return "path is not a string";
            entry.path.assign(json_take(v.get_string()));
            has_path = true;
        } else if (key == "sha256") {
            if (type_of(v) != od::json_type::string) return "sha256 is not a string";
            std::string_view text = json_take(v.get_string());
            // "" stands for an unknown hash; any other text must be a digest.
            if (!text.empty()) {
                auto digest = Sha256Digest::from_hex(text);
                if (!digest) return "sha256 is not 64 lowercase hex digits";
                entry.sha256 = *digest;
            }
            has_sha = true;
        } else if (key == "deleted") {
            od::json_type t = type_of(v);
            if (t == od::json_type::boolean) entry.deleted = json_take(v.get_bool());
            else if (t == od::json_type::null) entry.deleted = false;
            else if (auto n = whole_number(v)) entry.deleted = *n != 0;
            else return "deleted is not a boolean";
            has_deleted = true;
        } else if (key == "size") {
            if (is_null(v)) continue;
            auto n = whole_number(v);
            if (!n || *n < 0) return "size is not a whole number of bytes";
            entry.size = *n;
        } else if (key == "mtime") {
            if (is_null(v)) continue;
            auto d = number(v);
            if (!d || !std::isfinite(*d)) return "mtime is not a number";
            entry.mtime = *d;
        } else if (key == "rev") {
            if (is_null(v)) continue;
            auto n = whole_number(v);
            if (!n) return "rev is not a whole number";
            entry.rev = *n;
        }
    }
    if (!has_path) return "missing path";
    if (!has_sha) return "missing sha256";
    if (!has_deleted) return "missing deleted";
    return "";
}

void read_string_list(od::value value, const char* name, std::vector<std::string>& out,
                      std::vector<std::string>& problems) {
    od::json_type t = type_of(value);
    if (t == od::json_type::null) return;
    if (t != od::json_type::array) {
        problems.push_back(fmt::format("{}: not a list", name));
        return;
    }
    std::size_t i = 0;
    for (auto item_result : json_take(value.get_array())) {
        od::value item = json_take(std::move(item_result));
        if (type_of(item) == od::json_type::string) out.emplace_back(json_take(item.get_string()));
        else problems.push_back(fmt::format("{}[{}]: not a string", name, i));
        ++i;
    }
}

}  // namespace

// Takes the answer's values from the object reader: the `files` list a run
// of entries at a time, the other keys the engine uses whole, the rest only
// skipped over.
struct ManifestReader::Impl final : JsonObjectReader::Visitor {
    std::string url;
    ManifestEntrySink sink;
    Manifest man;
    JsonPieceParser parser;
    JsonObjectReader reader{*this};
    std::size_t index = 0;  // of the next entry of `files`

    bool in_runs(const std::string& key, char open) override {
        if (key != "files" || open != '[') return false;
        man.has_files = true;
        return true;
    }

    void run(const std::string&, char, std::string_view items) override {
        parser.list_run(items, [&](od::value item) {
            ManifestEntry entry;
            std::string wrong = read_entry(item, entry);
            if (!wrong.empty()) {
                if (entry.path.empty()) man.problems.push_back(fmt::format("files[{}]: {}", index, wrong));
                else man.problems.push_back(fmt::format("files[{}] ({}): {}", index, entry.path, wrong));
            } else if (sink) {
                sink(std::move(entry));
            } else {
                man.files.push_back(std::move(entry));
            }
            ++index;
        });
    }

    void whole(const std::string& key, std::string_view value) override {
        if (key == "files") {
            man.problems.push_back("files: not a list");
        } else if (key == "folders") {
            parser.value(value, [&](od::value v) { read_string_list(v, "folders", man.folders, man.problems); });
        } else if (key == "online_only") {
            parser.value(value, [&](od::value v) { read_string_list(v, "online_only", man.online_only, man.problems); });
        } else if (key == "max_rev") {
            parser.value(value, [&](od::value v) {
                if (is_null(v)) return;
                man.max_rev = whole_number(v);
                if (!man.max_rev) man.problems.push_back("max_rev: not a whole number");
            });
        }
    }

    // The reader's own errors as the server client's.
    template <class Step>
    void guarded(Step&& step) {
        try {
            step();
        } catch (const JsonNotAnObject&) {
            throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);
        } catch (const JsonTextBroken& e) {
            throw InvalidAnswer(fmt::format("Invalid JSON in the server's answer ({}) for url: {}", e.what(), url));
        }
    }
};

ManifestReader::ManifestReader(std::string url, ManifestEntrySink sink) : impl_(std::make_unique<Impl>()) {
    impl_->url = std::move(url);
    impl_->sink = std::move(sink);
}

ManifestReader::~ManifestReader() = default;

void ManifestReader::feed(std::string_view piece) {
    impl_->guarded([&] { impl_->reader.feed(piece); });
}

Manifest ManifestReader::finish() {
    impl_->guarded([&] { impl_->reader.finish(); });
    return std::move(impl_->man);
}

Manifest parse_manifest(std::string_view text, const std::string& url) {
    ManifestReader reader(url);
    reader.feed(text);
    return reader.finish();
}

std::size_t Manifest::live_count() const {
    std::size_t n = 0;
    for (const auto& e : files) n += e.deleted ? 0 : 1;
    return n;
}


}  // namespace lumvale
