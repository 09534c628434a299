/*
 * Reads and rewrites the configuration as one JSON object, turning any failure to read into an
 * empty one. Both ways of writing take the side lock first and keep it until they return. Loading
 * takes no lock, so update_app_conf can load while holding it.
 */
#include "app/conf/app_conf.h"

#include <optional>

#include "app/conf/home_paths.h"
#include "base/json_file.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// The lock when its file can be opened; a home folder where even that
// fails will refuse the write itself, with a clearer error.
std::optional<platform::FileLock> lock_conf(const fs::path& path) {
    try {
        return platform::FileLock::acquire(app_conf_lock_path(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_conf(const nlohmann::json& conf, const fs::path& path) {
    write_json_file(path, conf, 2, {.temp_prefix = ".lumvale-app-"});
}

}  // namespace

fs::path app_conf_lock_path(const fs::path& path) {
    // Appends to the full name: conf.json gives conf.json.lock.
    return path.parent_path() / (path.filename().string() + ".lock");
}

nlohmann::json load_app_conf(const fs::path& path) {
    try {
        nlohmann::json conf = read_json_file(path);
        if (conf.is_object()) return conf;
    } catch (...) {
    }
    return nlohmann::json::object();
}

nlohmann::json load_app_conf() { return load_app_conf(home_paths().app_conf); }

void save_app_conf(const nlohmann::json& conf, const fs::path& path) {
    // Held through its scope; without the named variable the lock would be released before the
    // write.
    auto lock = lock_conf(path);
    write_conf(conf, path);
}

void save_app_conf(const nlohmann::json& conf) { save_app_conf(conf, home_paths().app_conf); }

nlohmann::json update_app_conf(const std::function<bool(nlohmann::json&)>& change, const fs::path& path) {
    auto lock = lock_conf(path);
    nlohmann::json conf = load_app_conf(path);
    if (change(conf)) write_conf(conf, path);
    return conf;
}

nlohmann::json update_app_conf(const std::function<bool(nlohmann::json&)>& change) {
    return update_app_conf(change, home_paths().app_conf);
}

std::string conf_root(const nlohmann::json& conf) {
    auto it = conf.find("root");
    // A root of another type, such as 42 or null, counts as not set; get<std::string>() would
    // throw on it.
    if (it == conf.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

}  // namespace lumvale
