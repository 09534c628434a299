/*
 * Picks one platform's object out of the catalogue and judges it in a fixed order: present, newer,
 * signed. Each step returns early, so the fields behind it stay empty. No signature is verified
 * here; the verdict only says that the parts needed for it are there.
 */
#include "update/release_entry.h"

#include "update/version_order.h"

namespace lumvale {

namespace {

// Testing the type first keeps get from throwing on a number or null; such a field reads as empty,
// like a missing one.
std::string text_field(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ReleaseLookup release_entry_for(const nlohmann::json& latest, std::string_view platform,
                                std::string_view running_version) {
    ReleaseLookup out;
    if (!latest.is_object()) return out;
    auto found = latest.find(std::string(platform));
    if (found == latest.end() || !found->is_object()) return out;
    const nlohmann::json& entry = *found;
    out.entry.version = text_field(entry, "version");
    if (!version_newer(out.entry.version, running_version)) {
        out.verdict = ReleaseVerdict::NotNewer;
        return out;
    }
    const auto signed_it = entry.find("signed");
    // Only a JSON true counts: the text "true" or the number 1 leaves the build unsigned.
    const bool is_signed = signed_it != entry.end() && signed_it->is_boolean() && signed_it->get<bool>();
    out.entry.signature = text_field(entry, "signature");
    out.entry.sha256 = text_field(entry, "sha256");
    out.entry.path = text_field(entry, "path");
    // A missing path does not change the verdict, so an Offered entry may have an empty path and
    // the caller must test it.
    out.verdict = !is_signed || out.entry.signature.empty() || out.entry.sha256.empty() ? ReleaseVerdict::Unsigned
                                                                                         : ReleaseVerdict::Offered;
    return out;
}

bool server_relative_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace lumvale
