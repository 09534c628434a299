/*
 * Builds the replacement scripts as strings, without touching a file or process itself. The bash
 * builders assign the quoted paths to shell variables first and append a fixed body that refers to
 * them by name, while the batch builders splice quoted paths straight into the commands. The three
 * scripts that swap a build share one shape: end the running processes, rename the old build to a
 * ".lvbak" name, copy the new one in, then drop the backup or rename it back.
 */
#include "update/apply_scripts.h"

#include <stdexcept>

#include <fmt/format.h>

namespace lumvale {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single-quoted bash string cannot contain a single quote, so this closes the
            // string, adds an escaped quote and opens a new string: it's becomes 'it'\''s'. Empty
            // text still gives '', which is a word of its own.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string regex_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash is in the set too, so one already in the path is matched literally.
        // "/opt/lv.1" becomes "/opt/lv\.1", which no longer matches "/opt/lvX1".
        if (std::string_view("\\.[]{}()*+?^$|").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string batch_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\n' || c == '\r') throw std::invalid_argument("path cannot be written in a batch file");
        // In a batch file cmd expands %name% even between double quotes; "%%" is read back as one
        // percent sign, so C:\100% is written "C:\100%%". An ampersand needs no such care inside
        // the quotes.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string mac_apply_script(const MacScriptPaths& p) {
    std::string s = "#!/bin/bash\n";
    s += "APP=" + shell_quote(p.app) + "\n";
    s += "NEW=" + shell_quote(p.new_app) + "\n";
    s += "STAGE=" + shell_quote(p.stage) + "\n";
    s += "LOG=" + shell_quote(p.log) + "\n";
    s += "AGENT=" + shell_quote(p.launch_agent) + "\n";
    // The agent is unloaded before the kill loop, which asks up to 20 times, a second apart,
    // before the forced kill. An old ".lvbak" must go before the move, since mv onto an existing
    // folder would put the bundle inside it. Exits before the move leave the installed app as it
    // was; later failures remove the partial copy and rename the backup back.
    s += R"SH(MATCH='Lumenvale.app/Contents/MacOS/Lumenvale'
exec >>"$LOG" 2>&1
echo "[updater] $(date) app=$APP new=$NEW"
# launchd would restart the agent from the old build while it is replaced.
if [ -f "$AGENT" ]; then
  launchctl unload "$AGENT" || true
fi
for _ in $(seq 1 20); do
  if ! pgrep -f "$MATCH" >/dev/null; then
    break
  fi
  pkill -f "$MATCH"
  sleep 1
done
pkill -9 -f "$MATCH"
sleep 1
relaunch_tray() {
  if [ -f "$AGENT" ]; then
    launchctl load "$AGENT" || true
  else
    nohup "$APP/Contents/MacOS/Lumenvale" --tray >/dev/null 2>&1 &
  fi
}
if [ ! -x "$NEW/Contents/MacOS/Lumenvale" ]; then
  echo "[updater] staged app invalid; no changes made"
  relaunch_tray
  exit 1
fi
rm -rf "$APP.lvbak"
if ! mv "$APP" "$APP.lvbak"; then
  echo "[updater] could not move current app aside (permissions?); aborting"
  relaunch_tray
  exit 1
fi
if ditto "$NEW" "$APP" && [ -x "$APP/Contents/MacOS/Lumenvale" ]; then
  xattr -dr com.apple.quarantine "$APP" || true
  echo "[updater] applied OK; relaunching app + tray"
  rm -rf "$APP.lvbak" "$STAGE"
  relaunch_tray
  open "$APP"
  exit 0
fi
echo "[updater] apply failed; rolling back to previous build"
rm -rf "$APP"
mv "$APP.lvbak" "$APP"
relaunch_tray
open "$APP"
exit 1
)SH";
    return s;
}

