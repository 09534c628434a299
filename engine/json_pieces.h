// Parses the pieces a JsonObjectReader hands over with simdjson On-Demand:
// a run of items, wrapped back into the list or object they came from, or
// one whole value. The parser and its buffer are reused from piece to piece,
// so a million items cost one allocation of each.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <utility>

#include "engine/json_object_reader.h"

namespace lumvale {

// A simdjson result's value, or JsonTextBroken in simdjson's words.
template <class T>
T json_take(simdjson::simdjson_result<T>&& result) {
    T value;
    if (simdjson::error_code e = std::move(result).get(value)) throw JsonTextBroken(simdjson::error_message(e));
    return value;
}

class JsonPieceParser {
public:
    // Calls `each` with the ondemand::value of every item of a run taken
    // from a list.
    template <class Each>
    void list_run(std::string_view items, Each&& each) {
        simdjson::ondemand::document doc = iterate('[', items, ']');
        for (auto item : json_take(doc.get_array())) each(json_take(std::move(item)));
        at_end(doc);
    }

    // Calls `each` with the ondemand::field of every member of a run taken
    // from an object.
    template <class Each>
    void object_run(std::string_view members, Each&& each) {
        simdjson::ondemand::document doc = iterate('{', members, '}');
        for (auto field : json_take(doc.get_object())) each(json_take(std::move(field)));
        at_end(doc);
    }

    // Calls `each` once with the ondemand::value of one whole value.
    template <class Each>
    void value(std::string_view text, Each&& each) {
        list_run(text, std::forward<Each>(each));
    }

private:
    simdjson::ondemand::document iterate(char open, std::string_view items, char close) {
        buffer_.clear();
        buffer_.reserve(items.size() + 2 + simdjson::SIMDJSON_PADDING);
        buffer_ += open;
        buffer_.append(items);
        buffer_ += close;
        return json_take(
            parser_.iterate(simdjson::padded_string_view(buffer_.data(), buffer_.size(), buffer_.capacity())));
    }
    // Anything after the container means the piece held more than it should.
    static void at_end(simdjson::ondemand::document& doc) {
        const char* rest = nullptr;
        if (doc.current_location().get(rest) == simdjson::SUCCESS)
            throw JsonTextBroken(simdjson::error_message(simdjson::TAPE_ERROR));
    }

    simdjson::ondemand::parser parser_;
    std::string buffer_;
};

}  // namespace lumvale
