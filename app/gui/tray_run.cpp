#include "app/gui/tray_run.h"

#include <QApplication>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>

#include "app/conf/build_settings.h"
#include "app/gui/diagnostics_wiring.h"
#include "app/gui/tray_icon_view.h"
#include "app/gui/tray_icons.h"
#include "app/tray_agent.h"
#include "app/tray_change_watch.h"
#include "app/tray_memory.h"
#include "app/tray_start.h"
#include "app/tray_texts.h"
#include "app/tray_update.h"
#include "app/update_hooks.h"
#include "diag/log.h"
#include "diagnostics/send_diagnostics.h"
#include "platform/detached_thread.h"

namespace lumvale {

bool tray_images_available() { return QImageReader::supportedImageFormats().contains("png"); }

int run_tray() {
    diag("tray: main() entered");
    if (!tray_images_available()) {
        std::fprintf(stdout, "%s\n", TRAY_NO_FACILITY_LINES);
        return 1;
    }
    nlohmann::json conf;
    if (auto status = tray_preflight(home_paths(), conf)) return *status;
    QApplication::setQuitOnLastWindowClosed(false);

    install_update_hooks();
    start_tray_background([](const std::string& reason) { return send_diagnostics(reason); },
                          tray_update_hooks().update_loop);

    install_diag_check_runner();
    TrayAgentOptions options;
    options.frozen = FROZEN;
    // Never deleted: the loop thread is never joined and may still use
    // them while the process exits.
    auto* agent = new TrayAgent(conf, options);
    auto* view = new TrayIconView(*agent, load_icons());
    agent->set_view(view);
    view->show_icon();
    release_free_memory();  // the full-size drawings of the icons are gone
    if (!platform::start_detached_thread([agent] { agent->loop(); })) {
        log.error("tray: no thread for the loop; the agent cannot sync");
    }
    // Local changes ask for the agent's next pass sooner. Never deleted, like
    // the agent; stopped (and its threads joined) once the event loop ends.
    auto* watch = new TrayChangeWatch(*agent);
    watch->start();
    log.info("tray: running (root=%s)", agent->root_path());
    const int status = QApplication::exec();
    watch->stop();
    agent->stop_loop();
    diag("tray: event loop ended (status=%d)", status);
    // The loop, heartbeat and report threads are never joined and may be in
    // the middle of a request: ending here, without running the
    // destructors of objects they still use, is the clean way out.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lumvale
