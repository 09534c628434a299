/*
 * Creates the server's tables, indexes and triggers in one transaction, and leaves those that
 * exist as they are. A fixed block of SQL makes the tables and the single listing_version row; a
 * loop then adds triggers that raise its counter when files, folders or pins change. The manifest
 * handler compares that counter with the version of its kept answers, so a table that feeds the
 * manifest needs its own triggers here. The tables must exist before the triggers that name them.
 */
#include "server/schema.h"

#include <fmt/format.h>

namespace lumvale::server {

// Deleting a user removes the grants and devices through ON DELETE CASCADE, which SQLite obeys
// only while foreign key enforcement is on for the connection. The files, history, events and
// reports tables hold plain ids without such a reference, so their rows stay.
void ensure_schema(Db& db) {
    // SQLite can roll back table creation too, so a failure part of the way leaves no half-built
    // schema behind.
    Transaction tx(db);
    // IF NOT EXISTS looks at the name alone. A column added to one of these statements reaches new
    // databases only, and an existing table needs its own ALTER TABLE. The INSERT OR IGNORE at the
    // end likewise keeps the current counter on later runs instead of setting it back to 0.
    // AUTOINCREMENT on history ensures that a rev is not given out again, even if the newest rows
    // were removed.
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id           INTEGER PRIMARY KEY,
  email        TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name         TEXT NOT NULL,
  pw_hash      TEXT NOT NULL,
  is_admin     INTEGER NOT NULL DEFAULT 0,
  quota_bytes  INTEGER NOT NULL DEFAULT 0,      -- 0: no quota
  otp_required INTEGER NOT NULL DEFAULT 0,
  otp_hash     TEXT,                            -- the pending one-time code, hashed
  created      REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS grants (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  prefix  TEXT NOT NULL,                        -- "*" or a relative path
  level   TEXT NOT NULL CHECK (level IN ('rw','ro','none')),
  PRIMARY KEY (user_id, prefix)
);
CREATE TABLE IF NOT EXISTS devices (
  id            INTEGER PRIMARY KEY,
  user_id       INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  machine_id    TEXT NOT NULL,
  name          TEXT NOT NULL,
  token_salt    TEXT,
  token_hash    TEXT,                           -- NULL once unlinked
  linked_at     REAL NOT NULL,
  last_seen     REAL NOT NULL DEFAULT 0,
  paused        INTEGER NOT NULL DEFAULT 0,
  diag_request  TEXT,
  update_status TEXT,
  update_ts     REAL,
  UNIQUE (user_id, machine_id)
);
CREATE TABLE IF NOT EXISTS files (
  path      TEXT PRIMARY KEY,
  sha256    TEXT NOT NULL,
  size      INTEGER NOT NULL,
  mtime     REAL NOT NULL,
  deleted   INTEGER NOT NULL DEFAULT 0,
  rev       INTEGER NOT NULL,
  owner_id  INTEGER NOT NULL,                   -- whose quota the live content counts against
  device_id INTEGER,                            -- the device that made the last change
  updated   REAL NOT NULL
);
-- Every change ever made; with the never-deleted blobs it is the trash.
CREATE TABLE IF NOT EXISTS history (
  rev       INTEGER PRIMARY KEY AUTOINCREMENT,
  path      TEXT NOT NULL,
  kind      TEXT NOT NULL,                      -- put, conflict-copy, delete
  sha256    TEXT NOT NULL,
  size      INTEGER NOT NULL,
  mtime     REAL NOT NULL,
  moved     INTEGER NOT NULL DEFAULT 0,
  user_id   INTEGER,
  device_id INTEGER,
  ts        REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS history_path ON history(path);
CREATE TABLE IF NOT EXISTS folders (
  path    TEXT PRIMARY KEY,
  created REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS usage (
  user_id INTEGER PRIMARY KEY,
  bytes   INTEGER NOT NULL DEFAULT 0,
  files   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS pins (
  path TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS events (
  id        INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL,
  ts        REAL,
  level     TEXT,
  message   TEXT,
  detail    TEXT,                               -- JSON text
  received  REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS events_device ON events(device_id, id);
CREATE TABLE IF NOT EXISTS reports (
  id          INTEGER PRIMARY KEY,
  device_id   INTEGER NOT NULL,
  received    REAL NOT NULL,
  reason      TEXT,
  role        TEXT,
  app_version TEXT,
  platform    TEXT,
  screenshot  INTEGER NOT NULL DEFAULT 0,
  body_file   TEXT NOT NULL                     -- below the data folder
);
CREATE INDEX IF NOT EXISTS reports_device ON reports(device_id, id);
CREATE TABLE IF NOT EXISTS update_reports (
  id        INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL,
  status    TEXT NOT NULL,
  received  REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS releases (
  id        INTEGER PRIMARY KEY,
  platform  TEXT NOT NULL,
  version   TEXT NOT NULL,
  name      TEXT NOT NULL,
  sha256    TEXT NOT NULL,
  size      INTEGER NOT NULL,
  signature TEXT,                               -- NULL: published unsigned
  published REAL NOT NULL,
  UNIQUE (platform, version)
);
-- Counts every change to what a manifest lists (files, folders, pins), by
-- this server or an admin command alike, so that a manifest answer kept in
-- memory can tell whether it is still current.
CREATE TABLE IF NOT EXISTS listing_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  n  INTEGER NOT NULL
);
INSERT OR IGNORE INTO listing_version (id, n) VALUES (1, 0);
)sql");
    // Three tables times three kinds of change give nine triggers, since an SQLite trigger covers
    // a single kind of event.
    for (const char* table : {"files", "folders", "pins"}) {
        for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
            // For "files" and "INSERT" the name is files_INSERT_listing. The trigger fires once
            // per row, so a statement that deletes 5 rows raises n by 5; readers may rely on n
            // changing, but not on the size of the step. The update runs in the transaction of the
            // change itself, so both are committed or rolled back together.
            db.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS {0}_{1}_listing AFTER {1} ON {0} "
                                "BEGIN UPDATE listing_version SET n = n + 1 WHERE id = 1; END;",
                                table, fmt::to_string(change))
                        .c_str());
        }
    }
    tx.commit();
}

}  // namespace lumvale::server
