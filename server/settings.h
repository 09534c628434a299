// Server-wide settings the operator changes with the admin commands.
#pragma once

#include <string>
#include <vector>

#include "server/sqlite_db.h"

namespace lumvale::server {

struct ServerUrls {
    std::string canonical;          // "" when none is set
    std::vector<std::string> alts;  // further addresses, in order
};

class Settings {
public:
    explicit Settings(DbPool& db) : db_(db) {}

    ServerUrls server_urls();
    // Replaces both; every address must be an http(s) URL (trailing "/" dropped).
    void set_server_urls(const ServerUrls& urls);

private:
    DbPool& db_;
};

}  // namespace lumvale::server
