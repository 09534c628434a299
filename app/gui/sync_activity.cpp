/*
 * Runs the sync passes of one folder and keeps the activity feed in step with them, whether the
 * pass belongs to this process or to another. timer_ leads to sync_now(), which starts a detached
 * thread; on_progress() and on_result() take in what it reports, and on_result() normally arms the
 * timer again. Separate timers poll transfer.json, rebuild a list left empty and gather render
 * requests. syncing_ marks a pass of our own, skipped_busy_ one that found the folder locked, and
 * card_model_ knows whose transfers are on show.
 */
#include "app/gui/sync_activity.h"

#include <unistd.h>

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/gui/history_list_widget.h"
#include "app/gui/state_read.h"
#include "app/gui/transfer_card_widget.h"
#include "app/palette.h"
#include "app/roles.h"
#include "app/status_card.h"
#include "app/time_of_day.h"
#include "app/transfer_mix.h"
#include "diag/log.h"
#include "engine/journal.h"
#include "engine/state_outcome.h"
#include "engine/transfer_file.h"
#include "platform/background_priority.h"
#include "platform/detached_thread.h"
#include "platform/own_processes.h"
#include "platform/process.h"

namespace lumvale {
namespace {

using nlohmann::json;

// Delays are in milliseconds and go through scaled(); the default interval is in seconds, like the
// configured one.
constexpr double INITIAL_SYNC_MS = 2000;
constexpr double DEFAULT_INTERVAL_S = 300;
constexpr double AWAIT_OTHER_MS = 3000;
constexpr double POLL_TRANSFER_MS = 700;
constexpr double WATCHDOG_FIRST_MS = 1500;
constexpr double WATCHDOG_MS = 3000;
constexpr double RENDER_DELAY_MS = 120;
constexpr double REFLOW_DELAY_MS = 60;
constexpr double SCROLL_TOP_DELAY_MS = 80;

// Single-shot timers do not fire again by themselves. The repeating jobs restart theirs at the end
// of a round, so slow rounds cannot pile up.
QTimer* single_shot_timer(QObject* parent) {
    auto* t = new QTimer(parent);
    t->setSingleShot(true);
    return t;
}

// Modification time of a file as a number; 0 when it does not exist.
double mtime_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(p, ec);
    if (ec) return 0;
    // The number counts the file clock's own ticks from its own epoch, so it serves to tell
    // whether a file changed and not as a time to show.
    return static_cast<double>(t.time_since_epoch().count());
}

// A tray agent of this executable runs for this user.
bool tray_agent_runs() {
    return !platform::own_processes(platform::current_executable(), TRAY_SWITCH).empty();
}

// A missing record, one that is not an object and a rate that is not a number all read as 0.
double rate_of(const std::optional<json>& record) {
    if (!record || !record->is_object()) return 0;
    auto it = record->find("rate");
    return (it != record->end() && it->is_number()) ? it->get<double>() : 0;
}

}  // namespace

SyncActivity::SyncActivity(SyncActivityHost& host, const Store& store, QWidget* parent, SyncActivityOptions options)
    : host_(host), store_(store), options_(std::move(options)), self_pid_(static_cast<long>(::getpid())) {
    // time_text and sync_body are filled in here and called without a test later. The watcher, the
    // clock and tray_running may stay empty and are tested where they are used.
    if (!options_.time_text) options_.time_text = local_time_text;
    if (!options_.sync_body) options_.sync_body = _sync_bg;

    feed_ = new QScrollArea(parent);
    feed_->setObjectName("activity_feed");
    feed_->setWidgetResizable(true);
    feed_->setFrameShape(QFrame::NoFrame);
    feed_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    feed_->setStyleSheet(QString("QScrollArea#activity_feed { background: %1; border: none; }").arg(C_CARD));
    auto* content = new QWidget();
    content->setObjectName("activity_content");
    content->setStyleSheet(QString("#activity_content { background: %1; }").arg(C_CARD));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    card_ = new TransferCardWidget(content);
    history_ = new HistoryListWidget(content);
    history_->on_toggle = [this](const std::string& id) { toggle(id); };
    v->addWidget(card_);
    v->addWidget(history_);
    v->addStretch(1);
    feed_->setWidget(content);
    feed_->installEventFilter(this);

    timer_ = single_shot_timer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
        // The action is copied before the call, because it usually re-arms the timer. That
        // replaces timer_action_ and would destroy the closure while it is still running.
        if (auto action = timer_action_) action();
    });
    poll_timer_ = single_shot_timer(this);
    connect(poll_timer_, &QTimer::timeout, this, [this] { _poll_transfer(); });
    watchdog_timer_ = single_shot_timer(this);
    connect(watchdog_timer_, &QTimer::timeout, this, [this] { _watchdog(); });
    render_timer_ = single_shot_timer(this);
    connect(render_timer_, &QTimer::timeout, this, [this] { render_now(); });
    reflow_timer_ = single_shot_timer(this);
    connect(reflow_timer_, &QTimer::timeout, this, [this] { reflow(); });
    scroll_timer_ = single_shot_timer(this);
    connect(scroll_timer_, &QTimer::timeout, this, [this] {
        if (feed_) feed_->verticalScrollBar()->setValue(0);
    });
}

SyncActivity::~SyncActivity() {
    // A feed the view never placed is still ours.
    if (feed_ && !feed_->parent()) delete feed_.data();
}

std::unique_ptr<ActivitySide> make_sync_activity(SyncActivityHost& host, const Store& store, QWidget* parent) {
    return std::make_unique<SyncActivity>(host, store, parent);
}

std::unique_ptr<ActivitySide> make_sync_activity(SyncActivityHost& host, const Store& store, QWidget* parent,
                                                 SyncActivityOptions options) {
    return std::make_unique<SyncActivity>(host, store, parent, std::move(options));
}

QWidget* SyncActivity::feed() { return feed_; }

// Applies the time scale and rounds, with negatives cut to 0. At a scale of 0.1 the 700 ms poll
// comes to 70 ms.
int SyncActivity::scaled(double ms) const {
    return static_cast<int>(std::max(0.0, std::round(ms * options_.time_scale)));
}

double SyncActivity::now() const { return (options_.clock ? *options_.clock : system_clock()).now(); }

// Replaces whatever was pending. The next pass and the wait for another process share this one
// timer, so they cannot both be due.
void SyncActivity::arm_timer(int ms, std::function<void()> action) {
    timer_->stop();
    timer_action_ = std::move(action);
    timer_->start(ms);
}

void SyncActivity::start() {
    // The watch is optional and is made once; a second start() keeps the existing one and only
    // restarts the timers.
    if (options_.change_watcher && !watch_) {
        WindowChangeWatchHooks hooks;
        hooks.make_watcher = options_.change_watcher;
        hooks.sync_now = [this] { sync_now(); };
        // Another process's pass is seen in transfer.json, a small file: this
        // runs on the UI thread, where state.json is never read whole.
        hooks.other_syncing = [this] { return other_transfer_live(); };
        // The watch measures with the monotonic clock, while now() gives the wall-clock time that
        // records and texts use.
        if (options_.clock) hooks.now = [clock = options_.clock] { return clock->monotonic(); };
        watch_ = new WindowChangeWatch(store_.root().string(), std::move(hooks), options_.watch_timings, this);
    }
    schedule_next(true);
    poll_timer_->start(scaled(POLL_TRANSFER_MS));
    watchdog_timer_->start(scaled(WATCHDOG_FIRST_MS));
}

namespace {

// A missing interval or one that is not a number gives 300 seconds. 0 is a value of its own and
// means manual only, so it must not be taken for missing.
double configured_interval(const json& conf) {
    double interval = DEFAULT_INTERVAL_S;
    if (conf.is_object()) {
        auto it = conf.find("interval");
        if (it != conf.end() && it->is_number()) interval = it->get<double>();
    }
    return interval;
}

}  // namespace

void SyncActivity::update_watch() {
    if (!watch_) return;
    // Manual only means manual: no pass starts on its own, changes included.
    bool want = !host_.paused() && configured_interval(host_.conf()) != 0;
    // Looking through the processes comes last and is skipped when the watch is unwanted anyway.
    // If the lookup throws, `want` keeps its value of true and the watch stays on.
    if (want) {
        try {
            want = !(options_.tray_running ? options_.tray_running() : tray_agent_runs());
        } catch (...) {
        }
    }
    watch_->set_wanted(want);
}

void SyncActivity::pause_changed(bool) { update_watch(); }

// Drops the pending action, brings the watch up to date and arms the next pass: 300 seconds become
// 300000 ms at a scale of 1. With an interval of 0 not even the initial pass is armed, and passes
// then come from direct calls of sync_now().
void SyncActivity::schedule_next(bool initial) {
    timer_->stop();
    timer_action_ = nullptr;
    update_watch();
    const double interval = configured_interval(host_.conf());
    if (interval == 0) return;  // manual only
    arm_timer(scaled(initial ? INITIAL_SYNC_MS : interval * 1000), [this] { sync_now(); });
}

void SyncActivity::sync_now() {
    // A call that comes during a pass or a pause starts nothing but still arms the next one, so
    // the periodic chain goes on after a pause.
    if (syncing_ || host_.paused()) {
        schedule_next();
        return;
    }
    // Set before the thread starts, so a second call on the UI thread is turned away. on_result()
    // clears it.
    syncing_ = true;
    skipped_busy_ = false;
    if (watch_) watch_->pass_started();
    host_.update_status(status_checking());
    // The thread gets its own copies: the view may change its configuration
    // while the pass runs.
    const bool started = platform::start_detached_thread(
        [store = store_, conf = host_.conf(), body = options_.sync_body, post = host_.poster()] {
            // The pass and the threads it starts give way to the window's.
            platform::lower_current_thread_priority();
            body(store, conf, post);
        });
    // A thread that did not start is reported as a failed result, in the form [false, text].
    // syncing_ is already set, and without a result it would stay set and block later passes.
    if (!started) {
        log.error("sync: could not start the sync thread");
        host_.post("result", json::array({false, "could not start the sync thread"}));
    }
}

// Records without a text phase are ignored. "busy" only sets the flag and the headline; the pass
// still ends through on_result(). Start and done marks can come quickly, so render_due() limits
// how often they lead to a redraw.
void SyncActivity::on_progress(const json& record) {
    if (!record.is_object()) return;
    auto it = record.find("phase");
    if (it == record.end() || !it->is_string()) return;
    const std::string phase = it->get<std::string>();
    if (phase == "busy") {
        skipped_busy_ = true;
        host_.update_status(status_other_sync_finishing());
    } else if (phase == "plan") {
        if (card_model_.begin_plan(record)) render_log();
    } else if (phase == "start" || phase == "done") {
        if (card_model_.mark(record) && card_model_.render_due(now())) render_log();
    }
}

// The stored outcome the sync thread sent with its result; read from
// state.json here only when it sent none.
SyncState SyncActivity::outcome_of(const json& payload) const {
    // The outcome travels as the third element of the payload. Its fields are taken over one by
    // one when their type fits and otherwise keep their defaults.
    if (!payload.is_array() || payload.size() < 3 || !payload[2].is_object()) return load_state_outcome(store_);
    SyncState state;
    const json& stored = payload[2];
    if (auto ok = stored.find("last_ok"); ok != stored.end() && ok->is_boolean()) state.last_ok = ok->get<bool>();
    if (auto err = stored.find("last_err"); err != stored.end() && err->is_string()) state.last_err = err->get<std::string>();
    return state;
}

void SyncActivity::on_result(const json& payload) {
    // Cleared first, because _await_other_sync() returns at once while syncing_ is set.
    syncing_ = false;
    // A pass that found another holding the folder's lock covered nothing.
    if (watch_) watch_->pass_finished(!skipped_busy_);
    // The folder was locked by another pass, so there is no outcome of our own to show. The next
    // pass is armed once the other one has ended, by _after_other_status().
    if (skipped_busy_) {
        skipped_busy_ = false;
        if (card_model_.active()) _end_transfers();
        host_.start_storage_refresh();
        _await_other_sync();
        return;
    }
    const bool thread_ok = payload.is_array() && !payload.empty() && payload[0].is_boolean() && payload[0].get<bool>();
    const TimeOfDay stamp = local_time_of_day(static_cast<std::time_t>(now()));
    const SyncState state = outcome_of(payload);
    // The pass counts as good only if both the thread and the stored outcome say so. A thread
    // reporting true with a stored last_ok of false shows the failure; a state without last_ok
    // goes by the thread alone.
    const bool last_ok = state.last_ok.value_or(thread_ok);
    if (!thread_ok || !last_ok) {
        host_.update_status(_hero_for_failure(state.last_err.value_or(""), stamp));
    } else {
        host_.update_status(status_up_to_date(stamp, host_.file_count()));
    }
    // _end_transfers() asks for a redraw itself, so the plain request is needed only when no
    // transfer is showing.
    if (card_model_.active()) _end_transfers();
    else render_log();
    host_.start_storage_refresh();
    schedule_next();
}

bool SyncActivity::other_transfer_live() const {
    try {
        // Our own process id is passed along so that a record written by this process does not
        // count as another's.
        const std::optional<json> record = load_transfer(store_);
        return record && is_other_live_transfer(*record, now(), self_pid_);
    } catch (...) {
        return false;  // unreadable counts as idle
    }
}

void SyncActivity::read_status(std::function<void(const SyncStatus&)> then) {
    // Passing `this` as the context drops the answer if this object is destroyed during the read,
    // so the captured pointer is not used after that.
    read_state_outcome_async(this, store_, [this, then = std::move(then)](const SyncState& state) {
        // An unreadable state reads as the default one: idle and fine.
        then(sync_status_of(state, now()));
    });
}

void SyncActivity::_await_other_sync() {
    if (syncing_ || host_.paused()) return;
    read_status([this](const SyncStatus& status) { _after_other_status(status); });
}

void SyncActivity::_after_other_status(const SyncStatus& status) {
    // A pass of this view's own, or a pause, may have begun during the read.
    if (syncing_ || host_.paused()) return;
    // While the other pass runs, this asks again every 3000 ms at a scale of 1. Once it has ended,
    // its outcome is shown and the normal schedule resumes.
    if (status.state == "syncing") {
        std::optional<std::string> line;
        const std::optional<json> record = load_transfer(store_);
        if (record && is_other_live_transfer(*record, now(), self_pid_)) {
            // A model of its own supplies the counts for the headline, so card_model_ and the card
            // stay untouched. With a total of 0 the headline goes without counts.
            TransferCardModel other;
            other.adopt_other(*record);
            if (other.total() > 0) line = _xfer_sub(other.done_reported(), other.total(), other.other_transfers());
        }
        host_.update_status(status_other_process_syncing(line));
        arm_timer(scaled(AWAIT_OTHER_MS), [this] { _await_other_sync(); });
        return;
    }
    _show_idle_from_state(status);
    host_.start_storage_refresh();
    schedule_next();
}

void SyncActivity::_show_idle_from_state(const SyncStatus& status) {
    const double t = now();
    // A failure is stamped with the present time, a success with the time of the last sync.
    if (!status.last_ok) {
        host_.update_status(_hero_for_failure(status.last_err, local_time_of_day(static_cast<std::time_t>(t))));
        return;
    }
    // A time of 0 is a state written before any pass finished: unknown.
    const double last = status.last_sync && *status.last_sync > 0 ? *status.last_sync : t;
    host_.update_status(status_up_to_date(local_time_of_day(static_cast<std::time_t>(last)), host_.file_count()));
}

void SyncActivity::_poll_transfer() {
    try {
        // Our own transfers arrive through on_progress(), so the file is read here only for those
        // of other processes.
        if (!syncing_ && card_model_.owner() != "self") {
            const double t = now();
            const std::optional<json> record = load_transfer(store_);
            if (record && is_other_live_transfer(*record, t, self_pid_)) {
                card_model_.adopt_other(*record);
                // During a pause the card still follows the other process, but the headline is
                // left alone.
                if (!host_.paused()) {
                    host_.update_status(status_other_process_syncing(
                        _xfer_sub(card_model_.done_reported(), card_model_.total(), card_model_.other_transfers())));
                }
                if (card_model_.render_due(t)) render_log();
            } else if (card_model_.owner() == "other") {
                // The other process's record is no longer live. How its pass ended is in
                // state.json, which is read off the UI thread; hence the second check for a pass
                // or a pause once the answer comes.
                _end_transfers();
                if (!syncing_ && !host_.paused()) {
                    read_status([this](const SyncStatus& status) {
                        if (syncing_ || host_.paused()) return;
                        _show_idle_from_state(status);
                        host_.start_storage_refresh();
                    });
                }
            } else if (!card_model_.active()) {
                // Events another process wrote show up without waiting for a sync.
                const double m = mtime_of(events_path(store_));
                // Compares for any difference, not just a newer time, so a journal that was
                // deleted (0) is noticed as well.
                if (m != events_mtime_) {
                    events_mtime_ = m;
                    render_log();
                }
            }
        }
    } catch (const std::exception& e) {
        diag("activity: transfer poll failed: %s", e.what());
    } catch (...) {
    }
    // Stands outside the try block so that a failed round does not end the polling.
    poll_timer_->start(scaled(POLL_TRANSFER_MS));
}

