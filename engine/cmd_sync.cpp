#include "engine/cmd_sync.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/quote.h"
#include "engine/failure_line.h"
#include "engine/linked_root.h"
#include "engine/sync_pass.h"
#include "engine/terminal_progress.h"

namespace lumvale {

namespace {

// "Up to date" never stands alone while files stay on this computer only.
void print_kept_local(const KeptLocalReport& kept, bool quiet, CliIo& io) {
    if (quiet) return;
    for (const auto& line : kept_local_lines(kept)) io.out << escape_controls(line) << std::endl;
}

// In nanoseconds the limit is 10^18, which still fits the 64-bit count behind the sleep between
// passes (about 9.2 * 10^18).
constexpr long long MAX_WATCH_SECONDS = 1'000'000'000;  // about 31 years

// --watch takes whole seconds, 0 for one pass; the text CLI11 reports after
// "--watch: " when the value is anything else.
std::string watch_value_problem(const std::string& text) {
    long long seconds = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, seconds);
    // from_chars stops at the first character that is no digit, so "5s" and "1.5" leave stop
    // before end and are refused here.
    if (text.empty() || stop != end || ec == std::errc::invalid_argument) {
        return "'" + text + "' is not a whole number of seconds";
    }
    // On overflow from_chars leaves seconds at 0, so without the ec test a 20-digit number would
    // pass as 0 and mean a single pass.
    if (ec == std::errc::result_out_of_range || seconds > MAX_WATCH_SECONDS) {
        return "'" + text + "' is more than " + std::to_string(MAX_WATCH_SECONDS) + " seconds";
    }
    if (seconds < 0) return "'" + text + "' is negative; give the seconds between passes, or 0 for one pass";
    // CLI11 takes an empty string from a validator as acceptance.
    return "";
}

// One pass with the progress line on a terminal; piped output keeps the
// plain per-action lines only.
void pass_with_progress(const Store& store, SyncOptions options) {
    if (options.quiet || !::isatty(STDOUT_FILENO)) {
        do_sync(store, options);
        return;
    }
    // Lives as long as the pass that uses its callback. If the pass throws, it is destroyed before
    // the watch's catch block prints the failure.
    TerminalProgress shown;
    options.progress = shown.callback();
    do_sync(store, options);
}

// In a watch, a server that stays away is reported once, and its return once.
class ServerWatch {
public:
    explicit ServerWatch(long long every) : every_(every) {}
    // Prints on the change from reachable to away only: fail, fail, success, success gives one "!"
    // line and one return line. A different error during the same outage is not shown.
    void failed(const std::exception& e, std::ostream& out) {
        if (!away_) {
            out << "  ! " << failure_line(e) << " — will retry every " << every_ << "s" << std::endl;
        }
        away_ = true;
    }
    void succeeded(std::ostream& out) {
        if (away_) out << "  Server reachable again." << std::endl;
        away_ = false;
    }

private:
    long long every_;
    bool away_ = false;
};

}  // namespace

SubCommand sync_command() {
    return {"sync", "sync now", [](CLI::App& cmd) {
                struct Options {
                    std::string root;
                    long long watch = 0;
                    bool quiet = false;
                };
                // Shared with the handler, which runs after this setup function has returned;
                // CLI11 writes the parsed values into the same object.
                auto o = std::make_shared<Options>();
                cmd.add_option("--root", o->root, "the sync root (default: the folder above the current one that holds .lumvale)");
                // A negative interval has no meaning: refused as a usage error.
                cmd.add_option("--watch", o->watch, "seconds between passes; 0 runs one pass")
                    ->option_text("SECONDS")
                    ->check(CLI::Validator(
                        [](std::string& text) { return watch_value_problem(text); }, "", "whole seconds"));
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
    Store store = linked_store(root_arg);
    SyncOptions options;
    options.quiet = quiet;
    if (watch <= 0) {
        KeptLocalReport kept;
        options.kept_local = &kept;
        options.program_ends_after = true;
        pass_with_progress(store, options);
        print_kept_local(kept, quiet, io);
        return 0;
    }
    // Between changes a watch stays silent: passes that find nothing to do
    // print nothing.
    options.quiet_when_idle = true;
    io.out << "Watching " << store.root().string() << " (every " << watch << "s, Ctrl-C to stop)" << std::endl;
    ServerWatch server(watch);
    KeptLocalReport kept, shown;
    options.kept_local = &kept;
    for (;;) {
        try {
            pass_with_progress(store, options);
            server.succeeded(io.out);
            // Said again only when it changes.
            if (kept != shown) print_kept_local(kept, quiet, io);
            shown = kept;
        } catch (const RequestError& e) {
            server.failed(e, io.out);
        }
        std::this_thread::sleep_for(std::chrono::seconds(watch));
    }
}

// Returns 0 with changes pending or a failed last sync as well, so a script has to read the output
// to tell these apart.
int cmd_status(const std::string& root_arg, CliIo& io) {
    Store store = linked_store(root_arg);
    SyncOptions options;
    options.dry_run = true;
    KeptLocalReport kept;
    options.kept_local = &kept;
    Plan plan = do_sync(store, options);
    if (!plan.empty()) io.out << plan.size() << " change(s) pending — run 'sync' to apply." << std::endl;
    SyncState state = store.load_state();
    // An unset last_ok means no result is on record and does not count as a problem.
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
