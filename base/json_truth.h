// How the server's JSON flags read: the way its own (loosely typed) code
// tests them, so a 1, a "yes" or a list counts like true and a 0, "" or null
// like false, and no answer of an odd type can fail a pass.
#pragma once

#include <nlohmann/json.hpp>

namespace lumvale {

// true, a non-zero number, or a non-empty text, list or object.
bool is_truthy(const nlohmann::json& value);

// The member `key` of `object` read by is_truthy; false when it is absent
// or `object` is not an object.
bool truthy_member(const nlohmann::json& object, const char* key);

}  // namespace lumvale
