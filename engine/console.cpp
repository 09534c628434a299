#include "engine/console.h"

#include <cstdio>
#include <mutex>

#include "base/quote.h"

namespace lumvale {

namespace {

std::mutex g_mutex;
std::string g_status;  // the status line on screen, "" when none

void write_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Overwrites the status line on screen with `text` (blanks cover the rest);
// the cursor ends at the line's start when `text` is empty, after it otherwise.
void redraw_status(const std::string& text) {
    if (g_status.empty() && text.empty()) return;
    std::string shown = "\r" + text;
    if (g_status.size() > text.size()) {
        shown += std::string(g_status.size() - text.size(), ' ');
        shown += "\r" + text;
    }
    write_out(shown);
}

}  // namespace

void say(bool quiet, const std::string& line) {
    if (quiet) return;
    // Lines carry names and texts from the server: one line stays one line.
    const std::string shown = escape_controls(line);
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string status = g_status;
    redraw_status("");
    g_status.clear();
    write_out(shown + "\n");
    if (!status.empty()) {
        write_out(status);
        g_status = status;
    }
    std::fflush(stdout);
}

void set_status_line(const std::string& line) {
    const std::string shown = escape_controls(line);
    std::lock_guard<std::mutex> lock(g_mutex);
    redraw_status(shown);
    g_status = shown;
    std::fflush(stdout);
}

}  // namespace lumvale
