/*
 * Turns a downloaded archive into a staged update that a later step can install. The platform
 * functions follow one path: clear the old marker and stage, unpack into a new stage directory,
 * delete the archive, search the unpacked tree for the payload and write the marker last. A
 * failure on the way, returned or thrown, ends in a log line, removal of the stage and an empty
 * result. The marker has to come last because it tells a reader that the payload is there to be
 * used.
 */
#include "update/stage_build.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <system_error>
#include <vector>

#include "diag/log.h"

namespace fs = std::filesystem;

namespace lumvale {

namespace {

// A null env.clock falls back to the system clock, so a caller can fix staged_at by supplying its
// own.
std::int64_t now_seconds(const UpdateEnv& env) {
    return static_cast<std::int64_t>((env.clock ? *env.clock : system_clock()).now());
}

// The error_code overload does not throw on a filesystem error, and a missing file is not an
// error, so a handler may repeat a removal already done.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_stage(const UpdateEnv& env) {
    std::error_code ec;
    fs::remove_all(env.paths.update_stage, ec);
}

// The unsigned char parameter matters, since std::tolower is undefined for a negative char, such
// as a UTF-8 byte may be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// symlink_status looks at the link itself, so a link to a regular file is refused; a missing path
// gives not_found and so false.
bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool is_plain_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Names in a folder, sorted so the walk's order does not depend on the disk.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // increment(ec) is used since ++ would throw; on an error the walk ends and the names gathered
    // so far are returned, none for an unreadable folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// Top-down: a folder's own files before those of its subfolders; links to
// folders are not followed.
std::optional<fs::path> find_top_down(const fs::path& dir, const std::function<bool(const fs::path&)>& match) {
    const auto entries = sorted_entries(dir);
    for (const auto& e : entries) {
        if (is_plain_file(e) && match(e)) return e;
    }
    // Subfolders wait for a second pass: beside a file Lumenvale, a folder A sorts first, yet
    // A/Lumenvale must not win. Each subfolder is then searched to its full depth, so
    // a/x/Lumenvale comes before b/Lumenvale.
    for (const auto& e : entries) {
        if (is_plain_dir(e)) {
            if (auto found = find_top_down(e, match)) return found;
        }
    }
    return std::nullopt;
}

// Clears the earlier stage and makes the folder anew.
bool fresh_stage(const UpdateEnv& env) {
    _clear_staged_update(env.paths);
    std::error_code ec;
    fs::create_directories(env.paths.update_stage, ec);
    // create_directories returns false for a folder that already exists, so the error code
    // decides.
    return !ec;
}

std::optional<StagedUpdate> mark(const UpdateEnv& env, const std::string& version, const fs::path& payload) {
    const auto staged_at = now_seconds(env);
    _write_staged_marker(env.paths, version, payload.string(), staged_at);
    return StagedUpdate{version, payload.string(), staged_at};
}

}  // namespace

// The steps before the search report through unpacked and why, so the archive is deleted and a
// failure logged in one place; anything else thrown reaches the outer handler, which cleans up the
// same way.
std::optional<StagedUpdate> _stage_update_mac(const fs::path& zip_path, const std::string& version,
                                              const UpdateEnv& env) {
    try {
        bool unpacked = fresh_stage(env);
        std::string why = unpacked ? "ditto failed" : "could not create the stage directory";
        if (unpacked) {
            // ditto has no rule against members that climb out of the
            // target: the zip is checked by ours before it runs.
            try {
                check_archive(zip_path, ArchiveFormats::ZipOnly, env.limits);
            } catch (const UnpackError& e) {
                unpacked = false;
                why = e.what();
            }
        }
        if (unpacked) {
            unpacked = env.runner.run &&
                       env.runner.run({"ditto", "-x", "-k", zip_path.string(), env.paths.update_stage.string()});
        }
        // Not earlier, as ditto still reads the zip; not later, as both outcomes below must find
        // it gone.
        remove_quietly(zip_path);
        if (!unpacked) {
            log.error("update: could not unpack the new build with ditto: %s", why);
            remove_stage(env);
            return std::nullopt;
        }
        std::optional<fs::path> bundle;
        for (const auto& e : sorted_entries(env.paths.update_stage)) {
            if (e.filename().string().ends_with(".app")) {
                bundle = e;
                break;
            }
        }
        // Testing bundle first keeps an empty optional from being dereferenced. Just the first
        // .app by name is examined; a later one does not make up for it.
        if (!bundle || !is_plain_file(*bundle / "Contents" / "MacOS" / "Lumenvale")) {
            log.error("update: staged zip has no valid Lumenvale.app");
            remove_stage(env);
            return std::nullopt;
        }
        auto staged = mark(env, version, *bundle);
        log.warning("update: v%s downloaded and ready to install (waiting for user / next launch)", version);
        return staged;
    } catch (const std::exception& e) {
        remove_quietly(zip_path);
        remove_stage(env);
        log.error("update: could not unpack the new build with ditto: %s", e.what());
        return std::nullopt;
    }
}

