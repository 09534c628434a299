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
        if (doc.current_location().get(rest) == simdjson::SUCCESS) throw Broken{simdjson::TAPE_ERROR};
    }

private:
    od::parser parser_;
    std::string buffer_;
};

// The text of the key whose quoted form is `quoted`.
std::string key_text(std::string_view quoted, PieceReader& reader) {
    std::string_view inside = quoted.substr(1, quoted.size() - 2);
    if (inside.find('\\') == std::string_view::npos) return std::string(inside);
    std::string key;
    reader.read(quoted, [&](od::value v) { key.assign(take(v.get_string())); });
    return key;
}

// What the reader expects next in the top-level object.
enum class Step {
    open,           // the object's '{'
    first_key,      // a key, or the '}' of an empty object
    key,            // a key (after a comma)
    colon,
    value,          // the value of `key`
    first_file,     // inside `files`: an entry, or the ']' of an empty list
    file,           // an entry (after a comma)
    after_file,     // ',' or the list's ']'
    after_value,    // ',' or the object's '}'
    done,           // only whitespace may follow
};

}  // namespace

struct ManifestReader::Impl {
    std::string url;
    ManifestEntrySink sink;
    Manifest man;
    PieceReader reader;
    Step step = Step::open;
    std::string key;          // whose value comes next
    std::size_t index = 0;    // of the next entry of `files`
    std::string held;         // text fed but not read yet: the value being read, at most a batch
    std::size_t retry_at = 0; // how much must be held before a value cut short is looked at again
    std::string failure;      // set once the text is found broken

