// A temporary folder for tests, removed with everything inside on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumvale {

class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the folder, creating its parents.
    std::filesystem::path write(const std::string& relpath, const std::string& content) const;
    std::string read(const std::string& relpath) const;
    // Sorted names directly inside relpath ("" for the folder itself).
    std::vector<std::string> list(const std::string& relpath = "") const;
    // Sorted "/"-separated paths of every file and folder below the folder.
    std::vector<std::string> everything() const;

private:
    std::filesystem::path path_;
};

}  // namespace lumvale
