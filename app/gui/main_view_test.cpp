#include "app/gui/main_view.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/gui/badge_image.h"
#include "app/gui/header_band.h"
#include "app/gui/status_card_widget.h"
#include "app/gui/gui_test_app.h"
#include "app/gui/update_banner.h"
#include "app/palette.h"
#include "base/errors.h"
#include "diag/log.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using gui_test::gui_test_app;
using gui_test::process_until;
using nlohmann::json;

namespace {

// The activity side as the view sees it, recording what the view asks.
class RecordingSide : public ActivitySide {
public:
    struct Calls {
        int start = 0;
        std::vector<bool> schedule_next;
        int sync_now = 0;
        std::vector<json> progress;
        std::vector<json> results;
        int render_log = 0;
        std::vector<std::string> append_log;
    };

    RecordingSide(Calls& calls, QWidget* parent) : calls_(calls), feed_(new QWidget(parent)) {
        feed_->setObjectName("recording_feed");
    }
    QWidget* feed() override { return feed_; }
    void start() override { ++calls_.start; }
    void schedule_next(bool initial) override { calls_.schedule_next.push_back(initial); }
    void sync_now() override { ++calls_.sync_now; }
    bool syncing() const override { return false; }
    void on_progress(const json& record) override { calls_.progress.push_back(record); }
    void on_result(const json& payload) override { calls_.results.push_back(payload); }
    void render_log() override { ++calls_.render_log; }
    void append_log(const std::string& line) override { calls_.append_log.push_back(line); }

private:
    Calls& calls_;
    QWidget* feed_;
};

class Capture : public LogHandler {
public:
    void emit(const LogRecord& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(record.message);
    }
    bool seen_prefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& m : messages_)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// One view with stubbed server calls and hand-driven timers.
struct Fixture {
    explicit Fixture(std::optional<json> info = std::nullopt, json conf_extra = json::object(),
                     std::function<void(MainOptions&)> adjust = {}) {
        gui_test_app();
        json conf = {{"root", dir.path().string()}};
        conf.update(conf_extra);
        MainOptions o;
        o.make_side = [this](SyncActivityHost&, const Store&, QWidget* parent) {
            return std::make_unique<RecordingSide>(calls, parent);
        };
        o.conf = conf;
        o.conf_path = dir.path() / "app.json";
        o.ping = [](double) -> json { throw RequestError("stub: no server in this test"); };
        o.manifest = []() -> json { throw RequestError("stub: no server in this test"); };
        o.probe = [](double) { return false; };
        o.open_folder = [this](const std::string& root) { opened.push_back(root); };
        o.start_timers = false;
        if (adjust) adjust(o);
        view = std::make_unique<Main>(nullptr, info, std::move(o));
    }

    template <class W = QLabel>
    W* find(const char* name) {
        W* w = view->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << "no widget " << name;
        return w;
    }
    QString text(const char* name) {
        if (auto* b = view->findChild<QPushButton*>(name)) return b->text();
        auto* l = find(name);
        return l ? l->text() : QString("<missing>");
    }
    QColor colour(const char* name) {
        auto* l = find(name);
        return l ? l->palette().color(QPalette::WindowText) : QColor();
    }
    void deliver(const char* kind, json payload) {
        view->q().post(kind, std::move(payload));
        view->drain_queue();
    }

