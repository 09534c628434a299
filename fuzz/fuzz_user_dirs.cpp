// The XDG user-dirs.dirs file the backup reads its known folders from. It
// is meant to be sourced by a shell, so anything a user or a desktop tool
// wrote can be there. Every folder read is absolute and free of ".."; a
// "$HOME/" value lands inside the home folder unless it climbs out with
// ".."; and what is read, written back as the file, reads the same again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/known_folders.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch_store.h"

using namespace lumvale;
using namespace lumvale::known_folders;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path p = fuzz::scratch_store().root();
    return p;
}

bool inside_or_at(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

std::string name_of(const std::string& key) {
    if (key == "Downloads") return "XDG_DOWNLOAD_DIR";
    std::string upper;
    for (char c : key) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "XDG_" + upper + "_DIR";
}

// As xdg-user-dirs-update writes it: double quotes, shell escapes.
std::string serialise(const std::map<std::string, fs::path>& dirs) {
    std::string out = "# written back\n";
    for (const auto& [key, path] : dirs) {
        out += name_of(key) + "=\"";
        for (char c : path.string()) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
            out += c;
        }
        out += "\"\n";
    }
    return out;
}

// The file as the backup reads it, once per input; every other reading
// parses the text in memory, so an input's many lines cost no file writes.
std::map<std::string, fs::path> read_file(std::string_view text, const fs::path& home) {
    const fs::path file = scratch() / "user-dirs.dirs";
    fuzz::write_bytes(file, text);
    return read_user_dirs(file, home);
}

std::map<std::string, fs::path> read_text(std::string_view text, const fs::path& home) {
    return parse_user_dirs(text, home);
}

void check_folders(const std::map<std::string, fs::path>& dirs) {
    for (const auto& [key, path] : dirs) {
        fuzz_check(path.is_absolute());
        for (const auto& step : path) fuzz_check(step != ".." && step != ".");
    }
}

// The value of a `NAME=` line up to its closing quote, undecoded.
std::string_view raw_value(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view v = line.substr(eq + 1);
    const bool quoted = !v.empty() && v.front() == '"';
    if (quoted) v.remove_prefix(1);
    // A bare word runs on through quotes, up to a blank or a comment.
    const auto end = v.find_first_of(quoted ? "\"\\" : "\\ \t#");
    // An escape may spell ".." or "$HOME" in ways this plain reading misses.
    if (end != std::string_view::npos && v[end] == '\\') return {};
    return v.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path home = scratch() / "home" / "ana";
    const fs::path other_home = scratch() / "elsewhere" / "deep" / "bo";

    const auto dirs = read_file(text, home);
    fuzz_check(dirs == read_text(text, home));
    check_folders(dirs);

    // Only the home part changes with the home folder, unless a value
    // climbs out of it with "..": "$HOME/../../home/ana/dl" comes back into
    // one home folder and not into the other, and "$HOME/../../home/ana" is
    // the home folder itself (no folder of its own) for one of them only.
    const auto moved = read_text(text, other_home);
    if (text.find("..") == std::string_view::npos) {
        fuzz_check(moved.size() == dirs.size());
        for (const auto& [key, path] : dirs) {
            const auto it = moved.find(key);
            fuzz_check(it != moved.end());
            if (it->second != path) {
                fuzz_check(path.lexically_relative(home) == it->second.lexically_relative(other_home));
            }
        }
    }

    // Line by line: a plain "$HOME/..." value stays inside the home folder.
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const auto one = read_text(line, home);
        check_folders(one);
        const std::string_view raw = raw_value(line);
        if (raw.rfind("$HOME/", 0) != 0 || raw.find("..") != std::string_view::npos) continue;
        for (const auto& [key, path] : one) fuzz_check(inside_or_at(path, home));
    }

    // Written back, the file reads the same.
    fuzz_check(read_text(serialise(dirs), home) == dirs);
    return 0;
}
