// The metadata tables of the reference server.
#pragma once

#include "server/sqlite_db.h"

namespace lumvale::server {

// Creates the tables and indexes that are missing; safe to run on every open,
// also while another process has the database open.
void ensure_schema(Db& db);

}  // namespace lumvale::server
