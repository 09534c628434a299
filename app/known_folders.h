// The one-way mirror of the user's special folders (Desktop, Documents,
// Pictures, Downloads) into <root>/Backups/<machine>/<label>. The live folder
// is the source of truth; nothing is ever written back into it. The copies are
// ordinary files under the sync root, so the next pass uploads them.
//
// Plain functions, no global state, no threads: the window's sync thread runs
// a backup before its pass (backup_step), the Settings dialog switches keys
// with set_enabled on a freshly loaded application configuration.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace lumvale::known_folders {

struct KnownFolder {
    std::string_view key;         // stored in the configuration
    std::string_view label;       // names the copy's folder
    std::string_view windows_id;  // shell known-folder id, braces included
};

// In this order everywhere (detection, Settings switches).
inline constexpr std::array<KnownFolder, 4> KNOWN = {{
    {"Desktop", "Desktop", "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}"},
    {"Documents", "Documents", "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"},
    {"Pictures", "Pictures", "{33E28130-4E1E-4676-835A-98395C3BC3BB}"},
    {"Downloads", "Downloads", "{374DE290-123F-4565-9164-39C4925E467B}"},
}};

// The application configuration's list of enabled keys.
inline constexpr std::string_view CONF_KEY = "backup_folders";

struct DetectedFolder {
    std::string key;
    std::string label;
    std::filesystem::path path;  // absolute
    bool exists = false;         // an existing folder (links followed)
};

// ---- Finding the folders ---------------------------------------------------

// Asks the shell for a known folder's current path by its id; nothing when
// it cannot tell. The real one works on Windows only and gives nothing
// elsewhere.
using ShellFolderLookup = std::function<std::optional<std::filesystem::path>(std::string_view windows_id)>;
std::optional<std::filesystem::path> shell_known_folder(std::string_view windows_id);

// Everything detection reads from outside.
struct DetectEnv {
    std::filesystem::path home;        // fallback parent; "$HOME" in user-dirs.dirs
    std::filesystem::path config_dir;  // holds user-dirs.dirs; empty = none
    ShellFolderLookup shell;           // empty = none
};

// The real environment. With `home` empty: $HOME (else the password
// database), $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
// With `home` given, the user's settings move with it: home/.config.
DetectEnv detect_env(const std::filesystem::path& home = {});

// The folders named in a user-dirs.dirs file read as xdg-user-dir does:
// XDG_<NAME>_DIR="$HOME/..." or "/absolute" lines, shell escapes undone.
// Keyed by KNOWN key. A value that is $HOME itself means the folder is
// switched off and is left out, as is anything unreadable or relative.
std::map<std::string, std::filesystem::path> read_user_dirs(const std::filesystem::path& file,
                                                            const std::filesystem::path& home);
// The same, of the file's text.
std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                             const std::filesystem::path& home);

// One entry per KNOWN, in order: the shell's answer, else user-dirs.dirs,
// else home/<key>.
std::vector<DetectedFolder> detect_in(const DetectEnv& env);
std::vector<DetectedFolder> detect(const std::filesystem::path& home = {});

// ---- The configuration -----------------------------------------------------

// The entries of "backup_folders" that are KNOWN keys, in stored order,
// duplicates kept. Anything else (absent, null, not a list) gives none.
std::vector<std::string> enabled_keys(const nlohmann::json& conf);

// Switches one key (not checked against KNOWN): on appends it when missing,
// off removes its first occurrence. Stores the list back, unknown entries
// dropped, and returns `conf`. The caller saves.
nlohmann::json& set_enabled(nlohmann::json& conf, const std::string& key, bool on);

// ---- Destinations and the mirror ---------------------------------------------

// The machine name as a folder name: trimmed; every character that is not
// a letter or digit of any script, blank, "-", "_" or "'" becomes "_"; cut
// to 64 characters; "This PC" when that leaves nothing.
std::string _safe_machine(std::string_view name);

// root/Backups/<_safe_machine(machine_name)>/<label>
std::filesystem::path backup_dest(const std::filesystem::path& root, std::string_view machine_name,
                                  std::string_view label);

struct MirrorStats {
    std::int64_t copied = 0;   // files copied
    std::int64_t deleted = 0;  // files removed from the copy
    std::int64_t bytes = 0;    // bytes copied
    std::int64_t errors = 0;   // failed operations
    // Source folders (relative, "" for the top) that could not be listed.
    // When there is any, nothing in the copy was deleted.
    std::vector<std::string> unlistable;

    bool operator==(const MirrorStats&) const = default;
};

// Mirrors src into dst one way: a copy is current when its size matches and
// its time is within 2 s; otherwise content, permission bits and times are
// copied. Files and folders of dst that src no longer has are removed. With
// skip_hidden, names beginning with "." are neither walked nor copied (and
// removed from the copy). A missing src leaves dst untouched. A src folder
// that cannot be listed is never taken as empty: it is logged, counted as an
// error and listed in `unlistable`, and nothing in dst is deleted. Symbolic
// links to files are copied as files; links to folders are not followed.
// Throws IoError only when dst cannot be created.
MirrorStats mirror_tree(const std::filesystem::path& src, const std::filesystem::path& dst, bool skip_hidden = true);

// True when a lies within b or b within a (or they are the same), compared
// after resolving links and "..". A path that cannot be resolved overlaps
// nothing.
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b);

using DetectFn = std::function<std::vector<DetectedFolder>()>;
using BackupLog = std::function<void(const std::string& line)>;

// Mirrors every enabled folder that exists into its backup_dest, skipping
// one that overlaps the root; gives the statistics by label. An empty or
// missing root, or no enabled key, gives an empty map and touches nothing.
// `detect_fn` empty = detect(); `log` receives one line per event. A failed
// folder is logged and the others go on; never throws for one folder.
std::map<std::string, MirrorStats> run_backup(const std::filesystem::path& root, std::string_view machine_name,
                                              const nlohmann::json& conf, const DetectFn& detect_fn = {},
                                              const BackupLog& log = {});

// ---- When to run -----------------------------------------------------------

// root/Backups/.last-backup: its modification time is the last run's.
std::filesystem::path last_run_marker(const std::filesystem::path& root);

// True when at least interval_s seconds have passed since the marker's time,
// or the marker is missing or unreadable.
bool due(const std::filesystem::path& root, double interval_s = 900, const Clock& clock = system_clock());

// Writes the current whole seconds (no line end) to the marker and sets its
// time to them, creating Backups when missing. Failures are ignored.
void touch_marker(const std::filesystem::path& root, const Clock& clock = system_clock());

// The step the window's sync thread runs before its pass: when the
// configuration enables a folder and a backup is due, run_backup and
// touch_marker. Never throws.
void backup_step(const nlohmann::json& conf, const std::filesystem::path& root, const std::string& machine_name);

}  // namespace lumvale::known_folders
