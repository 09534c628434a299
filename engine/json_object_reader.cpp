#include "engine/json_object_reader.h"

#include <simdjson.h>

#include <optional>

#include "engine/json_pieces.h"
#include "engine/json_span.h"

namespace lumvale {

namespace {

[[noreturn]] void broken(simdjson::error_code code) { throw JsonTextBroken(simdjson::error_message(code)); }

// Runs are handed over once they pass this much text. The parser's index
// and string buffer together come to about twice the text they read; over a
// whole document (hundreds of megabytes at a million items) they would sit
// beside the text and what is read from it until the end.
constexpr std::size_t RUN_BYTES = 256 * 1024;

// What the reader expects next.
enum class Step {
    open,         // the object's '{'
    first_key,    // a key, or the '}' of an empty object
    key,          // a key (after a comma)
    colon,
    value,        // the value of `key`
    first_item,   // inside a value read in runs: an item, or its closing bracket
    item,         // an item (after a comma)
    after_item,   // ',' or the closing bracket
    after_value,  // ',' or the object's '}'
    done,         // only whitespace may follow
};

}  // namespace

struct JsonObjectReader::Impl {
    explicit Impl(Visitor& v) : visitor(v) {}

    Visitor& visitor;
    JsonPieceParser keys;  // keys with escapes in them
    Step step = Step::open;
    std::string key;       // whose value comes next, or is being read in runs
    char open = 0;         // the bracket of the value read in runs
    std::string held;      // text fed but not read yet: the value or item being read
    std::size_t retry_at = 0;  // how much must be held before a value cut short is looked at again
    bool failed = false;

    std::string key_text(std::string_view quoted) {
        std::string_view inside = quoted.substr(1, quoted.size() - 2);
        if (inside.find('\\') == std::string_view::npos) return std::string(inside);
        std::string text;
        keys.value(quoted, [&](simdjson::ondemand::value v) { text.assign(json_take(v.get_string())); });
        return text;
    }

    // Reads `text` (the held text, or a piece when nothing is held) as far
    // as it goes and returns how much of it is read; `more` when the text
    // may go on after it.
    std::size_t advance(std::string_view text, bool more) {
        std::size_t pos = 0;  // everything before is read
        // Items found but not handed over yet.
        std::size_t run_start = 0, run_end = 0;
        auto hand_over = [&] {
            if (run_end > run_start) visitor.run(key, open, text.substr(run_start, run_end - run_start));
            run_start = run_end = 0;
        };
        // Where the value at `at` ends, or nothing when the text ends in the
        // item that began at `from`. That item is looked at again once the
        // held text has doubled: a long one arriving in many pieces is
        // scanned a bounded number of times.
        auto cut_at = [&](std::size_t from) {
            if (!more) broken(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
            retry_at = 2 * (text.size() - from);
        };
        auto value_end = [&](std::size_t at, std::size_t from) -> std::optional<std::size_t> {
            const JsonValueExtent extent = json_value_extent(text, at, more);
            if (extent.kind == JsonValueExtent::broken) broken(simdjson::TAPE_ERROR);
            if (extent.kind == JsonValueExtent::whole) return extent.end;
            cut_at(from);
            return std::nullopt;
        };
        // An item of the value read in runs: a value, or a "name": value member.
        auto item_end = [&](std::size_t at) -> std::optional<std::size_t> {
            if (open == '[') return value_end(at, at);
            if (text[at] != '"') broken(simdjson::TAPE_ERROR);
            auto name_end = value_end(at, at);
            if (!name_end) return std::nullopt;
            const std::size_t colon = skip_json_space(text, *name_end);
            if (colon >= text.size()) {
                cut_at(at);
                return std::nullopt;
            }
            if (text[colon] != ':') broken(simdjson::TAPE_ERROR);
            const std::size_t value = skip_json_space(text, colon + 1);
            if (value >= text.size()) {
                cut_at(at);
                return std::nullopt;
            }
            return value_end(value, at);
        };
        for (;;) {
            const std::size_t at = skip_json_space(text, pos);
            if (at >= text.size()) {
                pos = at;
                break;
            }
            const char c = text[at];
            if (step == Step::done) broken(simdjson::TRAILING_CONTENT);
            if (step == Step::open) {
                if (c != '{') throw JsonNotAnObject();
                step = Step::first_key;
                pos = at + 1;
            } else if (step == Step::first_key && c == '}') {
                step = Step::done;
                pos = at + 1;
            } else if (step == Step::first_key || step == Step::key) {
                if (c != '"') broken(simdjson::TAPE_ERROR);
                auto end = value_end(at, at);
                if (!end) break;
                key = key_text(text.substr(at, *end - at));
                step = Step::colon;
                pos = *end;
            } else if (step == Step::colon) {
                if (c != ':') broken(simdjson::TAPE_ERROR);
                step = Step::value;
                pos = at + 1;
            } else if (step == Step::value) {
                if ((c == '[' || c == '{') && visitor.in_runs(key, c)) {
                    open = c;
                    step = Step::first_item;
                    pos = at + 1;
                    continue;
                }
                auto end = value_end(at, at);
                if (!end) break;
                visitor.whole(key, text.substr(at, *end - at));
                step = Step::after_value;
                pos = *end;
            } else if (step == Step::first_item && c == (open == '[' ? ']' : '}')) {
                step = Step::after_value;
                pos = at + 1;
            } else if (step == Step::first_item || step == Step::item) {
                auto end = item_end(at);
                if (!end) break;
                if (run_end == run_start) run_start = at;
                run_end = *end;
                step = Step::after_item;
                pos = *end;
                if (run_end - run_start >= RUN_BYTES) hand_over();
            } else if (step == Step::after_item) {
                if (c == (open == '[' ? ']' : '}')) {
                    hand_over();
                    step = Step::after_value;
                } else if (c == ',') {
                    step = Step::item;
                } else {
                    broken(simdjson::TAPE_ERROR);
                }
                pos = at + 1;
            } else {  // after_value
                if (c == '}') step = Step::done;
                else if (c == ',') step = Step::key;
                else broken(simdjson::TAPE_ERROR);
                pos = at + 1;
            }
        }
        // The items found so far are handed over now, so that only the
        // value or item being read stays held.
        hand_over();
        // `pos` always follows an ASCII character (a bracket, quote,
        // separator or space) or a whole value, so the text before it is
        // whole UTF-8 when it is valid at all.
        if (!simdjson::validate_utf8(text.data(), pos)) broken(simdjson::UTF8_ERROR);
        return pos;
    }

    void take_in(std::string_view piece, bool more) {
        if (failed) throw JsonTextBroken("the text was already found broken");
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
                if (step == Step::open) throw JsonNotAnObject();
                broken(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
            }
        } catch (...) {
            failed = true;
            throw;
        }
    }
};

JsonObjectReader::JsonObjectReader(Visitor& visitor) : impl_(std::make_unique<Impl>(visitor)) {}

JsonObjectReader::~JsonObjectReader() = default;

void JsonObjectReader::feed(std::string_view piece) {
    if (!piece.empty()) impl_->take_in(piece, true);
}

void JsonObjectReader::finish() { impl_->take_in({}, false); }

}  // namespace lumvale
