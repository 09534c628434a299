#include "engine/api_manifest.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/http_client.h"

namespace lumvale {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

// A syntax error anywhere ends the parse: the answer is not JSON.
struct Broken {
    error_code code;
};

template <class T>
T take(simdjson::simdjson_result<T>&& result) {
    T value;
    if (error_code e = std::move(result).get(value)) throw Broken{e};
    return value;
}

od::json_type type_of(od::value& v) { return take(v.type()); }

std::optional<std::int64_t> whole_number(od::value& v) {
    if (type_of(v) != od::json_type::number) return std::nullopt;
    switch (take(v.get_number_type())) {
        case od::number_type::signed_integer:
            return take(v.get_int64());
        case od::number_type::unsigned_integer: {
            std::uint64_t u = take(v.get_uint64());
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case od::number_type::floating_point_number: {
            // Some servers write integers as 5.0.
            double d = take(v.get_double());
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> number(od::value& v) {
    if (type_of(v) != od::json_type::number) return std::nullopt;
    switch (take(v.get_number_type())) {
        case od::number_type::signed_integer:
            return static_cast<double>(take(v.get_int64()));
        case od::number_type::unsigned_integer:
            return static_cast<double>(take(v.get_uint64()));
        case od::number_type::floating_point_number:
            return take(v.get_double());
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
    od::object obj = take(item.get_object());
    bool has_path = false, has_sha = false, has_deleted = false;
    for (auto field_result : obj) {
        od::field field = take(std::move(field_result));
        std::string_view key = take(field.unescaped_key());
        od::value v = field.value();
        if (key == "path") {
            if (type_of(v) != od::json_type::string) return "path is not a string";
            entry.path.assign(take(v.get_string()));
            has_path = true;
        } else if (key == "sha256") {
            if (type_of(v) != od::json_type::string) return "sha256 is not a string";
            std::string_view text = take(v.get_string());
            // "" stands for an unknown hash; any other text must be a digest.
            if (!text.empty()) {
                auto digest = Sha256Digest::from_hex(text);
                if (!digest) return "sha256 is not 64 lowercase hex digits";
                entry.sha256 = *digest;
            }
            has_sha = true;
        } else if (key == "deleted") {
            od::json_type t = type_of(v);
            if (t == od::json_type::boolean) entry.deleted = take(v.get_bool());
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
    for (auto item_result : take(value.get_array())) {
        od::value item = take(std::move(item_result));
        if (type_of(item) == od::json_type::string) out.emplace_back(take(item.get_string()));
        else problems.push_back(fmt::format("{}[{}]: not a string", name, i));
        ++i;
    }
}

void read_files(od::value value, Manifest& man, std::size_t text_size) {
    if (type_of(value) != od::json_type::array) {
        man.problems.push_back("files: not a list");
        return;
    }
    man.has_files = true;
    // An entry takes at least about 100 bytes of text; reserving for that
    // many costs address space only, and spares a million entries the
    // copies of repeated growth.
    man.files.reserve(text_size / 100);
    std::size_t i = 0;
    for (auto item_result : take(value.get_array())) {
        ManifestEntry entry;
        std::string wrong = read_entry(take(std::move(item_result)), entry);
        if (wrong.empty()) man.files.push_back(std::move(entry));
        else if (entry.path.empty()) man.problems.push_back(fmt::format("files[{}]: {}", i, wrong));
        else man.problems.push_back(fmt::format("files[{}] ({}): {}", i, entry.path, wrong));
        ++i;
    }
}

Manifest parse_padded(const char* data, std::size_t size, std::size_t capacity, const std::string& url) {
    od::parser parser;
    Manifest man;
    try {
        od::document doc = take(parser.iterate(simdjson::padded_string_view(data, size, capacity)));
        od::json_type top_type;
        if (doc.type().get(top_type) != simdjson::SUCCESS || top_type != od::json_type::object)
            throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);
        od::object top = take(doc.get_object());
        for (auto field_result : top) {
            od::field field = take(std::move(field_result));
            std::string_view key = take(field.unescaped_key());
            if (key == "files") {
                read_files(field.value(), man, size);
            } else if (key == "folders") {
                read_string_list(field.value(), "folders", man.folders, man.problems);
            } else if (key == "online_only") {
                read_string_list(field.value(), "online_only", man.online_only, man.problems);
            } else if (key == "max_rev") {
                od::value v = field.value();
                if (is_null(v)) continue;
                man.max_rev = whole_number(v);
                if (!man.max_rev) man.problems.push_back("max_rev: not a whole number");
            }
        }
        // Tokens left after the top object mean the text holds more than one document.
        const char* rest = nullptr;
        if (doc.current_location().get(rest) == simdjson::SUCCESS) throw Broken{simdjson::TRAILING_CONTENT};
    } catch (const Broken& b) {
        throw InvalidAnswer(fmt::format("Invalid JSON in the server's answer ({}) for url: {}",
                                        simdjson::error_message(b.code), url));
    }
    return man;
}

}  // namespace

std::size_t Manifest::live_count() const {
    std::size_t n = 0;
    for (const auto& e : files) n += e.deleted ? 0 : 1;
    return n;
}

Manifest parse_manifest(std::string& text, const std::string& url) {
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    return parse_padded(text.data(), text.size(), text.capacity(), url);
}

Manifest parse_manifest(std::string_view text, const std::string& url) {
    simdjson::padded_string padded(text);
    return parse_padded(padded.data(), padded.size(), padded.size() + simdjson::SIMDJSON_PADDING, url);
}

}  // namespace lumvale