    TestDir dir;
    RecordingSide::Calls calls;
    std::vector<std::string> opened;
    std::unique_ptr<Main> view;
};

QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TEST(MainView, InitialTexts) {
    Fixture f;
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"status_headline", "Ready"},
        {"status_sub", u("Waiting for first sync…")},
        {"status_root", QString::fromStdString(f.dir.path().string())},
        {"storage_title", "STORAGE"},
        {"storage_usage", u("—")},
        {"storage_percent", ""},
        {"storage_quota", ""},
        {"account_name", ""},
        {"internet_light", u("●")},
        {"internet_label", "Internet"},
        {"server_light", u("●")},
        {"server_label", "Server"},
        {"sync_now_button", u("⟳  Sync now")},
        {"open_folder_button", "Open folder"},
        {"folders_button", "Folders"},
        {"free_space_button", "Free up space"},
        {"fod_button", "Files on demand"},
        {"pause_button", "Pause"},
        {"settings_button", u("⚙  Settings")},
        {"autosync_line", u("Syncing automatically · every 5 min")},
        {"activity_title", "RECENT ACTIVITY"},
        {"app_version", "v3.17.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.text(c.name), c.text) << c.name;

    EXPECT_EQ(f.colour("internet_light"), QColor(C_FAINT));
    EXPECT_EQ(f.colour("server_light"), QColor(C_FAINT));
    auto* meter = f.find<MeterBar>("storage_meter");
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->fraction(), 0);
    EXPECT_EQ(meter->size(), QSize(150, 7));
    auto* badge = f.find<Badge>("status_badge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->glyph(), u("•"));  // idle
    EXPECT_EQ(badge->circle(), QColor(C_FAINT));
    EXPECT_TRUE(f.find<UpdateBanner>("update_banner")->isHidden());
    EXPECT_NE(f.find<QFrame>("activity_card")->findChild<QWidget*>("recording_feed"), nullptr)
        << "the side's feed sits in the activity card";
    EXPECT_EQ(f.calls.render_log, 1);
    EXPECT_EQ(f.calls.start, 0) << "no timers asked for";
    EXPECT_TRUE(f.calls.append_log.empty());
}

TEST(MainView, AutosyncLineFollowsTheConfiguredInterval) {
    const struct {
        const char* name;
        json conf;
        const char* line;
    } cases[] = {
        {"manual", {{"interval", 0}}, "Automatic sync is off (manual only)"},
        {"one minute", {{"interval", 60}}, "Syncing automatically · every 1 min"},
        {"fifteen minutes", {{"interval", 900}}, "Syncing automatically · every 15 min"},
    };
    for (const auto& c : cases) {
        Fixture f(std::nullopt, c.conf);
        EXPECT_EQ(f.text("autosync_line"), u(c.line)) << c.name;
    }
    Fixture f;
    f.view->mutable_conf()["interval"] = 0;
    f.view->update_autosync_line();
    EXPECT_EQ(f.text("autosync_line"), u("Automatic sync is off (manual only)"));
}

TEST(MainView, ConnMessagesSetLabelsAndLightColours) {
    const struct {
        const char* name;
        json payload;
        const char* internet;
        const char* internet_colour;
        const char* server;
        const char* server_colour;
    } cases[] = {
        {"both up", {true, true}, "Internet", C_MUT, "Server", C_MUT},
        {"server down", {true, false}, "Internet", C_MUT, "Server unreachable", C_DANGER},
        {"nothing reachable", {false, false}, "Internet unreachable", C_DANGER, "Server unreachable", C_DANGER},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.deliver("conn", c.payload);
        EXPECT_EQ(f.text("internet_label"), c.internet) << c.name;
        EXPECT_EQ(f.colour("internet_label"), QColor(c.internet_colour)) << c.name;
        EXPECT_EQ(f.text("server_label"), c.server) << c.name;
        EXPECT_EQ(f.colour("server_label"), QColor(c.server_colour)) << c.name;
        // A down light is red; an up light is one of the greens, never grey or red.
        for (const auto& [light, up] : {std::pair{"internet_light", c.payload[0].get<bool>()},
                                        std::pair{"server_light", c.payload[1].get<bool>()}}) {
            const QColor colour = f.colour(light);
            if (up) {
                EXPECT_GT(colour.green(), colour.red()) << c.name << " " << light;
                EXPECT_NE(colour, QColor(C_FAINT)) << c.name << " " << light;
            } else {
                EXPECT_EQ(colour, QColor(C_DANGER)) << c.name << " " << light;
            }
        }
    }
}

TEST(MainView, ThePulseChangesAnUpLightsColour) {
    Fixture f;
    f.deliver("conn", {true, false});
    const QColor before = f.colour("internet_light");
    const double phase = f.view->pulse_phase();
    f.view->pulse();
    EXPECT_NE(f.view->pulse_phase(), phase);
    EXPECT_NE(f.colour("internet_light"), before) << "an up light breathes";
    EXPECT_EQ(f.colour("server_light"), QColor(C_DANGER)) << "a down light stays red";
}

TEST(MainView, MetaMessagesFillTheStorageColumn) {
    constexpr double GIB = 1073741824.0;
    const struct {
        const char* name;
        json payload;
        const char* usage;
        const char* percent;
        const char* quota;
        double fraction;
        long long files;
    } steps[] = {
        {"first refresh", {10, 10 * GIB, 10, 1}, "0.00 Megabytes", "<1% used", "of 10,240 Megabytes (10 GB)",
         10 / (10 * GIB), 1},
        {"a quarter used", {GIB / 4, GIB, 1, 5}, "256.0 Megabytes", "25% used", "of 1,024 Megabytes (1 GB)", 0.25, 5},
        {"quota 0 keeps the meter", {2 * GIB, 0, 0, 6}, "2,048 Megabytes (2 GB)", "25% used",
         "of 1,024 Megabytes (1 GB)", 0.25, 6},
        {"not a meta payload: nothing changes", {"x"}, "2,048 Megabytes (2 GB)", "25% used",
         "of 1,024 Megabytes (1 GB)", 0.25, 6},
        {"nothing used", {0, GIB, 1, 0}, "0 Megabytes", "0% used", "of 1,024 Megabytes (1 GB)", 0, 0},
    };
    Fixture f;
    EXPECT_FALSE(f.view->file_count().has_value());
    for (const auto& s : steps) {
        f.deliver("meta", s.payload);
        EXPECT_EQ(f.text("storage_usage"), u(s.usage)) << s.name;
        EXPECT_EQ(f.text("storage_percent"), u(s.percent)) << s.name;
        EXPECT_EQ(f.text("storage_quota"), u(s.quota)) << s.name;
        EXPECT_NEAR(f.find<MeterBar>("storage_meter")->fraction(), s.fraction, 1e-12) << s.name;
        EXPECT_EQ(f.view->file_count(), std::optional<long long>(s.files)) << s.name;
    }
}

TEST(MainView, QuotaZeroOnAFreshMeterShowsOnlyTheUsage) {
    Fixture f;
    f.deliver("meta", {1048576, 0, 0, 2});
    EXPECT_EQ(f.text("storage_usage"), "1.0 Megabytes");
    EXPECT_EQ(f.text("storage_percent"), "");
    EXPECT_EQ(f.text("storage_quota"), "");
    EXPECT_EQ(f.find<MeterBar>("storage_meter")->fraction(), 0);
}

TEST(MainView, AccountName) {
    const struct {
        const char* name;
        std::optional<json> info;
        json whoami;  // delivered after construction; null: none
        const char* shown;
        std::vector<std::string> journal;
    } cases[] = {
        {"whoami fills the name", std::nullopt, "Alice Example", "Alice Example", {}},
        {"whoami without a text leaves it empty", std::nullopt, 5, "", {}},
        {"a fresh link names the account and notes it", json{{"username", "bob"}}, nullptr, "bob",
         {"Connected as bob"}},
        {"a fresh link without a name", json{{"quota_gb", 1}}, nullptr, "", {"Connected as "}},
    };
    for (const auto& c : cases) {
        Fixture f(c.info);
        if (!c.whoami.is_null()) f.deliver("whoami", c.whoami);
        EXPECT_EQ(f.text("account_name"), c.shown) << c.name;
        EXPECT_EQ(f.calls.append_log, c.journal) << c.name;
    }
}

TEST(MainView, UnknownKindsAreDropped) {
    Fixture f;
    f.view->q().post("no_such_kind", {1, 2, 3});
    f.view->q().post("whoami", "carol");
    f.view->drain_queue();
    EXPECT_TRUE(f.view->q().empty());
    EXPECT_EQ(f.text("account_name"), "carol") << "messages after an unknown one are still handled";
    EXPECT_EQ(f.text("status_headline"), "Ready");
    EXPECT_EQ(f.text("storage_usage"), u("—"));
    EXPECT_TRUE(f.calls.results.empty());
    EXPECT_TRUE(f.calls.progress.empty());
}

TEST(MainView, ResultAndProgressGoToTheSide) {
    Fixture f;
    f.view->q().post("progress", {{"phase", "plan"}});
    f.view->q().post("result", {true, nullptr});
    f.view->q().post("progress", {{"phase", "done"}});
    f.view->drain_queue();
    ASSERT_EQ(f.calls.progress.size(), 2u);
    EXPECT_EQ(f.calls.progress[0]["phase"], "plan");
    EXPECT_EQ(f.calls.progress[1]["phase"], "done");
    ASSERT_EQ(f.calls.results.size(), 1u);
    EXPECT_EQ(f.calls.results[0], json({true, nullptr}));
}

TEST(MainView, PauseAndResume) {
    Fixture f;
    auto* pause = f.find<QPushButton>("pause_button");
    const struct {
        const char* name;
        const char* button;
        const char* headline;
        const char* sub;
        bool paused;
        std::vector<bool> schedule_next;
    } steps[] = {
        {"paused", "Resume", "Paused", "Syncing is paused", true, {}},
        {"resumed", "Pause", "Ready", "Resuming…", false, {true}},
        {"paused again", "Resume", "Paused", "Syncing is paused", true, {true}},
    };
    for (const auto& s : steps) {
        pause->click();
        EXPECT_EQ(pause->text(), s.button) << s.name;
        EXPECT_EQ(f.text("status_headline"), u(s.headline)) << s.name;
        EXPECT_EQ(f.text("status_sub"), u(s.sub)) << s.name;
        EXPECT_EQ(f.view->paused(), s.paused) << s.name;
        EXPECT_EQ(f.calls.schedule_next, s.schedule_next) << s.name;
    }
    auto* badge = f.find<Badge>("status_badge");
    EXPECT_EQ(badge->glyph(), u("‖"));
    EXPECT_EQ(badge->circle(), QColor(C_MUT));
}

TEST(MainView, ButtonsReachTheirActions) {
    int settings = 0;
    Fixture f(std::nullopt, json::object(), [&](MainOptions& o) { o.on_settings = [&](Main&) { ++settings; }; });
    f.find<QPushButton>("sync_now_button")->click();
    EXPECT_EQ(f.calls.sync_now, 1);
    f.find<QPushButton>("open_folder_button")->click();
    EXPECT_EQ(f.opened, std::vector<std::string>{f.dir.path().string()});
    f.find<QPushButton>("settings_button")->click();
    EXPECT_EQ(settings, 1);
    // Features this build does not give stay disabled.
    for (const char* name : {"folders_button", "free_space_button", "fod_button"}) {
        EXPECT_FALSE(f.find<QPushButton>(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(f.find<QPushButton>("settings_button")->isEnabled());
    Fixture bare;
    EXPECT_FALSE(bare.find<QPushButton>("settings_button")->isEnabled());
}

TEST(MainView, OperatorAndUpdateMessagesReachTheirSeams) {
    std::vector<std::string> seen;
    Fixture f(std::nullopt, json::object(), [&](MainOptions& o) {
        o.on_screencap = [&](Main&) { seen.push_back("screencap"); };
        o.on_remote_update = [&](Main&) { seen.push_back("remote_update"); };
        o.on_update_check_phase = [&](Main&, const json& p) { seen.push_back("phase " + p.dump()); };
        o.on_update_check_done = [&](Main&, const json& p) { seen.push_back("done " + p.dump()); };
    });
    f.view->q().post("screencap");
    f.view->q().post("remote_update");
    f.view->q().post("update_check_phase", {"download", "3.18.0"});
    f.view->q().post("update_check_done", nullptr);
    f.view->drain_queue();
    EXPECT_EQ(seen, (std::vector<std::string>{"screencap", "remote_update", "phase [\"download\",\"3.18.0\"]",
                                              "done null"}));
    Fixture bare;  // without seams the messages are dropped quietly
    bare.deliver("screencap", nullptr);
    EXPECT_TRUE(bare.view->q().empty());
}

TEST(MainView, StatusCardShowsEachState) {
    const struct {
        StatusCard card;
        const char* glyph;
        const char* circle;
        const char* sub_colour;
    } cases[] = {
        {{"ok", "Up to date", "Last synced 09:05"}, "✓", C_INDIGO, C_MUT},
        {{"syncing", "Syncing…", "Another sync in progress"}, "⟳", C_WARN, C_MUT},
        {{"error", "Sync problem", "Will retry · 09:05"}, "!", C_DANGER, C_MUT},
        {{"blocked", "Sign-in expired", "Sign out and back in to reconnect this computer."}, "⛔", C_DANGER, C_DANGER},
    };
    Fixture f;
    for (const auto& c : cases) {
        f.view->update_status(c.card);
        EXPECT_EQ(f.text("status_headline").toStdString(), c.card.headline) << c.card.state;
        EXPECT_EQ(f.text("status_sub").toStdString(), c.card.sub) << c.card.state;
        EXPECT_EQ(f.colour("status_sub"), QColor(c.sub_colour)) << c.card.state;
        EXPECT_EQ(f.find<Badge>("status_badge")->glyph(), u(c.glyph)) << c.card.state;
        EXPECT_EQ(f.find<Badge>("status_badge")->circle(), QColor(c.circle)) << c.card.state;
    }
}

TEST(MainView, UpdateBannerShowsAndHidesWithItsButtons) {
    Fixture f;
    int installs = 0, laters = 0;
    UpdateBanner& banner = f.view->update_banner();
    banner.set_hooks([&] { ++installs; }, [&] { ++laters; });
    banner.show_banner("Version 3.18.0 is ready", true);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.message(), "Version 3.18.0 is ready");
    EXPECT_FALSE(banner.later_button()->isHidden());
    EXPECT_EQ(banner.install_button()->text(), "Install and reload app");
    banner.install_button()->click();
    banner.later_button()->click();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(laters, 1);
    banner.show_banner("Required update", false);
    EXPECT_TRUE(banner.later_button()->isHidden());
    banner.hide_banner();
    EXPECT_TRUE(banner.isHidden());
}

TEST(BadgeImage, OneSmoothCirclePerColourAndSize) {
    gui_test_app();
    const QPixmap a = badge_circle(QColor("#123456"));
    const std::size_t kept = badge_circle_cache_size();
    const QPixmap again = badge_circle(QColor("#123456"));
    EXPECT_EQ(a.cacheKey(), again.cacheKey()) << "the same colour reuses its image";
    EXPECT_EQ(badge_circle_cache_size(), kept);
    badge_circle(QColor("#123456"), 30);
    EXPECT_EQ(badge_circle_cache_size(), kept + 1);
    EXPECT_EQ(a.size(), QSize(58, 58));
    const QImage img = a.toImage();
    EXPECT_EQ(img.pixelColor(29, 29), QColor("#123456"));
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "corners stay transparent";
    // The edge is blended, not stepped: some pixels are partly covered.
    bool partial = false;
    for (int x = 0; x < 58 && !partial; ++x) {
        for (int y = 0; y < 58 && !partial; ++y) {
            const int alpha = img.pixelColor(x, y).alpha();
            partial = alpha > 0 && alpha < 255;
        }
    }
    EXPECT_TRUE(partial);
}

// A server that refuses connections: the first check turns the server light
// red, and the failed storage refresh leaves the meter as it was.
TEST(MainView, ServerUnreachableAtStartThenFollowedToTheFoldersNewAddress) {
    gui_test_app();
    int port = 0;
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        ::close(fd);  // nothing listens there now
    }
    TestDir dir;
    dir.write(".lumvale/config.json",
              json{{"server", "http://127.0.0.1:" + std::to_string(port)}, {"token", "t0ken"}}.dump());
    auto capture = std::make_shared<Capture>();
    lumvale::log.add_handler(capture);

    RecordingSide::Calls calls;
    MainOptions o;
    o.make_side = [&calls](SyncActivityHost&, const Store&, QWidget* parent) {
        return std::make_unique<RecordingSide>(calls, parent);
    };
    o.conf = json{{"root", dir.path().string()}};
    o.conf_path = dir.path() / "app.json";
    o.probe = [](double) { return true; };  // the internet itself is there
    o.intervals = MainIntervals{}.scaled(0.01);
    auto view = std::make_unique<Main>(nullptr, std::nullopt, std::move(o));
    EXPECT_EQ(calls.start, 1) << "the side's timers are armed";

    auto label = [&](const char* name) { return view->findChild<QLabel*>(name)->text(); };
    ASSERT_TRUE(process_until([&] { return label("server_label") == "Server unreachable"; }));
    EXPECT_EQ(label("internet_label"), "Internet");
    EXPECT_EQ(view->findChild<QLabel*>("server_light")->palette().color(QPalette::WindowText), QColor(C_DANGER));
    ASSERT_TRUE(process_until([&] { return capture->seen_prefix("storage meter refresh failed: "); }));
    view->drain_queue();
    EXPECT_EQ(label("storage_usage"), u("—"));
    EXPECT_EQ(label("account_name"), "");
    lumvale::log.remove_handler(capture);

    // A pass moves the folder to another address (failover): the lights
    // follow config.json without a restart.
    DevServer server;
    dir.write(".lumvale/config.json", json{{"server", server.url()}, {"token", server.user_token()}}.dump());
    EXPECT_TRUE(process_until([&] { return label("server_label") == "Server"; }));
}

// The storage refresh, the connection check and the account query run on
// background threads and reach the widgets only through the queue.
TEST(MainView, BackgroundWorkReachesTheViewThroughTheQueue) {
    auto pings = std::make_shared<std::atomic<int>>(0);
    auto probes = std::make_shared<std::atomic<int>>(0);
    Fixture f(std::nullopt, json::object(), [pings, probes](MainOptions& o) {
        o.ping = [pings](double) {
            ++*pings;
            return json{{"username", "dana"}, {"quota_gb", 1}, {"used_bytes", 1048576}, {"file_count", 2}};
        };
        o.probe = [probes](double) {
            ++*probes;
            return true;
        };
    });
    auto arrive = [&] { return process_until([&] { return !f.view->q().empty(); }); };

    f.view->start_storage_refresh();
    ASSERT_TRUE(arrive());
    f.view->drain_queue();
    EXPECT_EQ(f.text("storage_usage"), "1.0 Megabytes");
    EXPECT_EQ(f.text("storage_percent"), "<1% used");
    EXPECT_EQ(f.view->file_count(), std::optional<long long>(2));
    EXPECT_EQ(pings->load(), 1);

    // The refresh's ping just succeeded: the check neither pings nor probes.
    f.view->check_connection();
    ASSERT_TRUE(arrive());
    f.view->drain_queue();
    EXPECT_EQ(f.text("server_label"), "Server");
    EXPECT_EQ(f.text("internet_label"), "Internet");
    EXPECT_EQ(pings->load(), 1);
    EXPECT_EQ(probes->load(), 0);

    f.view->start_account_query();
    ASSERT_TRUE(arrive());
    f.view->drain_queue();
    EXPECT_EQ(f.text("account_name"), "dana");
    EXPECT_EQ(pings->load(), 2);
}

TEST(HeaderBand, LockupKeepsItsAspectAtHeight42) {
    const struct {
        int width, height, shown_width;
    } cases[] = {
        {400, 84, 200},  // half size
        {100, 42, 100},  // as it is
        {3, 200, 1},     // rounds to 0: at least 1
        {101, 84, 50},   // 50.5: halves to even
        {103, 84, 52},   // 51.5: halves to even
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lockup_width(c.width, c.height), c.shown_width) << c.width << "x" << c.height;
    }
}

TEST(HeaderBand, ShowsTheLockupWhenItExists) {
    gui_test_app();
    HeaderBand header;
    ASSERT_STREQ(header.brand_kind(), "lockup") << "the source tree's assets hold the lockup";
    auto* lockup = header.findChild<QLabel*>("brand_lockup");
    ASSERT_NE(lockup, nullptr);
    EXPECT_EQ(lockup->height(), LOCKUP_HEIGHT);
    EXPECT_EQ(header.height(), HEADER_HEIGHT);
    EXPECT_EQ(header.settings_button()->size(), QSize(98, 30));
}

// With the timers running, the queue drains on its own, the lights pulse,
// and the later features' entries fire: once, or again and again.
TEST(MainView, TimersRunTheirEntriesAndReArm) {
    int fod_mac = 0, fod_windows = 0, screencap_polls = 0, banner_refreshes = 0;
    Fixture f(json{{"username", "erin"}}, json::object(), [&](MainOptions& o) {
        o.start_timers = true;
        o.intervals = MainIntervals{}.scaled(0.002);
        o.start_fod_mac = [&](Main&) { ++fod_mac; };
        o.start_fod_windows = [&](Main&) { ++fod_windows; };
        o.poll_screencap_request = [&](Main&) { ++screencap_polls; };
        o.refresh_update_banner = [&](Main&) {
            ++banner_refreshes;
            throw std::runtime_error("a failing handler still re-arms");
        };
    });
    EXPECT_EQ(f.calls.start, 1);
    f.view->q().post("whoami", "frank");
    const double phase = f.view->pulse_phase();
    ASSERT_TRUE(process_until([&] {
        return f.text("account_name") == "frank" && screencap_polls >= 3 && banner_refreshes >= 3 &&
               f.view->pulse_phase() != phase;
    }));
    EXPECT_EQ(fod_mac, 1);
    EXPECT_EQ(fod_windows, 1);
}
