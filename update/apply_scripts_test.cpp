/*
 * Checks the script builders in two ways, depending on whether their output can be run here.
 * Quoting and escaping are tried on the real tools: bash reads back quoted words, and grep applies
 * escaped patterns. The Unix scripts are only parsed by bash, and the macOS one is also compared
 * with an ordered list of steps, as its commands are not executed. The batch files are compared as
 * whole texts, so any change to a command, its order or a line ending must be made in the expected
 * text too.
 */
#include "update/apply_scripts.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/test_dir.h"

namespace lumvale {
namespace {

// What bash makes of a quoted word: the script `printf %s <word>` run for real.
std::string bash_reads(const std::string& word) {
    // The word is joined in without further quoting, so bash parses it just as it would in a
    // script. printf %s adds no line break, which lets the output be compared with the original
    // text exactly.
    const auto r = run_process({"/bin/bash", "-c", "printf %s " + word});
    return r.out;
}

TEST(ApplyScripts, ShellQuoteIsLiteral) {
    // Each text would change if the quoting failed: "$(touch /tmp/x)" and the backquotes would run
    // a command, "~/x" would become a home path, "*?[a]" could match files, and the line break
    // would split the command. The empty text and the three quotes are the edge cases of the
    // quoting itself.
    const char* cases[] = {
        "/home/u/Lumenvale",  "/home/u/My Apps/Lumenvale", "it's",   "$(touch /tmp/x)", "`id`", "a\"b",
        "back\\slash",        "new\nline",                 "*?[a]",  "~/x",             "",     "'''",
    };
    for (const char* c : cases) {
        // The text is printed between quotes on failure so that an empty or blank one can be seen.
        EXPECT_EQ(bash_reads(shell_quote(c)), c) << "'" << c << "'";
    }
}

TEST(ApplyScripts, RegexEscapeMatchesOnlyItself) {
    // pattern_of is the plain path that gets escaped, line stands for a process's command line,
    // and match says whether the first should be found in the second. The non-matching lines are
    // ones the unescaped path would match: a+b as a pattern accepts "aab", and [x] accepts "x".
    struct Case {
        const char* pattern_of;
        const char* line;
        bool match;
    } cases[] = {
        {"/opt/lv.1/Lumenvale", "/opt/lv.1/Lumenvale --tray", true},
        {"/opt/lv.1/Lumenvale", "/opt/lvX1/Lumenvale --tray", false},
        {"/opt/a+b/Lumenvale", "/opt/a+b/Lumenvale", true},
        {"/opt/a+b/Lumenvale", "/opt/aab/Lumenvale", false},
        {"/opt/[x]/Lumenvale", "/opt/[x]/Lumenvale", true},
        {"/opt/[x]/Lumenvale", "/opt/x/Lumenvale", false},
        {"/opt/(a|b)$/Lumenvale", "/opt/(a|b)$/Lumenvale", true},
    };
    for (const auto& c : cases) {
        // A pipeline's status is that of its last command, so r.status is grep's: 0 for a match, 1
        // for none. grep -E reads the extended syntax the escaping is written for. The pattern is
        // not anchored, so a path followed by " --tray" still matches.
        const auto r = run_process({"/bin/bash", "-c",
                                    "printf '%s\\n' " + shell_quote(c.line) + " | grep -E -q " +
                                        shell_quote(regex_escape(c.pattern_of))});
        EXPECT_EQ(r.status == 0, c.match) << c.pattern_of << " on " << c.line;
    }
}

// bash -n reads a script and reports syntax errors without running its commands, so made-up
// install paths do no harm and the macOS script can be checked on a machine without launchctl or
// ditto. The paths with single quotes matter most here: one left unescaped would shift where every
// later string begins and ends.
TEST(ApplyScripts, UnixScriptsParse) {
    TestDir dir;
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"linux", linux_apply_script({"/opt/Lume nvale", "/h/.lumvale-update-stage/x y", "/h/.lumvale-update-stage",
                                      "/h/.local/state/lumenvale/logs/updater.log"})},
        {"linux, quotes in paths", linux_apply_script({"/opt/it's", "/h/a'b", "/h/s", "/h/l'og"})},
        {"mac", mac_apply_script({"/Applications/Lumenvale.app", "/Users/u/.lumvale-update-stage/Lumenvale.app",
                                  "/Users/u/.lumvale-update-stage", "/Users/u/Library/Logs/Lumenvale/updater.log",
                                  "/Users/u/Library/LaunchAgents/com.lumenvale.desktop.sync.plist"})},
    };
    for (const auto& c : cases) {
        // The case name becomes the file name, blanks and comma included. That works because the
        // path is passed to bash as one argument, not through a command line.
        const auto script = dir.write(std::string(c.name) + ".sh", c.text);
        const auto r = run_process({"/bin/bash", "-n", script.string()});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // rfind from position 0 can only match at the start, so this asks for the "#!" line to be
        // the very first text; after anything else it would be an ordinary comment.
        EXPECT_EQ(c.text.rfind("#!/bin/bash\n", 0), 0u) << c.name;
    }
}

