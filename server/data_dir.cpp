#include "server/data_dir.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace lumvale::server {

DataDir::DataDir(fs::path root_dir) : root(fs::absolute(std::move(root_dir))) {
    bool fresh = !fs::exists(root);
    fs::create_directories(root);
    // Password hashes, reports and keys live here: owner-only from the start.
    if (fresh) ::chmod(root.c_str(), 0700);
    fs::create_directories(blobs());
    fs::create_directories(tmp());
    fs::create_directories(reports());
}

}  // namespace lumvale::server