std::optional<StagedUpdate> _stage_update_windows(const fs::path& zip_path, const std::string& version,
                                                  const UpdateEnv& env) {
    try {
        try {
            if (!fresh_stage(env)) throw UnpackError("could not create the stage directory");
            unpack_archive(zip_path, env.paths.update_stage, ArchiveFormats::ZipOnly, env.limits);
        } catch (const std::exception& e) {
            remove_quietly(zip_path);
            log.error("update(win): could not unpack staged zip: %s", e.what());
            remove_stage(env);
            return std::nullopt;
        }
        remove_quietly(zip_path);
        auto named = [](const char* want) {
            return [want](const fs::path& p) { return lower(p.filename().string()) == want; };
        };
        // The whole tree is searched for the installer before the executable is considered, so
        // b/c/LumenvaleSetup.exe beats a/Lumenvale.exe.
        auto found = find_top_down(env.paths.update_stage, named("lumenvalesetup.exe"));
        if (!found) found = find_top_down(env.paths.update_stage, named("lumenvale.exe"));
        if (!found) {
            log.error("update(win): no installer or Lumenvale.exe in staged zip");
            remove_stage(env);
            return std::nullopt;
        }
        auto staged = mark(env, version, *found);
        log.warning("update(win): v%s downloaded and ready to install (%s)", version, found->filename().string());
        return staged;
    } catch (const std::exception& e) {
        remove_quietly(zip_path);
        remove_stage(env);
        log.error("update(win): could not unpack staged zip: %s", e.what());
        return std::nullopt;
    }
}

std::optional<StagedUpdate> _stage_update_linux(const fs::path& archive_path, const std::string& version,
                                                const UpdateEnv& env) {
    try {
        try {
            if (!fresh_stage(env)) throw UnpackError("could not create the stage directory");
            unpack_archive(archive_path, env.paths.update_stage, ArchiveFormats::TarOrZip, env.limits);
        } catch (const std::exception& e) {
            remove_quietly(archive_path);
            log.error("update(linux): could not unpack staged archive: %s", e.what());
            remove_stage(env);
            return std::nullopt;
        }
        remove_quietly(archive_path);
        auto exe = find_top_down(env.paths.update_stage,
                                 [](const fs::path& p) { return p.filename() == "Lumenvale"; });
        if (!exe) {
            log.error("update(linux): no Lumenvale binary in staged archive");
            remove_stage(env);
            return std::nullopt;
        }
        std::error_code ec;
        // replace sets the mode to exactly 0755, whatever the archive stored, 0644 for instance.
        // An error here is left in ec and staging goes on.
        fs::permissions(*exe, fs::perms(0755), fs::perm_options::replace, ec);
        auto staged = mark(env, version, *exe);
        log.warning("update(linux): v%s downloaded and ready to install", version);
        return staged;
    } catch (const std::exception& e) {
        remove_quietly(archive_path);
        remove_stage(env);
        log.error("update(linux): could not unpack staged archive: %s", e.what());
        return std::nullopt;
    }
}

std::optional<StagedUpdate> stage_update(const std::string& platform, const fs::path& archive_path,
                                         const std::string& version, const UpdateEnv& env) {
    if (platform == "mac") return _stage_update_mac(archive_path, version, env);
    if (platform == "windows") return _stage_update_windows(archive_path, version, env);
    if (platform == "linux") return _stage_update_linux(archive_path, version, env);
    // An unknown key still deletes the download, but leaves an earlier stage and its marker as
    // they were.
    std::error_code ec;
    fs::remove(archive_path, ec);
    return std::nullopt;
}

}  // namespace lumvale
