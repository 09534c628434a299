// What devices send about themselves: their event journals and their
// diagnostic reports, kept per device for the operator's admin commands.
//
// A report is stored as received (its log tails are ciphertext the device
// sealed; the server never needs to open them to keep them). Only the
// newest REPORTS_KEPT reports and EVENTS_KEPT events per device stay, so a
// device sending its heartbeat every 30 seconds cannot fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/clock.h"
#include "server/sqlite_db.h"

namespace lumvale::server {

inline constexpr int REPORTS_KEPT = 100;
inline constexpr int EVENTS_KEPT = 10000;
inline constexpr std::size_t EVENTS_PER_UPLOAD = 5000;

class Intake {
public:
    Intake(DbPool& db, std::filesystem::path data_root, Clock& clock)
        : db_(db), root_(std::move(data_root)), clock_(clock) {}

    // `events` must be a list of objects (`ts`, `level`, `message`,
    // `detail`); ApiError 400 otherwise. Gives how many were stored.
    std::size_t store_events(std::int64_t device_id, const nlohmann::json& events);
    // `report` must be an object; `raw` is its text as received.
    std::int64_t store_report(std::int64_t device_id, const nlohmann::json& report, std::string_view raw);

    // Newest first. `full` adds each report's body.
    nlohmann::json reports(std::int64_t device_id, int limit, bool full);
    nlohmann::json events(std::int64_t device_id, int limit);

private:
    DbPool& db_;
    std::filesystem::path root_;
    Clock& clock_;
};

}  // namespace lumvale::server
