#include "app/known_folders.h"

namespace lumvale::known_folders {

std::optional<std::filesystem::path> shell_known_folder(std::string_view) { return std::nullopt; }
DetectEnv detect_env(const std::filesystem::path& home) { return DetectEnv{home, {}, {}}; }
std::map<std::string, std::filesystem::path> read_user_dirs(const std::filesystem::path&, const std::filesystem::path&) {
    return {};
}
std::vector<DetectedFolder> detect_in(const DetectEnv&) { return {}; }
std::vector<DetectedFolder> detect(const std::filesystem::path& home) { return detect_in(detect_env(home)); }
std::vector<std::string> enabled_keys(const nlohmann::json&) { return {}; }
nlohmann::json& set_enabled(nlohmann::json& conf, const std::string&, bool) { return conf; }
std::string _safe_machine(std::string_view) { return "This PC"; }
std::filesystem::path backup_dest(const std::filesystem::path& root, std::string_view machine_name,
                                  std::string_view label) {
    return root / "Backups" / _safe_machine(machine_name) / std::string(label);
}
MirrorStats mirror_tree(const std::filesystem::path&, const std::filesystem::path&, bool) { return {}; }
bool overlaps(const std::filesystem::path&, const std::filesystem::path&) { return false; }
std::map<std::string, MirrorStats> run_backup(const std::filesystem::path&, std::string_view, const nlohmann::json&,
                                              const DetectFn&, const BackupLog&) {
    return {};
}
std::filesystem::path last_run_marker(const std::filesystem::path& root) { return root / "Backups" / ".last-backup"; }
bool due(const std::filesystem::path&, double, const Clock&) { return true; }
void touch_marker(const std::filesystem::path&, const Clock&) {}
void backup_step(const nlohmann::json&, const std::filesystem::path&, const std::string&) {}

}  // namespace lumvale::known_folders
