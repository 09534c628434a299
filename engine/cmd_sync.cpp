#include "engine/cmd_sync.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/errors.h"
#include "base/quote.h"
#include "engine/store.h"
#include "engine/sync_pass.h"

namespace lumvale {

namespace {

// "Up to date" never stands alone while files stay on this computer only.
void print_kept_local(const KeptLocalReport& kept, bool quiet, CliIo& io) {
    if (quiet) return;
    for (const auto& line : kept_local_lines(kept)) io.out << escape_controls(line) << std::endl;
}

}  // namespace

SubCommand sync_command() {
    return {"sync", "sync now", [](CLI::App& cmd) {
                struct Options {
                    std::string root;
                    long long watch = 0;
                    bool quiet = false;
                };
                auto o = std::make_shared<Options>();
                cmd.add_option("--root", o->root, "the sync root (default: the folder above the current one that holds .lumvale)");
                // A negative interval has no meaning: refused as a usage error.
                cmd.add_option("--watch", o->watch, "seconds between passes; 0 runs one pass")
                    ->option_text("SECONDS")
                    ->check(CLI::NonNegativeNumber);
                cmd.add_flag("--quiet", o->quiet, "no console output from the pass");
                return SubCommand::Handler([o](CliIo& io) { return cmd_sync(o->root, o->watch, o->quiet, io); });
            }};
}

SubCommand status_command() {
    return {"status", "show pending changes without applying", [](CLI::App& cmd) {
                auto root = std::make_shared<std::string>();
                cmd.add_option("--root", *root, "the sync root (default: the folder above the current one that holds .lumvale)");
                return SubCommand::Handler([root](CliIo& io) { return cmd_status(*root, io); });
            }};
}

int cmd_sync(const std::string& root_arg, long long watch, bool quiet, CliIo& io) {
    Store store(find_root(root_arg).string());
    SyncOptions options;
    options.quiet = quiet;
    if (watch <= 0) {
        KeptLocalReport kept;
        options.kept_local = &kept;
        do_sync(store, options);
        print_kept_local(kept, quiet, io);
        return 0;
    }
    io.out << "Watching " << store.root().string() << " (every " << watch << "s, Ctrl-C to stop)" << std::endl;
    for (;;) {
        try {
            do_sync(store, options);
        } catch (const RequestError& e) {
            io.out << "  ! server unreachable, will retry: " << escape_controls(e.what()) << std::endl;
        }
        std::this_thread::sleep_for(std::chrono::seconds(watch));
    }
}

int cmd_status(const std::string& root_arg, CliIo& io) {
    Store store(find_root(root_arg).string());
    SyncOptions options;
    options.dry_run = true;
    KeptLocalReport kept;
    options.kept_local = &kept;
    Plan plan = do_sync(store, options);
    if (!plan.empty()) io.out << plan.size() << " change(s) pending — run 'sync' to apply." << std::endl;
    SyncState state = store.load_state();
    if (state.last_ok.has_value() && !*state.last_ok) {
        std::string err = state.last_err.value_or("");
        io.out << (err.empty() ? "The last sync did not leave this folder fully in sync." : escape_controls(err)) << std::endl;
    } else if (plan.empty()) {
        io.out << "Folder is up to date." << std::endl;
    }
    print_kept_local(kept, false, io);
    return 0;
}

}  // namespace lumvale
