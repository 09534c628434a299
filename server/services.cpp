/*
 * Opens the stores on one data folder in the order the header declares them, and loads each key
 * when it is first asked for.
 */
#include "server/services.h"

#include "server/schema.h"

namespace lumvale::server {

namespace {

// Runs while accounts is initialized: db is open by then, and the members declared after it find
// the schema in place. Keep accounts ahead of them in the header.
DbPool& with_schema(DbPool& pool) {
    ensure_schema(*pool.writer());
    return pool;
}

}  // namespace

Services::Services(const std::filesystem::path& data_dir, Clock& clock_, const ServiceOptions& options)
    : dir(data_dir),
      clock(clock_),
      db(dir.db(), DbOptions{.durable = options.durable}),
      blobs(dir.blobs(), dir.tmp(), options.durable),
      accounts(with_schema(db), clock),
      tree(db, clock),
      settings(db),
      releases(db, blobs, clock),
      intake(db, dir.root, clock),
      login_throttle(clock) {}

const DiagKey& Services::diag_key() {
    if (!diag_key_) diag_key_.emplace(DiagKey::load_or_create(dir.diag_key()));
    return *diag_key_;
}

const ReleaseKey& Services::release_key() {
    if (!release_key_) release_key_.emplace(ReleaseKey::load_or_create(dir.release_key()));
    return *release_key_;
}

}  // namespace lumvale::server
