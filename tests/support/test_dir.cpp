/*
 * Gives each test a folder of its own under the system's temporary directory and helpers that work
 * on paths relative to it. The constructor either ends with an existing folder in path_ or throws,
 * so the other members need no check for it. The destructor reports nothing: its file operations
 * take an error code.
 */
#include "tests/support/test_dir.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "base/atomic_write.h"
#include "base/json_file.h"

namespace fs = std::filesystem;

namespace lumvale {

TestDir::TestDir() {
    // A fresh random name, made by create_directory, which fails on an
    // existing one: no two tests share a folder, on any system.
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("lumvale-test-" + random_suffix(10));
        std::error_code ec;
        // False without an error means the folder already exists, so another name is tried; a real
        // error, such as a missing base, would repeat and is thrown at once.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
        if (ec) throw std::runtime_error("cannot make a test folder in " + base.string() + ": " + ec.message());
    }
    throw std::runtime_error("cannot make a test folder in " + base.string() + ": every name taken");
}

TestDir::~TestDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so its rights are back before
        // its contents are read.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                  fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

fs::path TestDir::write(const std::string& relpath, const std::string& content) const {
    fs::path p = path_ / relpath;
    fs::create_directories(p.parent_path());
    // Binary mode keeps the content byte for byte; an existing file is replaced.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string TestDir::read(const std::string& relpath) const { return read_file_text(path_ / relpath); }

std::vector<std::string> TestDir::list(const std::string& relpath) const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path_ / relpath)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> TestDir::everything() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(path_)) {
        out.push_back(fs::relative(e.path(), path_).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lumvale
