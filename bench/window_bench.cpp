// Figures of the desktop window on tree A (100,000 files of 1-8 KiB) against
// the reference server:
//  - start to first paint: the window with the main view of a linked
//    100,000-file root, beside a bare Qt window started the same way in the
//    same run (target: under 300 ms);
//  - idle CPU of the open window with no sync due, over 60 s (target: under
//    0.5 % of one core), beside a bare window repainted at the lights'
//    60 ms rhythm and the same view with its lights still;
//  - the longest stall of the UI thread while the window runs the first
//    sync of the 100,000 files, seen by a watchdog timer (target: under
//    50 ms).
//
// Usage: window_bench FIXTURES_DIR [--files N] [--idle-seconds S]
// Qt's platform is the one QT_QPA_PLATFORM names (offscreen when unset);
// under xvfb-run the window is drawn by a real X server.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <utility>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#include "app/conf/app_conf.h"
#include "app/gui/appearance.h"
#include "app/gui/guarded_application.h"
#include "app/gui/root_window.h"
#include "app/gui/window_views.h"
#include "bench/bench_util.h"
#include "bench/seeded_tree.h"
#include "engine/store.h"
#include "tests/support/devserver.h"
#include "tests/support/process.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

// Notes when a widget receives its first paint, on `clock`.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* w, const QElapsedTimer& clock) : clock_(clock) { w->installEventFilter(this); }
    bool painted() const { return at_ns_ >= 0; }
    double at_ms() const { return at_ns_ / 1e6; }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && at_ns_ < 0) at_ns_ = clock_.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
    qint64 at_ns_ = -1;
};

// Runs the event loop (sleeping while there is nothing to do) until
// `done()` holds, looking every 20 ms; false after `seconds`.
template <class F>
bool run_until(F done, int seconds) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    bool ok = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (t.elapsed() > seconds * 1000) {
            loop.quit();
        }
    });
    look.start(20);
    if (done()) return true;
    loop.exec();
    return ok;
}

