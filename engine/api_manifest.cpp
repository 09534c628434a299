#include "engine/api_manifest.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <stdexcept>

#include "engine/http_client.h"

namespace lumvale {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::optional<std::int64_t> whole_number(element e) {
    switch (e.type()) {
        case element_type::INT64:
            return e.get_int64().value_unsafe();
        case element_type::UINT64: {
            std::uint64_t u = e.get_uint64().value_unsafe();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case element_type::DOUBLE: {
            // Some servers write integers as 5.0.
            double d = e.get_double().value_unsafe();
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> number(element e) {
    switch (e.type()) {
        case element_type::INT64:
            return static_cast<double>(e.get_int64().value_unsafe());
        case element_type::UINT64:
            return static_cast<double>(e.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return e.get_double().value_unsafe();
        default:
            return std::nullopt;
    }
}

// Fills `entry` from one item of `files`; "" when it is usable, otherwise
// what is wrong with it.
std::string read_entry(element item, ManifestEntry& entry) {
    simdjson::dom::object obj;
    if (item.get_object().get(obj) != simdjson::SUCCESS) return "not an object";
    bool has_path = false, has_sha = false, has_deleted = false;
    for (auto field : obj) {
        std::string_view key = field.key;
        element v = field.value;
        if (key == "path") {
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) return "path is not a string";
            entry.path.assign(s);
            has_path = true;
        } else if (key == "sha256") {
            std::string_view s;
            if (v.get_string().get(s) != simdjson::SUCCESS) return "sha256 is not a string";
            entry.sha256.assign(s);
            has_sha = true;
        } else if (key == "deleted") {
            if (v.type() == element_type::BOOL) entry.deleted = v.get_bool().value_unsafe();
            else if (v.type() == element_type::NULL_VALUE) entry.deleted = false;
            else if (auto n = whole_number(v)) entry.deleted = *n != 0;
            else return "deleted is not a boolean";
            has_deleted = true;
        } else if (key == "size") {
            if (v.type() == element_type::NULL_VALUE) continue;
            auto n = whole_number(v);
            if (!n || *n < 0) return "size is not a whole number of bytes";
            entry.size = *n;
        } else if (key == "mtime") {
            if (v.type() == element_type::NULL_VALUE) continue;
            auto d = number(v);
            if (!d || !std::isfinite(*d)) return "mtime is not a number";
            entry.mtime = *d;
        } else if (key == "rev") {
            if (v.type() == element_type::NULL_VALUE) continue;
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

void read_string_list(element value, const char* name, std::vector<std::string>& out,
                      std::vector<std::string>& problems) {
    if (value.type() == element_type::NULL_VALUE) return;
    simdjson::dom::array arr;
    if (value.get_array().get(arr) != simdjson::SUCCESS) {
        problems.push_back(fmt::format("{}: not a list", name));
        return;
    }
    out.reserve(arr.size());
    std::size_t i = 0;
    for (element item : arr) {
        std::string_view s;
        if (item.get_string().get(s) == simdjson::SUCCESS) out.emplace_back(s);
        else problems.push_back(fmt::format("{}[{}]: not a string", name, i));
        ++i;
    }
}

}  // namespace

std::size_t Manifest::live_count() const {
    std::size_t n = 0;
    for (const auto& e : files) n += e.deleted ? 0 : 1;
    return n;
}

Manifest parse_manifest(std::string_view text, const std::string& url) {
    simdjson::dom::parser parser;
    element doc;
    simdjson::error_code error = parser.parse(text.data(), text.size(), true).get(doc);
    if (error != simdjson::SUCCESS)
        throw InvalidAnswer(fmt::format("Invalid JSON in the server's answer ({}) for url: {}",
                                        simdjson::error_message(error), url));
    simdjson::dom::object top;
    if (doc.get_object().get(top) != simdjson::SUCCESS)
        throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);

    Manifest man;
    for (auto field : top) {
        std::string_view key = field.key;
        element value = field.value;
        if (key == "files") {
            simdjson::dom::array arr;
            if (value.get_array().get(arr) != simdjson::SUCCESS) {
                man.problems.push_back("files: not a list");
                continue;
            }
            man.has_files = true;
            man.files.reserve(arr.size());
            std::size_t i = 0;
            for (element item : arr) {
                ManifestEntry entry;
                std::string wrong = read_entry(item, entry);
                if (wrong.empty()) {
                    man.files.push_back(std::move(entry));
                } else if (entry.path.empty()) {
                    man.problems.push_back(fmt::format("files[{}]: {}", i, wrong));
                } else {
                    man.problems.push_back(fmt::format("files[{}] ({}): {}", i, entry.path, wrong));
                }
                ++i;
            }
        } else if (key == "folders") {
            read_string_list(value, "folders", man.folders, man.problems);
        } else if (key == "online_only") {
            read_string_list(value, "online_only", man.online_only, man.problems);
        } else if (key == "max_rev") {
            if (value.type() == element_type::NULL_VALUE) continue;
            man.max_rev = whole_number(value);
            if (!man.max_rev) man.problems.push_back("max_rev: not a whole number");
        }
    }
    return man;
}

}  // namespace lumvale
