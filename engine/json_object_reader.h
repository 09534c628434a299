// One JSON object read as it arrives, a top-level value at a time.
//
// The large documents (the server's manifest, state.json) are one object
// whose one big value is a list or an object of a million items. This
// reader walks the top level from pieces of text cut anywhere, checks what
// lies between the values (keys, separators, UTF-8), and hands each value
// to a visitor: whole, or for the big one a run of its items at a time, so
// that what it holds of the text is the item being read and at most one run.
// The visitor parses what it is handed (json_pieces.h).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumvale {

// The text is not a JSON object at all (the first thing in it is something else).
class JsonNotAnObject : public std::runtime_error {
public:
    JsonNotAnObject() : std::runtime_error("not a JSON object") {}
};

// The text is broken: what() says how, in simdjson's words, so the
// visitors' own parse errors and the walker's read alike.
class JsonTextBroken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonObjectReader {
public:
    struct Visitor {
        virtual ~Visitor() = default;
        // Whether the value of `key`, a list (`open` '[') or an object
        // ('{'), is handed over a run of its items at a time instead of whole.
        virtual bool in_runs(const std::string& key, char open) = 0;
        // A run of the items of `key`'s list (values) or object ("name":
        // value members), whole, with the commas between them; `open` is
        // the container's '[' or '{'. Runs come in order, none empty.
        virtual void run(const std::string& key, char open, std::string_view items) = 0;
        // The whole value of `key` (in_runs said no, or it is neither a list
        // nor an object).
        virtual void whole(const std::string& key, std::string_view value) = 0;
    };

    explicit JsonObjectReader(Visitor& visitor);
    ~JsonObjectReader();
    JsonObjectReader(const JsonObjectReader&) = delete;
    JsonObjectReader& operator=(const JsonObjectReader&) = delete;

    // The next piece of the text, split anywhere. Throws JsonNotAnObject or
    // JsonTextBroken as soon as the text so far cannot be a JSON object, or
    // what the visitor threw; after a throw the reader takes nothing more.
    void feed(std::string_view piece);
    // The end of the text: throws as feed() does, and JsonTextBroken when
    // the object is not closed (JsonNotAnObject for an empty text).
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumvale
