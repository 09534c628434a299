#include "app/gui/main_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "app/gui/app_label.h"
#include "app/conf/app_conf.h"
#include "app/conf/diag_pubkey_cache.h"
#include "app/conf/home_paths.h"
#include "app/connection_check.h"
#include "app/gui/app_font.h"
#include "app/gui/connection_footer.h"
#include "app/gui/header_band.h"
#include "app/gui/status_card_widget.h"
#include "app/gui/update_banner.h"
#include "app/main_view_texts.h"
#include "app/palette.h"
#include "app/storage_refresh.h"
#include "base/json_truth.h"
#include "diag/log.h"
#include "engine/api.h"
#include "engine/connectivity.h"
#include "platform/detached_thread.h"
#include "platform/process.h"

namespace lumvale {
namespace {

// The engine client of the sync root, built from the folder's config.json
// on the background threads that make the calls (reading it is disk work,
// not the UI thread's). The file is read again for every call and the
// client rebuilt when it changed: a pass may have moved the folder to an
// alternate or canonical address, and the lights and the meter follow it.
class RootServer {
public:
    explicit RootServer(std::string root) : root_(std::move(root)) {}

    std::shared_ptr<const Api> api() {
        nlohmann::json conf = Store(root_).load_conf();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!api_ || conf != conf_) {
            api_ = std::make_shared<const Api>(conf);
            conf_ = std::move(conf);
        }
        return api_;
    }

private:
    std::string root_;
    std::mutex mutex_;
    nlohmann::json conf_;
    std::shared_ptr<const Api> api_;
};

void default_open_folder(const std::string& root) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    if (!platform::launch_detached({opener, root})) log.warning("open folder: could not start %s", opener);
}

int scaled_ms(int ms, double factor) { return std::max(1, static_cast<int>(std::lround(ms * factor))); }

}  // namespace

MainIntervals MainIntervals::scaled(double factor) const {
    MainIntervals s = *this;
    for (int* v : {&s.storage_every, &s.drain_first, &s.drain_every, &s.pulse_first, &s.pulse_every, &s.conn_first,
                   &s.conn_every, &s.fod_mac_first, &s.fod_windows_first, &s.screencap_poll_first,
                   &s.screencap_poll_every, &s.update_poll_first, &s.update_poll_every, &s.banner_first,
                   &s.banner_every, &s.live_diag_first, &s.live_diag_every}) {
        *v = scaled_ms(*v, factor);
    }
    return s;
}

Main::Main(QWidget* parent, std::optional<nlohmann::json> info, MainOptions options)
    : QWidget(parent),
      options_(std::move(options)),
      conf_(options_.conf ? *options_.conf : load_app_conf()),
      root_path_(conf_root(conf_)),
      store_(root_path_),
      q_(std::make_shared<WorkQueue>()) {
    if (!options_.make_side) throw std::invalid_argument("Main needs a maker of its activity side");
    if (!options_.clock) options_.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    if (options_.conf_path.empty()) options_.conf_path = home_paths().app_conf;
    if (!options_.ping || !options_.manifest) {
        auto server = std::make_shared<RootServer>(root_path_);
        if (!options_.ping) options_.ping = [server](double timeout) { return server->api()->ping(timeout); };
        if (!options_.manifest) options_.manifest = [server] { return server->api()->manifest(); };
    }
    if (!options_.probe) options_.probe = [](double timeout) { return internet_up(timeout); };
    if (!options_.open_folder) options_.open_folder = default_open_folder;
    conn_ = std::make_shared<ConnectionCheck>(options_.ping, options_.probe, options_.clock);

    build(info);

    update_status(status_ready());
    side_->render_log();
    if (options_.start_timers) {
        if (!info) start_account_query();
        start_storage_refresh();
        start_timers();
        side_->start();
    }
}

Main::~Main() = default;

void Main::build(const std::optional<nlohmann::json>& info) {
    setObjectName("main_view");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(C_BG));
    setPalette(p);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    header_ = new HeaderBand(this);
    page->addWidget(header_);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 16, 20, 16);
    body->setSpacing(0);
    page->addLayout(body, 1);

    card_ = new StatusCardWidget(QString::fromStdString(root_path_), this);
    body->addWidget(card_);

    banner_ = new UpdateBanner(this);
    body->addWidget(banner_);

    // The action row.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    auto* sync_button = action_button("sync_now_button", SYNC_NOW_LABEL, true);
    auto* open_button = action_button("open_folder_button", OPEN_FOLDER_LABEL, false);
    auto* folders_button = action_button("folders_button", FOLDERS_LABEL, false);
    auto* free_button = action_button("free_space_button", FREE_SPACE_LABEL, false);
    auto* fod_button = action_button("fod_button", FILES_ON_DEMAND_LABEL, false);
    pause_button_ = action_button("pause_button", PAUSE_LABEL, false);
    for (QPushButton* b : {sync_button, open_button, folders_button, free_button, fod_button, pause_button_}) {
        row->addWidget(b);
    }
    row->addStretch(1);
    body->addSpacing(16);
    body->addLayout(row);
    body->addSpacing(2);

    connect(sync_button, &QPushButton::clicked, this, [this] { sync_now(); });
    connect(open_button, &QPushButton::clicked, this, [this] { open_folder(); });
    connect(pause_button_, &QPushButton::clicked, this, [this] { toggle_pause(); });
    // Buttons of features this build does not have stay disabled.
    const std::pair<QPushButton*, MainHook*> features[] = {
        {folders_button, &options_.on_folders},
        {free_button, &options_.on_free_space},
        {fod_button, &options_.on_files_on_demand},
        {header_->settings_button(), &options_.on_settings},
    };
    for (const auto& [button, hook] : features) {
        button->setEnabled(static_cast<bool>(*hook));
        MainHook* h = hook;
        connect(button, &QPushButton::clicked, this, [this, h] { call_hook(*h, "button"); });
    }

    autosync_ = new QLabel(this);
    autosync_->setObjectName("autosync_line");
    autosync_->setFont(app_font(12));
    set_text_colour(autosync_, C_MUT);
    body->addSpacing(14);
    body->addWidget(autosync_);
    body->addSpacing(2);
    update_autosync_line();

    // The activity card around the side's feed.
    activity_card_ = new QFrame(this);
    activity_card_->setObjectName("activity_card");
    activity_card_->setStyleSheet(
        QString("QFrame#activity_card { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(C_CARD, C_LINE));
    auto* card_box = new QVBoxLayout(activity_card_);
    card_box->setContentsMargins(0, 12, 0, 0);
    card_box->setSpacing(0);
    auto* title = new QLabel(QString::fromUtf8(RECENT_ACTIVITY_TITLE), activity_card_);
    title->setObjectName("activity_title");
    title->setFont(app_font(11, "bold"));
    set_text_colour(title, C_MUT);
    title->setContentsMargins(16, 0, 0, 0);
    card_box->addWidget(title);
    card_box->addSpacing(4);
    side_ = options_.make_side(*this, store_, activity_card_);
    if (!side_) throw std::invalid_argument("the activity side maker gave nothing");
    auto* feed_box = new QVBoxLayout();
    feed_box->setContentsMargins(6, 0, 6, 8);
    feed_box->addWidget(side_->feed());
    card_box->addLayout(feed_box, 1);
    body->addSpacing(14);
    body->addWidget(activity_card_, 1);

    footer_ = new ConnectionFooter(this);
    page->addWidget(footer_);

    if (info) {
        const auto it = info->is_object() ? info->find("username") : info->end();
        const std::string name = it != info->end() && it->is_string() ? it->get<std::string>() : std::string();
        header_->set_account_name(QString::fromStdString(name));
        side_->append_log(connected_as_line(name));
    }
}

QPushButton* Main::action_button(const char* name, const char* label, bool primary) {
    auto* b = new QPushButton(QString::fromUtf8(label), this);
    b->setObjectName(name);
    b->setFixedHeight(40);
    // Below their natural width the buttons give up a little padding rather
    // than push the window past its minimum width.
    b->setMinimumWidth(1);
    b->setFont(app_font(13, primary ? "bold" : "normal"));
    b->setCursor(Qt::PointingHandCursor);
    if (primary) {
        b->setStyleSheet(QString("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 11px; "
                                 "padding: 0 10px; } QPushButton:hover { background: %2; }")
                             .arg(C_INDIGO, C_INDIGO_D));
    } else {
        b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: "
                                 "11px; padding: 0 10px; } QPushButton:hover { background: %4; } "
                                 "QPushButton:disabled { color: %5; }")
                             .arg(C_CARD, C_INK, C_LINE, C_SOFT, C_FAINT));
    }
    return b;
}

void Main::update_autosync_line() { autosync_->setText(QString::fromStdString(autosync_line(conf_))); }

void Main::add_timer(int first_ms, int every_ms, std::function<void()> handler, const char* what) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, every_ms, handler = std::move(handler), what] {
        try {
            handler();
        } catch (const std::exception& e) {
            log.error("%s: %s", what, e.what());
        } catch (...) {
            log.error("%s: %s", what, "an unknown failure");
        }
        if (every_ms >= 0) timer->start(every_ms);
    });
    timer->start(first_ms);
}

void Main::start_timers() {
    const MainIntervals& t = options_.intervals;
    add_timer(t.storage_every, t.storage_every, [this] { start_storage_refresh(); }, "storage refresh");
    add_timer(t.drain_first, t.drain_every, [this] { drain_queue(); }, "work queue");
    add_timer(t.pulse_first, t.pulse_every, [this] { pulse(); }, "lights");
    add_timer(t.conn_first, t.conn_every, [this] { check_connection(); }, "connection check");
    const struct {
        MainHook* hook;
        int first;
        int every;  // < 0: once
        const char* what;
    } later[] = {
        {&options_.start_fod_mac, t.fod_mac_first, -1, "files on demand (macOS)"},
        {&options_.start_fod_windows, t.fod_windows_first, -1, "files on demand (Windows)"},
        {&options_.poll_screencap_request, t.screencap_poll_first, t.screencap_poll_every, "screen capture request"},
        {&options_.poll_update_request, t.update_poll_first, t.update_poll_every, "update request"},
        {&options_.refresh_update_banner, t.banner_first, t.banner_every, "update banner"},
        {&options_.live_diagnostics, t.live_diag_first, t.live_diag_every, "live diagnostics"},
    };
    for (const auto& entry : later) {
        if (!*entry.hook) continue;
        MainHook* hook = entry.hook;
        add_timer(entry.first, entry.every, [this, hook] { (*hook)(*this); }, entry.what);
    }
}

bool Main::spawn(std::function<void()> work, const char* what) {
    if (platform::start_detached_thread(std::move(work))) return true;
    log.warning("%s: no thread could be started", what);
    return false;
}

void Main::update_status(const StatusCard& card) { card_->show_status(card); }

void Main::update_status(const std::string& state, const std::string& big, const std::string& sub) {
    update_status(StatusCard{state, big, sub});
}

void Main::post(const std::string& kind, nlohmann::json payload) { q_->post(kind, std::move(payload)); }

std::function<void(const std::string&, nlohmann::json)> Main::poster() {
    return [q = q_](const std::string& kind, nlohmann::json payload) { q->post(kind, std::move(payload)); };
}

void Main::note_server_ok() { conn_->server_ok(); }

void Main::start_storage_refresh() {
    StorageRefresh refresh;
    refresh.ping = options_.ping;
    refresh.manifest = options_.manifest;
    refresh.post = [q = q_](const std::string& kind, nlohmann::json payload) { q->post(kind, std::move(payload)); };
    refresh.cache_diag_pubkey = [path = options_.conf_path](const nlohmann::json& answer) {
        _cache_diag_pubkey(answer, path);
    };
    refresh.server_ok = [conn = conn_] { conn->server_ok(); };
    spawn([refresh] { refresh_meta(refresh); }, "storage refresh");
}

void Main::start_account_query() {
    StorageRefresh query;
    query.ping = options_.ping;
    query.post = [q = q_](const std::string& kind, nlohmann::json payload) { q->post(kind, std::move(payload)); };
    query.cache_diag_pubkey = [path = options_.conf_path](const nlohmann::json& answer) {
        _cache_diag_pubkey(answer, path);
    };
    query.server_ok = [conn = conn_] { conn->server_ok(); };
    spawn([query] { query_account(query); }, "account query");
}

void Main::check_connection() {
    if (!conn_->begin()) return;  // the previous check still runs
    const bool started = spawn(
        [conn = conn_, q = q_] {
            const ConnectionResult result = conn->run();
            q->post("conn", conn_payload(result));
        },
        "connection check");
    if (!started) conn_->cancel();
}

void Main::pulse() {
    pulse_phase_ = next_pulse_phase(pulse_phase_);
    footer_->paint_lights(pulse_phase_);
}

void Main::drain_queue() {
    for (const WorkMessage& message : q_->take_all()) {
        try {
            handle(message);
        } catch (const std::exception& e) {
            log.error("work queue: %s message failed: %s", message.kind, e.what());
        } catch (...) {
            log.error("work queue: %s message failed: %s", message.kind, "an unknown failure");
        }
    }
}

void Main::handle(const WorkMessage& m) {
    if (m.kind == "result") {
        side_->on_result(m.payload);
    } else if (m.kind == "progress") {
        side_->on_progress(m.payload);
    } else if (m.kind == "meta") {
        apply_meta(m.payload);
    } else if (m.kind == "conn") {
        apply_conn(m.payload);
    } else if (m.kind == "whoami") {
        header_->set_account_name(m.payload.is_string() ? QString::fromStdString(m.payload.get<std::string>())
                                                        : QString());
    } else if (m.kind == "screencap") {
        call_hook(options_.on_screencap, "screen capture");
    } else if (m.kind == "remote_update") {
        call_hook(options_.on_remote_update, "remote update");
    } else if (m.kind == "update_check_phase") {
        if (options_.on_update_check_phase) options_.on_update_check_phase(*this, m.payload);
    } else if (m.kind == "update_check_done") {
        if (options_.on_update_check_done) options_.on_update_check_done(*this, m.payload);
    }
    // Any other kind is dropped.
}

void Main::apply_conn(const nlohmann::json& payload) {
    if (!payload.is_array() || payload.size() != 2) return;
    footer_->set_states(is_truthy(payload[0]), is_truthy(payload[1]), pulse_phase_);
}

void Main::apply_meta(const nlohmann::json& payload) {
    const std::optional<MetaMessage> meta = read_meta_payload(payload);
    if (!meta) return;
    card_->show_meter(lumvale::apply_meta(card_->meter(), *meta));
    file_count_ = meta->files;
}

void Main::call_hook(const MainHook& hook, const char* what) {
    if (hook) {
        hook(*this);
    } else {
        log.info("%s: not available in this build", what);
    }
}

void Main::toggle_pause() {
    paused_ = !paused_;
    pause_button_->setText(QString::fromUtf8(paused_ ? RESUME_LABEL : PAUSE_LABEL));
    side_->pause_changed(paused_);
    if (paused_) {
        update_status(status_paused());
    } else {
        update_status(status_resumed());
        side_->schedule_next(true);
    }
}

void Main::open_folder() {
    if (root_path_.empty()) return;
    options_.open_folder(root_path_);
}

void Main::sync_now() { side_->sync_now(); }

const StorageMeter& Main::meter() const { return card_->meter(); }

std::string Main::headline_text() const { return card_->headline().toStdString(); }

}  // namespace lumvale
