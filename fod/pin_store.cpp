#include "fod/pin_store.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/atomic_write.h"
#include "base/json_file.h"
#include "base/utf8.h"
#include "platform/file_lock.h"

namespace lumvale::fod {

namespace fs = std::filesystem;

std::map<std::string, std::string> load_pins(const fs::path& path) {
    std::map<std::string, std::string> out;
    nlohmann::json doc;
    try {
        doc = read_json_file(path);
    } catch (const std::exception&) {
        return out;  // missing, unreadable or not JSON: no intents
    }
    if (!doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it.value().is_string()) continue;
        const auto& v = it.value().get_ref<const std::string&>();
        if (v == PIN || v == ONLINE_INTENT) out[it.key()] = v;
    }
    return out;
}

PinStore::PinStore(fs::path path) : path_(std::move(path)), map_(load_pins(path_)) {}

std::optional<std::string> PinStore::state(const std::string& path) const {
    auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

bool PinStore::is_pinned(const std::string& path) const { return state(path) == std::string(PIN); }

bool PinStore::is_online_only(const std::string& path) const { return state(path) == std::string(ONLINE_INTENT); }

void PinStore::set(const std::string& path, const std::optional<std::string>& state) {
    if (state && *state != PIN && *state != ONLINE_INTENT) {
        throw std::invalid_argument("pin state must be \"pin\", \"online\" or none, not \"" + *state + "\"");
    }
    // The file is JSON: a path that is not UTF-8 would be written as another
    // path, and the intent would land on a file nobody has.
    if (!is_valid_utf8(path)) throw std::invalid_argument("pin path is not UTF-8");
    auto lock = platform::FileLock::acquire(fs::path(path_.string() + ".lock"));
    // Another process may have written since we loaded: change its latest map.
    auto latest = load_pins(path_);
    if (state) {
        latest[path] = *state;
    } else {
        latest.erase(path);
    }
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : latest) doc[k] = v;
    AtomicWriteOptions options;
    options.temp_name = path_.filename().string() + ".tmp";
    write_json_file(path_, doc, -1, options);
    map_ = std::move(latest);
}

}  // namespace lumvale::fod