    void read_batch(std::string_view batch) {
        reader.read(batch, [&](od::value item) {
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

    // The value of `key`, whole; `files` only when it is not a list.
    void read_value(std::string_view value) {
        if (key == "files") {
            man.problems.push_back("files: not a list");
        } else if (key == "folders") {
            reader.read(value, [&](od::value v) { read_string_list(v, "folders", man.folders, man.problems); });
        } else if (key == "online_only") {
            reader.read(value, [&](od::value v) { read_string_list(v, "online_only", man.online_only, man.problems); });
        } else if (key == "max_rev") {
            reader.read(value, [&](od::value v) {
                if (is_null(v)) return;
                man.max_rev = whole_number(v);
                if (!man.max_rev) man.problems.push_back("max_rev: not a whole number");
            });
        }
    }

    // Reads `text` (the held text, or a piece when nothing is held) as far
    // as it goes and returns how much of it is read; `more` when the answer
    // may go on after it. What lies between the parsed pieces (keys,
    // separators, skipped values) is checked here, UTF-8 included.
    std::size_t advance(std::string_view text, bool more) {
        std::size_t pos = 0;  // everything before is read
        // Entries found but not parsed yet: a run of the text with commas between.
        std::size_t batch_start = 0, batch_end = 0;
        auto flush = [&] {
            if (batch_end > batch_start) read_batch(text.substr(batch_start, batch_end - batch_start));
            batch_start = batch_end = 0;
        };
        // One past the value at `at`, or nothing when the text ends inside it.
        auto value_end = [&](std::size_t at) -> std::optional<std::size_t> {
            const JsonValueExtent extent = json_value_extent(text, at, more);
            if (extent.kind == JsonValueExtent::broken) throw Broken{simdjson::TAPE_ERROR};
            if (extent.kind == JsonValueExtent::whole) return extent.end;
            // Looked at again once the held text has doubled: a long value
            // arriving in many pieces is scanned a bounded number of times.
            retry_at = 2 * (text.size() - at);
            return std::nullopt;
        };
        for (;;) {
            const std::size_t at = skip_json_space(text, pos);
            if (at >= text.size()) {
                pos = at;
                break;
            }
            const char c = text[at];
            if (step == Step::done) throw Broken{simdjson::TRAILING_CONTENT};
            if (step == Step::open) {
                if (c != '{') throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);
                step = Step::first_key;
                pos = at + 1;
            } else if (step == Step::first_key && c == '}') {
                step = Step::done;
                pos = at + 1;
            } else if (step == Step::first_key || step == Step::key) {
                if (c != '"') throw Broken{simdjson::TAPE_ERROR};
                auto end = value_end(at);
                if (!end) break;
                key = key_text(text.substr(at, *end - at), reader);
                step = Step::colon;
                pos = *end;
            } else if (step == Step::colon) {
                if (c != ':') throw Broken{simdjson::TAPE_ERROR};
                step = Step::value;
                pos = at + 1;
            } else if (step == Step::value) {
                if (key == "files" && c == '[') {
                    man.has_files = true;
                    // An entry takes at least about 100 bytes of text; room
                    // for that many of what is here spares the copies of
                    // repeated growth when the whole text is at hand.
                    if (!sink) man.files.reserve(man.files.size() + text.size() / 100);
                    step = Step::first_file;
                    pos = at + 1;
                    continue;
                }
                auto end = value_end(at);
                if (!end) break;
                read_value(text.substr(at, *end - at));
                step = Step::after_value;
                pos = *end;
            } else if (step == Step::first_file && c == ']') {
                step = Step::after_value;
                pos = at + 1;
            } else if (step == Step::first_file || step == Step::file) {
                auto end = value_end(at);
                if (!end) break;
                if (batch_end == batch_start) batch_start = at;
                batch_end = *end;
                step = Step::after_file;
                pos = *end;
                if (batch_end - batch_start >= BATCH_BYTES) flush();
            } else if (step == Step::after_file) {
                if (c == ']') {
                    flush();
                    step = Step::after_value;
                } else if (c == ',') {
                    step = Step::file;
                } else {
                    throw Broken{simdjson::TAPE_ERROR};
                }
                pos = at + 1;
            } else {  // after_value
                if (c == '}') step = Step::done;
                else if (c == ',') step = Step::key;
                else throw Broken{simdjson::TAPE_ERROR};
                pos = at + 1;
            }
        }
        // The entries found so far are parsed now, so that only the value
        // being read stays held.
        flush();
        // `pos` always follows an ASCII character (a bracket, quote,
        // separator or space) or a whole value, so the text before it is
        // whole UTF-8 when it is valid at all.
        if (!simdjson::validate_utf8(text.data(), pos)) throw Broken{simdjson::UTF8_ERROR};
        return pos;
    }

    void take_in(std::string_view piece, bool more) {
        if (!failure.empty()) throw InvalidAnswer(failure);
        try {
            if (held.empty()) {
                // Read in place; only what is left over is kept.
                const std::size_t used = advance(piece, more);
                held.assign(piece.substr(used));
            } else {
                held.append(piece);
                if (more && held.size() < retry_at) return;
                const std::size_t used = advance(held, more);
                held.erase(0, used);
            }
            if (!more && step != Step::done) {
                if (step == Step::open)
                    throw InvalidAnswer("The server's answer is not a JSON object for url: " + url);
                throw Broken{simdjson::INCOMPLETE_ARRAY_OR_OBJECT};
            }
        } catch (const Broken& b) {
            failure = fmt::format("Invalid JSON in the server's answer ({}) for url: {}",
                                  simdjson::error_message(b.code), url);
            throw InvalidAnswer(failure);
        } catch (const InvalidAnswer& e) {
            failure = e.what();
            throw;
        }
    }
};

ManifestReader::ManifestReader(std::string url, ManifestEntrySink sink) : impl_(std::make_unique<Impl>()) {
    impl_->url = std::move(url);
    impl_->sink = std::move(sink);
}

ManifestReader::~ManifestReader() = default;

void ManifestReader::feed(std::string_view piece) {
    if (!piece.empty()) impl_->take_in(piece, true);
}

Manifest ManifestReader::finish() {
    impl_->take_in({}, false);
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