void SyncActivity::_watchdog() {
    try {
        // A list left empty while the journal has events (a render that
        // failed or ran before the first write) is rebuilt.
        const auto events = load_events(store_, options_.clock ? *options_.clock : system_clock());
        // Clearing the signature makes render_history() rebuild even if the events have not
        // changed since the last time.
        if (!events.empty() && history_ && history_->row_count() == 0) hist_sig_ = nullptr;
        render_log();
    } catch (...) {
    }
    watchdog_timer_->start(scaled(WATCHDOG_MS));
}

void SyncActivity::_end_transfers() {
    card_model_.end();
    render_log();
    scroll_timer_->start(scaled(SCROLL_TOP_DELAY_MS));
}

void SyncActivity::append_log(const std::string& line) {
    // Trailing white space, such as a line break, is cut. The cast matters because isspace() is
    // undefined for negative values, which bytes of UTF-8 text can be where char is signed.
    std::string text = line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    append_event(store_, "info", text, nullptr, options_.clock ? *options_.clock : system_clock());
    render_log();
}

void SyncActivity::render_log() {
    // Requests that come while one is pending are absorbed and do not restart the 120 ms delay, so
    // a steady stream of events cannot put off the drawing.
    if (render_scheduled_) return;
    render_scheduled_ = true;
    render_timer_->start(scaled(RENDER_DELAY_MS));
}

void SyncActivity::render_now() {
    // Reset before the drawing, so a render that throws or returns early does not block later
    // requests.
    render_scheduled_ = false;
    if (!feed_ || !card_ || !history_) return;
    // The card and the history are drawn under separate handlers, so a failure in one leaves the
    // other working.
    try {
        render_card();
    } catch (...) {
        log.exception("transfer-card render failed");
    }
    try {
        render_history();
    } catch (const std::exception& e) {
        log.exception("activity history render failed");
        // The error text has replaced the rows, so the old signature no longer describes the list.
        // Without it the next render tries again instead of finding nothing changed.
        hist_sig_ = nullptr;
        history_->show_error(e.what());
    } catch (...) {
        log.exception("activity history render failed");
        hist_sig_ = nullptr;
        history_->show_error("unknown failure");
    }
}

void SyncActivity::render_card() {
    // The rate comes from transfer.json, which is read only while the card shows a transfer.
    const double rate = card_model_.active() ? rate_of(load_transfer(store_)) : 0;
    card_->show_view(card_model_.view(rate));
}

void SyncActivity::render_history() {
    const auto events = load_events(store_, options_.clock ? *options_.clock : system_clock());
    const HistoryList list = history_items(events);
    // The signature covers the items, the expanded entries and whether a transfer is active. When
    // it is unchanged the rows and the reader's scroll position are left alone; a rebuild goes
    // back to the top.
    json sig = history_signature(list, expanded_events_, card_model_.active());
    if (sig == hist_sig_) return;
    history_->rebuild(list, expanded_events_, options_.time_text);
    hist_sig_ = std::move(sig);
    reflow_timer_->start(scaled(REFLOW_DELAY_MS));
    feed_->verticalScrollBar()->setValue(0);
}

void SyncActivity::reflow() {
    if (feed_ && history_) history_->reflow(feed_->width());
}

void SyncActivity::toggle(const std::string& expansion_id) {
    // erase() returns how many entries it removed: 1 means the entry was open and is now closed, 0
    // means it was closed and gets opened.
    if (!expanded_events_.erase(expansion_id)) expanded_events_.insert(expansion_id);
    render_log();
}

bool SyncActivity::eventFilter(QObject* watched, QEvent* event) {
    // The row layout depends on the feed's width, so it is redone on a resize. The event is not
    // consumed and still reaches the scroll area.
    if (watched == feed_ && event->type() == QEvent::Resize) reflow();
    return QObject::eventFilter(watched, event);
}

}  // namespace lumvale