// Runs the event loop for `seconds` with nothing of the benchmark's own
// waking it.
void idle_for(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string headline(const QWidget& view) {
    auto* label = view.findChild<QLabel*>("status_headline");
    return label ? label->text().toStdString() : "";
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from creating a window to its first paint.
template <class Make>
double start_to_paint_ms(Make make) {
    QElapsedTimer t;
    t.start();
    auto window = make();
    FirstPaint seen(window->paint_target(), t);
    window->show_it();
    if (!run_until([&] { return seen.painted(); }, 10)) throw std::runtime_error("window never painted");
    return seen.at_ms();
}

struct BareWindow {
    QWidget w;
    BareWindow() { w.resize(780, 640); }
    QWidget* paint_target() { return &w; }
    void show_it() { w.show(); }
};

struct AppWindow {
    RootWindow w;
    AppWindow() {
        w.resize(780, 640);
        show_main_view(w, std::nullopt);
    }
    QWidget* paint_target() { return w.centralWidget(); }
    void show_it() { w.show(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench FIXTURES_DIR [--files N] [--idle-seconds S]\n");
        return 2;
    }
    fs::path tree = fs::path(argv[1]) / "A";
    std::size_t files = 100000;
    int idle_seconds = 60;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files") files = std::stoul(argv[i + 1]);
        if (a == "--idle-seconds") idle_seconds = std::stoi(argv[i + 1]);
    }
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    TestDir work;
    fs::path home = work.path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    DevServer server;
    // Another computer puts the tree on the server.
    const auto names = seed_server(server.url(), server.user_token(), tree, files, work.path());

    // This computer, linked and set up, syncing every 5 minutes.
    fs::path root = home / "Lumenvale";
    fs::create_directories(root);
    std::string token = server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "bench-window");
    Store(root.string()).ensure_dir();
    Store(root.string()).save_conf({{"server", server.url()}, {"token", token}});
    save_app_conf({{"root", root.string()}, {"interval", 300}});

    GuardedApplication app(argc, argv);
    apply_light_appearance(app);

    // The first sync, run by the window's schedule, watched by a 5 ms timer.
    double stall_ms = 0, stall_cpu_ms = 0, sync_seconds = 0;
    {
        RootWindow window;
        window.resize(780, 640);
        show_main_view(window, std::nullopt);
        window.show();
        QElapsedTimer since;
        since.start();
        qint64 last = 0;
        double last_cpu = thread_cpu_ms();
        QTimer watchdog;
        watchdog.setTimerType(Qt::PreciseTimer);
        // The longest stalls: how long, how much of it the UI thread spent
        // working (the rest it waited for a core), and what the status
        // card said then.
        struct Stall {
            double ms, cpu_ms;
            std::string status;
            bool operator<(const Stall& o) const { return ms < o.ms; }
        };
        std::vector<Stall> stalls;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            qint64 now = since.elapsed();
            const double cpu = thread_cpu_ms();
            const double gap = static_cast<double>(now - last - 5);
            stall_ms = std::max(stall_ms, gap);
            if (gap >= 20) {
                stalls.push_back({gap, cpu - last_cpu, headline(*window.centralWidget())});
                stall_cpu_ms = std::max(stall_cpu_ms, cpu - last_cpu);
            }
            last = now;
            last_cpu = cpu;
        });
        watchdog.start(5);
        double t0 = now_seconds();
        if (!run_until([&] { return headline(*window.centralWidget()) == "Up to date"; }, 1800)) {
            throw std::runtime_error("the window's first sync did not end within 30 minutes");
        }
        sync_seconds = now_seconds() - t0;
        std::sort(stalls.rbegin(), stalls.rend());
        for (std::size_t i = 0; i < stalls.size() && i < 5; ++i) {
            std::printf("  stall %.0f ms (UI thread working %.0f ms of it) while the status read \"%s\"\n", stalls[i].ms,
                        stalls[i].cpu_ms, stalls[i].status.c_str());
        }
    }
    std::printf("first sync from the window: %zu files in %.1f s; longest UI stall %.0f ms (target < 50 ms); "
                "most work the UI thread did in one stall %.0f ms\n",
                names.size(), sync_seconds, stall_ms, stall_cpu_ms);

    // Start to first paint, on the now linked and synced root.
    std::vector<double> bare, full;
    for (int i = 0; i < 7; ++i) {
        bare.push_back(start_to_paint_ms([] { return std::make_unique<BareWindow>(); }));
        full.push_back(start_to_paint_ms([] { return std::make_unique<AppWindow>(); }));
        QApplication::processEvents();
    }
    std::printf("start to first paint: bare Qt window %.1f ms, main view on %zu files %.1f ms (median of 7; target < 300 ms)\n",
                median(bare), names.size(), median(full));

    // Idle: manual syncs only, nothing due; start-up work done first. The
    // baseline is a bare window whose one label is repainted every 60 ms,
    // the rhythm of the lights' pulse.
    auto idle_percent = [&](QWidget& window) {
        window.show();
        idle_for(5);
        double c0 = cpu_seconds(), t0 = now_seconds();
        idle_for(idle_seconds);
        return 100.0 * (cpu_seconds() - c0) / (now_seconds() - t0);
    };
    double bare_idle = 0, app_idle = 0, still_idle = 0;
    {
        QWidget bare;
        bare.resize(780, 640);
        auto* dot = new QLabel(QString::fromUtf8("\u25cf"), &bare);
        dot->move(18, 610);
        int tick = 0;
        QTimer pulse;
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            QPalette p = dot->palette();
            p.setColor(QPalette::WindowText, QColor(22 + (++tick % 50), 163, 74));
            dot->setPalette(p);
        });
        pulse.start(60);
        bare_idle = idle_percent(bare);
    }
    save_app_conf({{"root", root.string()}, {"interval", 0}});
    {
        RootWindow window;
        window.resize(780, 640);
        show_main_view(window, std::nullopt);
        app_idle = idle_percent(window);
    }
    {
        // Everything but the lights' pulse: what the view costs beyond it.
        MainViewSetup still;
        still.intervals = MainIntervals{};
        still.intervals->pulse_first = still.intervals->pulse_every = 3'600'000;
        RootWindow window;
        window.resize(780, 640);
        show_main_view(window, std::nullopt, still);
        still_idle = idle_percent(window);
    }
    std::printf("idle over %d s: bare window with a 60 ms repaint %.2f %%, main view %.2f %% of one core "
                "(target < 0.5 %%); main view with its lights still %.2f %%\n",
                idle_seconds, bare_idle, app_idle, still_idle);
    return 0;
}
