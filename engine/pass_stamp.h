// state.json's modification time as the end of the last pass.
//
// A pass that changes nothing in state.json but its two times (the start and
// end marks) does not rewrite it: on a big folder that is a document of
// 140 bytes per file written for nothing. It sets the file's modification
// time to the pass's end instead, and every writer of state.json sets it to
// the stored `last_sync_ts`. Readers take the later of the two as the end of
// the last pass, so the window and the tray show the time of the last pass
// either way; a changed modification time is a change of the file to those
// that watch it (the tray's reader compares it).
#pragma once

#include <filesystem>
#include <optional>

#include "engine/state.h"

namespace lumvale {

// The file's modification time in epoch seconds, nothing when it cannot be
// read.
std::optional<double> file_mtime(const std::filesystem::path& path);

// Sets the file's modification time (access time left alone); false when
// that fails (a missing file, a read-only folder).
bool set_file_mtime(const std::filesystem::path& path, double when);

// When no pass is marked running and the file's modification time is later
// than the stored `last_sync_ts`, that time becomes `last_sync_ts`. A state
// without `last_sync_ts` stays as it is: its file was never stamped.
void adopt_pass_stamp(SyncState& state, std::optional<double> mtime);

// The modification time a writer gives state.json holding `state`: its
// `last_sync_ts` when no pass is marked running, else nothing (left as the
// write made it).
std::optional<double> pass_stamp_of(const SyncState& state);

}  // namespace lumvale
