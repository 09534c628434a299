#include "engine/api_manifest.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/http_client.h"
#include "engine/json_span.h"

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

// Text read with one parse at a time: about this much of the `files` list.
// The parser's index and string buffer together come to about twice the text
// they read, and over a whole manifest (hundreds of megabytes at a million
// entries) they would sit beside the text and the records until the end.
constexpr std::size_t BATCH_BYTES = 256 * 1024;

// Parses pieces of the answer, each a run of values with commas between,
// as the items of one array; its parser and buffer are reused.
class PieceReader {
public:
    template <class Each>
    void read(std::string_view pieces, Each&& each) {
        buffer_.clear();
        buffer_.reserve(pieces.size() + 2 + simdjson::SIMDJSON_PADDING);
        buffer_ += '[';
        buffer_.append(pieces);
        buffer_ += ']';
        od::document doc =
            take(parser_.iterate(simdjson::padded_string_view(buffer_.data(), buffer_.size(), buffer_.capacity())));
        for (auto item_result : take(doc.get_array())) each(take(std::move(item_result)));
        const char* rest = nullptr;
        if (doc.current_location().get(rest) == simdjson::SUCCESS) throw Broken{simdjson::TRAILING_CONTENT};
    }

private:
    od::parser parser_;
    std::string buffer_;
};

std::size_t value_end(std::string_view text, std::size_t pos) {
    auto end = json_value_end(text, pos);
    if (!end) throw Broken{simdjson::TAPE_ERROR};
    return *end;
}

// `value` is the whole text of the `files` value.
void read_files(std::string_view value, Manifest& man, std::size_t text_size, PieceReader& reader) {
    if (value.front() != '[') {
        man.problems.push_back("files: not a list");
        return;
    }
    man.has_files = true;
    // An entry takes at least about 100 bytes of text; reserving for that
    // many costs address space only, and spares a million entries the
    // copies of repeated growth.
    man.files.reserve(text_size / 100);
    std::size_t index = 0;
    auto read_batch = [&](std::string_view batch) {
        reader.read(batch, [&](od::value item) {
            ManifestEntry entry;
            std::string wrong = read_entry(item, entry);
            if (wrong.empty()) man.files.push_back(std::move(entry));
            else if (entry.path.empty()) man.problems.push_back(fmt::format("files[{}]: {}", index, wrong));
            else man.problems.push_back(fmt::format("files[{}] ({}): {}", index, entry.path, wrong));
            ++index;
        });
    };
    std::size_t pos = skip_json_space(value, 1);
    if (value[pos] == ']') return;
    std::size_t batch_start = pos;
    for (;;) {
        const std::size_t end = value_end(value, pos);
        const std::size_t after = skip_json_space(value, end);
        if (after < value.size() && value[after] == ']') {
            read_batch(value.substr(batch_start, end - batch_start));
            return;
        }
        if (after >= value.size() || value[after] != ',') throw Broken{simdjson::TAPE_ERROR};
        pos = skip_json_space(value, after + 1);
        if (end - batch_start >= BATCH_BYTES) {
            read_batch(value.substr(batch_start, end - batch_start));
            batch_start = pos;
        }
    }
}

// The text of the key whose quoted form is `quoted`.
std::string key_text(std::string_view quoted, PieceReader& reader) {
    std::string_view inside = quoted.substr(1, quoted.size() - 2);
    if (inside.find('\\') == std::string_view::npos) return std::string(inside);
    std::string key;
    reader.read(quoted, [&](od::value v) { key.assign(take(v.get_string())); });
    return key;
}

// Reads the top-level object a value at a time: the `files` list in batches,
// the other keys the engine uses whole, the rest only skipped over.
}  // namespace

Manifest parse_manifest(std::string_view text, const std::string& url) {
    Manifest man;
    PieceReader reader;
    try {
        // The pieces are checked as they are parsed; what lies between them
        // (keys, spaces, skipped values) is checked here.
        if (!simdjson::validate_utf8(text.data(), text.size())) throw Broken{simdjson::UTF8_ERROR};
        std::size_t pos = skip_json_space(text, 0);
        if (pos >= text.size() || text[pos] != '{')
            throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);
        pos = skip_json_space(text, pos + 1);
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
        } else {
            for (;;) {
                if (pos >= text.size() || text[pos] != '"') throw Broken{simdjson::TAPE_ERROR};
                const std::size_t key_end = value_end(text, pos);
                const std::string key = key_text(text.substr(pos, key_end - pos), reader);
                pos = skip_json_space(text, key_end);
                if (pos >= text.size() || text[pos] != ':') throw Broken{simdjson::TAPE_ERROR};
                pos = skip_json_space(text, pos + 1);
                const std::size_t end = value_end(text, pos);
                const std::string_view value = text.substr(pos, end - pos);
                if (key == "files") {
                    read_files(value, man, text.size(), reader);
                } else if (key == "folders") {
                    reader.read(value, [&](od::value v) { read_string_list(v, "folders", man.folders, man.problems); });
                } else if (key == "online_only") {
                    reader.read(value,
                                [&](od::value v) { read_string_list(v, "online_only", man.online_only, man.problems); });
                } else if (key == "max_rev") {
                    reader.read(value, [&](od::value v) {
                        if (is_null(v)) return;
                        man.max_rev = whole_number(v);
                        if (!man.max_rev) man.problems.push_back("max_rev: not a whole number");
                    });
                }
                pos = skip_json_space(text, end);
                if (pos < text.size() && text[pos] == ',') {
                    pos = skip_json_space(text, pos + 1);
                    continue;
                }
                if (pos < text.size() && text[pos] == '}') {
                    ++pos;
                    break;
                }
                throw Broken{simdjson::TAPE_ERROR};
            }
        }
        // Anything after the top object means the text holds more than one document.
        if (skip_json_space(text, pos) != text.size()) throw Broken{simdjson::TRAILING_CONTENT};
    } catch (const Broken& b) {
        throw InvalidAnswer(fmt::format("Invalid JSON in the server's answer ({}) for url: {}",
                                        simdjson::error_message(b.code), url));
    }
    return man;
}

std::size_t Manifest::live_count() const {
    std::size_t n = 0;
    for (const auto& e : files) n += e.deleted ? 0 : 1;
    return n;
}


}  // namespace lumvale
