/*
 * Stores the events and reports devices send, and reads them back for one device, newest first.
 * Events live wholly in the database; a report is split into a row of searchable fields and a file
 * under root_ with its text as received, joined by the relative path in body_file. Input is parsed
 * before the writer is taken, so a refused upload changes nothing. Each store call adds rows and
 * trims the device's oldest in the same transaction.
 */
#include "server/intake.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "base/atomic_write.h"
#include "base/json_file.h"
#include "server/api_error.h"
#include "server/request_bodies.h"

namespace fs = std::filesystem;

namespace lumvale::server {

std::size_t Intake::store_events(std::int64_t device_id, const nlohmann::json& events) {
    const std::vector<EventRecord> records = parse_events(events, EVENTS_PER_UPLOAD);
    // Read once, so all events of an upload share one received time.
    double now = clock_.now();
    auto db = db_.writer();
    Transaction tx(*db);
    for (const auto& e : records) {
        db->query("INSERT INTO events (device_id, ts, level, message, detail, received) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .bind(1, device_id)
            .bind(2, e.ts)
            .bind(3, e.level)
            .bind(4, e.message)
            .bind(5, e.detail)
            .bind(6, now)
            .run();
    }
    // The subquery finds the newest row that is one too many. If 3 were kept and the ids were 1 to
    // 5, OFFSET 3 would give id 2, and rows 1 and 2 would go. With no such row it yields NULL, the
    // comparison is not true and nothing is deleted.
    db->query("DELETE FROM events WHERE device_id = ?1 AND id <= "
              "(SELECT id FROM events WHERE device_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)")
        .bind_all(device_id, EVENTS_KEPT)
        .run();
    tx.commit();
    return events.size();
}

std::int64_t Intake::store_report(std::int64_t device_id, const nlohmann::json& report, std::string_view raw) {
    const ReportFields fields = parse_report(report);
    double now = clock_.now();
    // For device 7 at time 1.5 the name begins "reports/7/1500-"; the random suffix separates
    // reports from the same millisecond.
    std::string rel = fmt::format("reports/{}/{}-{}.json", device_id, static_cast<long long>(now * 1000),
                                  random_suffix(6));
    // Written before the row is inserted, so a committed row never names a file still to be
    // written.
    atomic_write(root_ / rel, raw, AtomicWriteOptions{.owner_only = true, .durable = false});

    std::vector<std::string> dropped;
    std::int64_t id = 0;
    {
        auto db = db_.writer();
        Transaction tx(*db);
        db->query("INSERT INTO reports (device_id, received, reason, role, app_version, platform, screenshot, "
                  "body_file) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, device_id)
            .bind(2, now)
            .bind(3, fields.reason)
            .bind(4, fields.role)
            .bind(5, fields.app_version)
            .bind(6, fields.platform)
            .bind(7, fields.screenshot ? 1 : 0)
            .bind(8, rel)
            .run();
        // SQLite keeps this value per connection, so it is read from the same writer that made the
        // insert.
        id = db->last_insert_rowid();
        {
            // RETURNING hands back the file names of the deleted rows, which could not be looked
            // up afterwards. The inner block lets `q` go before the commit.
            auto q = db->query("DELETE FROM reports WHERE device_id = ?1 AND id <= "
                               "(SELECT id FROM reports WHERE device_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2) "
                               "RETURNING body_file");
            q.bind_all(device_id, REPORTS_KEPT);
            while (q.step()) dropped.push_back(q.text(0));
        }
        tx.commit();
    }
    std::error_code ec;
    // Files go only after the commit: had it failed, the rows would remain and still need them.
    // The error code form keeps a failed removal from failing a report already stored.
    for (const auto& f : dropped) fs::remove(root_ / f, ec);
    return id;
}

nlohmann::json Intake::reports(std::int64_t device_id, int limit, bool full) {
    auto db = db_.reader();
    nlohmann::json out = nlohmann::json::array();
    auto q = db->query("SELECT id, received, reason, role, app_version, platform, screenshot, body_file "
                       "FROM reports WHERE device_id = ?1 ORDER BY id DESC LIMIT ?2");
    // SQLite takes a negative LIMIT as no limit at all.
    q.bind_all(device_id, limit);
    while (q.step()) {
        // Keeps a NULL column as JSON null, distinct from an empty text.
        auto opt = [&](int col) { return q.is_null(col) ? nlohmann::json() : nlohmann::json(q.text(col)); };
        nlohmann::json r = {{"id", q.int64(0)},   {"received", q.real(1)},         {"reason", opt(2)},
                            {"role", opt(3)},     {"app_version", opt(4)},         {"platform", opt(5)},
                            {"screenshot", q.int64(6) != 0}, {"file", q.text(7)}};
        if (full) {
            try {
                r["body"] = read_json_file(root_ / q.text(7));
            } catch (const std::exception& e) {
                // A body that cannot be read is noted on its own report, and the others are still
                // listed.
                r["body_error"] = e.what();
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

nlohmann::json Intake::events(std::int64_t device_id, int limit) {
    auto db = db_.reader();
    nlohmann::json out = nlohmann::json::array();
    auto q = db->query("SELECT ts, level, message, detail, received FROM events WHERE device_id = ?1 "
                       "ORDER BY id DESC LIMIT ?2");
    q.bind_all(device_id, limit);
    while (q.step()) {
        // `detail` is stored as JSON text and parsed back here, so it appears as a value and not
        // as a quoted string; the `false` keeps parse() from throwing.
        nlohmann::json e = {{"ts", q.is_null(0) ? nlohmann::json() : nlohmann::json(q.real(0))},
                            {"level", q.is_null(1) ? nlohmann::json() : nlohmann::json(q.text(1))},
                            {"message", q.is_null(2) ? nlohmann::json() : nlohmann::json(q.text(2))},
                            {"detail", q.is_null(3) ? nlohmann::json()
                                                    : nlohmann::json::parse(q.text(3), nullptr, false)},
                            {"received", q.real(4)}};
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace lumvale::server