std::string linux_apply_script(const LinuxScriptPaths& p) {
    // Used only for the process pattern; the script derives its own EXE from INSTALL. The pattern
    // is escaped for the regular expression first and quoted for bash second, because bash removes
    // its layer first.
    const std::string exe = p.install + "/Lumenvale";
    std::string s = "#!/bin/bash\n";
    s += "INSTALL=" + shell_quote(p.install) + "\n";
    s += "NEW=" + shell_quote(p.new_dir) + "\n";
    s += "STAGE=" + shell_quote(p.stage) + "\n";
    s += "LOG=" + shell_quote(p.log) + "\n";
    // pgrep reads a regular expression: the path's own dots and brackets
    // must match only themselves.
    s += "MATCH=" + shell_quote(regex_escape(exe)) + "\n";
    // cp -a makes INSTALL a copy of NEW only because the move has just freed that name; with the
    // folder still there, the copy would land inside it. EXE is tested again after the copy
    // because links are copied as links, and a relative one that worked in the stage may lead
    // nowhere from the new place.
    s += R"SH(EXE="$INSTALL/Lumenvale"
exec >>"$LOG" 2>&1
echo "[updater] $(date) install=$INSTALL new=$NEW"
for _ in $(seq 1 20); do
  if ! pgrep -f "$MATCH" >/dev/null; then
    break
  fi
  pkill -TERM -f "$MATCH"
  sleep 1
done
pkill -KILL -f "$MATCH"
sleep 1
start_current() {
  if [ -x "$EXE" ]; then
    nohup "$EXE" >/dev/null 2>&1 &
  fi
}
if [ ! -x "$NEW/Lumenvale" ]; then
  echo "[updater] staged dir invalid; no changes made"
  start_current
  exit 1
fi
rm -rf "$INSTALL.lvbak"
if ! mv "$INSTALL" "$INSTALL.lvbak"; then
  echo "[updater] could not move current install aside; aborting"
  start_current
  exit 1
fi
if cp -a "$NEW" "$INSTALL" && [ -x "$EXE" ]; then
  chmod +x "$EXE"
  echo "[updater] applied OK; relaunching"
  rm -rf "$INSTALL.lvbak" "$STAGE"
  nohup "$EXE" >/dev/null 2>&1 &
  nohup "$EXE" --tray >/dev/null 2>&1 &
  exit 0
fi
echo "[updater] apply failed; rolling back"
rm -rf "$INSTALL"
mv "$INSTALL.lvbak" "$INSTALL"
# The window starts the tray agent itself.
nohup "$EXE" >/dev/null 2>&1 &
exit 1
)SH";
    return s;
}

namespace {

// ren takes a bare file name as its second argument, so the folder is cut off after the last slash
// of either kind; a path without one is returned whole.
std::string windows_file_name(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string windows_swap_script(const std::string& exe, const std::string& new_exe) {
    const std::string e = batch_quote(exe);
    // The suffix is added before quoting so that it falls inside the closing quote.
    const std::string bak = batch_quote(exe + ".lvbak");
    const std::string n = batch_quote(new_exe);
    const std::string name = batch_quote(windows_file_name(exe));
    const std::string bak_name = batch_quote(windows_file_name(exe) + ".lvbak");
    std::string s = "@echo off\r\n";
    s += "taskkill /F /IM Lumenvale.exe >nul 2>&1\r\n";
    s += "timeout /t 2 /nobreak >nul\r\n";
    s += "if exist " + bak + " del /f /q " + bak + "\r\n";
    // The old executable is renamed before the copy so that it can be put back. Whether a file
    // stands at the original path after the copy picks the branch: delete the backup, or rename it
    // back.
    s += "ren " + e + " " + bak_name + "\r\n";
    s += "copy /y " + n + " " + e + " >nul\r\n";
    s += "if exist " + e + " (\r\n";
    s += "  del /f /q " + bak + "\r\n";
    // start takes its first quoted argument as a window title, so the empty title keeps the quoted
    // path from being read as one.
    s += "  start \"\" " + e + "\r\n";
    s += "  start \"\" " + e + " --tray\r\n";
    s += ") else (\r\n";
    s += "  ren " + bak + " " + name + "\r\n";
    s += "  start \"\" " + e + "\r\n";
    s += "  start \"\" " + e + " --tray\r\n";
    s += ")\r\n";
    return s;
}

std::string windows_installer_script(const std::string& installer, const std::string& exe) {
    const std::string e = batch_quote(exe);
    std::string s = "@echo off\r\n";
    s += "timeout /t 2 /nobreak >nul\r\n";
    // /wait holds the batch file until the installer has ended, so the program is started after
    // the installation rather than during it.
    s += "start \"\" /wait " + batch_quote(installer) + " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL\r\n";
    s += "start \"\" " + e + "\r\n";
    s += "start \"\" " + e + " --tray\r\n";
    return s;
}

}  // namespace lumvale
