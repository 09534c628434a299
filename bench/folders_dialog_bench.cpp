// Figures of the "Folders on this PC" dialog on a tree of about 20,000
// folders (100 top-level folders, 10 below each, 19 below each of those),
// present on disk and named by a server manifest of one file per leaf:
//  - opening: from the "Folders" request (listing on a background thread,
//    the tree built there too) to the dialog's first paint, beside a bare
//    recursive stat walk of the same tree and a bare QTreeWidget of the same
//    top-level rows in the same run (target: under 1 s);
//  - the longest stall of the UI thread while it opens, seen by a 5 ms
//    watchdog timer;
//  - clicks: every row made visible (expand all), then a click on each
//    top-level folder (a cascade over 200 folders); the slowest one;
//  - Apply's computation of the new list.
//
// Usage: folders_dialog_bench [--top N] (release builds only)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/folder_tree.h"
#include "app/gui/appearance.h"
#include "app/gui/folders_dialog.h"
#include "app/gui/guarded_application.h"
#include "bench/bench_util.h"
#include "engine/api_manifest.h"
#include "engine/store.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;
using namespace lumvale;
using namespace lumvale::bench;

namespace {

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

// Runs the event loop until `done()` holds, noting the longest gap between
// two ticks of a 5 ms timer; false after `seconds`.
template <class F>
bool run_until(F done, int seconds, double* longest_gap_ms = nullptr) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    qint64 last = 0;
    double gap = 0;
    bool ok = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const qint64 now = t.nsecsElapsed();
        gap = std::max(gap, (now - last) / 1e6);
        last = now;
        if (done()) {
            ok = true;
            loop.quit();
        } else if (t.elapsed() > seconds * 1000) {
            loop.quit();
        }
    });
    look.start(5);
    if (done()) return true;
    loop.exec();
    if (longest_gap_ms) *longest_gap_ms = gap;
    return ok;
}

double ms_of(const std::function<void()>& fn) {
    QElapsedTimer t;
    t.start();
    fn();
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int top = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--top") == 0) top = std::atoi(argv[i + 1]);
    }
    ::setenv("QT_QPA_PLATFORM", ::getenv("QT_QPA_PLATFORM") ? ::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    GuardedApplication app(argc, argv);
    apply_light_appearance(app);

    TestDir dir;
    const fs::path root = dir.path() / "Lumenvale";
    Store store(root.string());
    fs::create_directories(root);
    store.ensure_dir();
    store.save_conf({{"server", "http://127.0.0.1:9"}, {"token", "unused"}});
    std::string manifest_text = R"({"max_rev": 1, "folders": [], "files": [)";
    int folders = 0;
    for (int a = 0; a < top; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 19; ++c) {
                const std::string rel = fmt::format("Team {:03d}/Project {:02d}/Part {:02d}", a, b, c);
                fs::create_directories(root / rel);
                if (folders) manifest_text += ",";
                manifest_text += fmt::format(R"({{"path": "{}/notes.txt", "sha256": "{}", "size": 1, "mtime": 1, )"
                                             R"("deleted": false, "rev": 1}})",
                                             rel, std::string(64, 'a'));
                ++folders;
            }
        }
    }
    manifest_text += "]}";
    const int total_folders = folders + top + top * 10;
    std::printf("tree: %d folders (%d top-level), manifest %zu bytes\n", total_folders, top, manifest_text.size());

    // Baselines of the same run.
    const double walk_ms = ms_of([&] {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_directory() ? 1 : 0;
        if (n == 0) std::printf("?\n");
    });
    double bare_tree_ms = 0;
    {
        QElapsedTimer t;
        t.start();
        QTreeWidget bare;
        bare.resize(532, 400);
        for (int a = 0; a < top; ++a) {
            auto* item = new QTreeWidgetItem;
            item->setText(0, QString("Team %1").arg(a));
            item->setCheckState(0, Qt::Checked);
            bare.addTopLevelItem(item);
        }
        FirstPaint seen(bare.viewport(), t);
        bare.show();
        run_until([&] { return seen.painted(); }, 10);
        bare_tree_ms = seen.at_ms();
    }

    // The parts on their own.
    const auto fetch = [&] { return parse_manifest(std::string_view(manifest_text)); };
    std::vector<std::string> listed;
    const double list_ms = ms_of([&] { listed = list_all_folders(root, fetch); });
    std::unique_ptr<FolderTree> built;
    const double tree_ms = ms_of([&] { built = std::make_unique<FolderTree>(listed, std::vector<std::string>{}); });

    // The whole opening, as the button does it.
    QWidget parent;
    QElapsedTimer t;
    t.start();
    FoldersDialog* dialog = nullptr;
    std::unique_ptr<FirstPaint> seen;
    open_folders_dialog(
        &parent, root.string(), {}, fetch, [](const std::string& text) { std::printf("%s\n", text.c_str()); },
        [&](FoldersDialog* d) {
            dialog = d;
            seen = std::make_unique<FirstPaint>(d->tree_widget()->viewport(), t);
        });
    double open_gap_ms = 0;
    if (!run_until([&] { return seen && seen->painted(); }, 30, &open_gap_ms)) {
        std::fprintf(stderr, "the dialog never painted\n");
        return 1;
    }
    const double open_ms = seen->at_ms();

    // Every row made, then one click per top-level folder.
    const double expand_ms = ms_of([&] { dialog->tree_widget()->expandAll(); });
    QApplication::processEvents();
    double slowest_click_ms = 0;
    for (int i : dialog->tree().top()) {
        const std::string path = dialog->tree().path(i);
        slowest_click_ms = std::max(slowest_click_ms, ms_of([&] {
                                        dialog->click(path);
                                        QApplication::processEvents();
                                    }));
    }
    std::vector<std::string> next;
    const double apply_ms = ms_of([&] { next = online_only_after_apply({}, dialog->tree()); });

    std::printf("baseline  stat walk of the tree:                 %8.1f ms\n", walk_ms);
    std::printf("baseline  bare QTreeWidget, %3d rows, painted:   %8.1f ms\n", top, bare_tree_ms);
    std::printf("list_all_folders (walk + manifest):             %8.1f ms  (%.1fx the walk)\n", list_ms,
                list_ms / walk_ms);
    std::printf("FolderTree of %zu folders:                    %8.1f ms\n", listed.size(), tree_ms);
    std::printf("open: request to first paint (target < 1000):   %8.1f ms\n", open_ms);
    std::printf("open: longest UI stall meanwhile:               %8.1f ms\n", open_gap_ms);
    std::printf("expand all (%zu rows):                        %8.1f ms\n", dialog->tree().size(), expand_ms);
    std::printf("slowest click on a top-level folder:            %8.1f ms\n", slowest_click_ms);
    std::printf("Apply's new list (%zu entries):                  %8.1f ms\n", next.size(), apply_ms);
    return 0;
}