// Some steps span several lines on purpose: they pin a whole branch, so that its message, relaunch
// and exit code cannot drift apart. Text between two steps is not checked, so a new command there
// passes unless it splits a step.
TEST(ApplyScripts, MacScriptSteps) {
    const std::string s = mac_apply_script({"/Applications/Lumenvale.app", "/Users/u/.lumvale-update-stage/Lumenvale.app",
                                            "/Users/u/.lumvale-update-stage", "/Users/u/Library/Logs/Lumenvale/updater.log",
                                            "/Users/u/Library/LaunchAgents/com.lumenvale.desktop.sync.plist"});
    // In this order: log, unload the agent, end the processes, check, move
    // aside, copy, and each ending with the agent back.
    const char* steps[] = {
        "APP='/Applications/Lumenvale.app'\n",
        "NEW='/Users/u/.lumvale-update-stage/Lumenvale.app'\n",
        "STAGE='/Users/u/.lumvale-update-stage'\n",
        "LOG='/Users/u/Library/Logs/Lumenvale/updater.log'\n",
        "AGENT='/Users/u/Library/LaunchAgents/com.lumenvale.desktop.sync.plist'\n",
        "MATCH='Lumenvale.app/Contents/MacOS/Lumenvale'\n",
        "exec >>\"$LOG\" 2>&1\n",
        "echo \"[updater] $(date) app=$APP new=$NEW\"\n",
        "  launchctl unload \"$AGENT\" || true\n",
        "for _ in $(seq 1 20); do\n",
        "  if ! pgrep -f \"$MATCH\" >/dev/null; then\n",
        "  pkill -f \"$MATCH\"\n",
        "  sleep 1\n",
        "pkill -9 -f \"$MATCH\"\nsleep 1\n",
        "    launchctl load \"$AGENT\" || true\n",
        "    nohup \"$APP/Contents/MacOS/Lumenvale\" --tray >/dev/null 2>&1 &\n",
        "if [ ! -x \"$NEW/Contents/MacOS/Lumenvale\" ]; then\n"
        "  echo \"[updater] staged app invalid; no changes made\"\n  relaunch_tray\n  exit 1\n",
        "rm -rf \"$APP.lvbak\"\n",
        "if ! mv \"$APP\" \"$APP.lvbak\"; then\n"
        "  echo \"[updater] could not move current app aside (permissions?); aborting\"\n  relaunch_tray\n  exit 1\n",
        "if ditto \"$NEW\" \"$APP\" && [ -x \"$APP/Contents/MacOS/Lumenvale\" ]; then\n"
        "  xattr -dr com.apple.quarantine \"$APP\" || true\n"
        "  echo \"[updater] applied OK; relaunching app + tray\"\n"
        "  rm -rf \"$APP.lvbak\" \"$STAGE\"\n  relaunch_tray\n  open \"$APP\"\n  exit 0\n",
        "echo \"[updater] apply failed; rolling back to previous build\"\n"
        "rm -rf \"$APP\"\nmv \"$APP.lvbak\" \"$APP\"\nrelaunch_tray\nopen \"$APP\"\nexit 1\n",
    };
    // Position just past the last step found. Each search starts here, which makes the list an
    // order check and not merely a search for the parts.
    std::size_t at = 0;
    for (const char* step : steps) {
        const auto found = s.find(step, at);
        // ASSERT rather than EXPECT: with a step missing, found is npos and the next start
        // position would mean nothing.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << s;
        at = found + std::string(step).size();
    }
    // Nothing may follow the last step, so the roll-back is what the script falls through to when
    // no earlier exit was taken.
    EXPECT_EQ(at, s.size()) << "the script ends with the roll-back";
}

