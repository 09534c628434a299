/*
 * Builds one uniquely named folder per process and lends it out as a Store, keeping its path in a
 * separate static that the exit handler reads to delete it.
 */
#include "fuzz/scratch_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lumvale::fuzz {

namespace {

std::string& scratch_root() {
    static std::string root;
    return root;
}

void remove_scratch() {
    // The error code keeps a failed removal from throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(scratch_root(), ec);
}

}  // namespace

const Store& scratch_store() {
    static const Store store = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumvale-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder");
        scratch_root() = tmpl;
        // Registered after scratch_root() has built its string, so at exit the handler runs before
        // that string is destroyed.
        std::atexit(remove_scratch);
        Store s(tmpl);
        std::filesystem::create_directories(s.dir());
        return s;
    }();
    return store;
}

void write_bytes(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lumvale::fuzz