// The expected texts hold the finished batch files, with CRLF line ends and doubled percent signs.
// In the swap case, note that ren gets a full path first and a bare name second. In the last case
// "100%" turns into "100%%" while "a&b" stays as it is, being inside double quotes.
TEST(ApplyScripts, WindowsScripts) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"in-place swap",
         windows_swap_script("C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe",
                             "C:\\Users\\u\\.lumvale-update-stage\\Lumenvale.exe"),
         "@echo off\r\n"
         "taskkill /F /IM Lumenvale.exe >nul 2>&1\r\n"
         "timeout /t 2 /nobreak >nul\r\n"
         "if exist \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe.lvbak\" del /f /q "
         "\"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe.lvbak\"\r\n"
         "ren \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\" \"Lumenvale.exe.lvbak\"\r\n"
         "copy /y \"C:\\Users\\u\\.lumvale-update-stage\\Lumenvale.exe\" "
         "\"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\" >nul\r\n"
         "if exist \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\" (\r\n"
         "  del /f /q \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe.lvbak\"\r\n"
         "  start \"\" \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\"\r\n"
         "  start \"\" \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\" --tray\r\n"
         ") else (\r\n"
         "  ren \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe.lvbak\" \"Lumenvale.exe\"\r\n"
         "  start \"\" \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\"\r\n"
         "  start \"\" \"C:\\Users\\u\\AppData\\Local\\Lumenvale\\Lumenvale.exe\" --tray\r\n"
         ")\r\n"},
        {"installer",
         windows_installer_script("C:\\Users\\u\\.lumvale-update-stage\\LumenvaleSetup.exe",
                                  "C:\\Program Files\\Lumenvale\\Lumenvale.exe"),
         "@echo off\r\n"
         "timeout /t 2 /nobreak >nul\r\n"
         "start \"\" /wait \"C:\\Users\\u\\.lumvale-update-stage\\LumenvaleSetup.exe\" "
         "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL\r\n"
         "start \"\" \"C:\\Program Files\\Lumenvale\\Lumenvale.exe\"\r\n"
         "start \"\" \"C:\\Program Files\\Lumenvale\\Lumenvale.exe\" --tray\r\n"},
        {"percent signs are doubled",
         windows_installer_script("C:\\100%\\LumenvaleSetup.exe", "C:\\a&b\\Lumenvale.exe"),
         "@echo off\r\n"
         "timeout /t 2 /nobreak >nul\r\n"
         "start \"\" /wait \"C:\\100%%\\LumenvaleSetup.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL\r\n"
         "start \"\" \"C:\\a&b\\Lumenvale.exe\"\r\n"
         "start \"\" \"C:\\a&b\\Lumenvale.exe\" --tray\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.want) << c.name;
    }
    // A quote inside the path would end the quoted argument early, so the builder refuses it
    // instead of writing a broken command.
    EXPECT_THROW(batch_quote("C:\\a\"b"), std::invalid_argument);
}

}  // namespace
}  // namespace lumvale
