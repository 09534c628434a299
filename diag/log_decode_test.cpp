/*
 * Writes logs with the real handler, with or without a public key in its configuration, and reads
 * them back through the decoder and the command line tool. The fixture gives each test its own
 * folder and RSA key; write_log makes the files, and bodies strips the timestamps, which depend on
 * the clock. Further tests cover clear lines, a different passphrase and the ways an envelope can
 * fail to open.
 */
#include "diag/log_decode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "base/json_file.h"
#include "diag/envelope_handler.h"
#include "diag/log_cipher.h"
#include "diag/testing_rsa_keys.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
namespace fs = std::filesystem;
namespace tk = lumvale::testing_keys;

namespace {

LogRecord rec(const std::string& message) {
    return LogRecord{LogLevel::Info, message, "",
                     std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
}

// Imitates a log whose line ends were converted to Windows form on the way to the operator.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Runs a command, returning its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status, not the exit code; a command that did not exit normally is
    // reported as -1.
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A 1024-bit key has room for the content key: OAEP with SHA-256 leaves 128 - 2 * 32 - 2 = 62
// bytes, and 32 are needed.
struct DecodeTest : ::testing::Test {
    TestDir dir;
    tk::Pkey key = tk::generate_rsa(1024);
    std::string pem = tk::private_pem(key.get());

    // A log file written by the handler, sealed to `key` when `sealed`.
    fs::path write_log(const std::string& name, bool sealed, const std::vector<std::string>& msgs) {
        fs::path conf = dir.path() / (name + ".json");
        // The configuration file is what makes the log sealed; without it the handler writes no
        // envelope.
        if (sealed) tk::write_app_conf(conf, key.get());
        // The handler is destroyed on return, so the tests read the file after its writer is gone.
        EnvelopeHandler handler({.path = dir.path() / name, .app_conf = conf});
        for (const auto& m : msgs) handler.emit(rec(m));
        return dir.path() / name;
    }
};

// The decoded entries with their timestamps cut off.
std::vector<std::string> bodies(const std::string& decoded) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        std::size_t end = decoded.find('\n', pos);
        // A timestamp such as "2025-03-07 14:15:02" is 19 characters, and the space after it makes
        // 20. This holds for one-line entries only, since the further lines of a trace carry no
        // timestamp.
        out.push_back(decoded.substr(pos + 20, end - pos - 20));
        pos = end + 1;
    }
    return out;
}

}  // namespace

TEST_F(DecodeTest, BothFormsRoundTripAlsoWithWindowsLineEnds) {
    const std::vector<std::string> msgs = {"sync: start", "update: found 1.2.3 ✓", std::string(3000, 'x')};
    std::vector<std::string> expected;
    for (const auto& m : msgs) expected.push_back("INFO  " + m);
    for (bool sealed : {false, true}) {
        fs::path log = write_log(sealed ? "sealed.log" : "fallback.log", sealed, msgs);
        std::string text = read_file_text(log);
        // Guards the test itself: each round must really exercise the form it names. The magic and
        // its space are 9 characters.
        ASSERT_EQ(text.substr(0, 9) == "LVDIAGv2 ", sealed);
        // The key is passed in both rounds but goes unused for the fallback log, which has no
        // envelope.
        std::string decoded = decode_log_text(text, {.private_key_pem = pem});
        EXPECT_EQ(bodies(decoded), expected) << "sealed=" << sealed;
        EXPECT_EQ(decode_log_text(crlf(text), {.private_key_pem = pem}), decoded) << "sealed=" << sealed;
    }
}

TEST_F(DecodeTest, ClearLinesStayAndOtherPassphrasesWork) {
    const std::string other = "another passphrase of 36 characters!";
    // The empty line in the middle is dropped by the decoder, so the expected text has two lines,
    // not three.
    std::string text = "2025-03-07 14:15:02 INFO  written in clear\n\n$1$" +
                       _line_token(log_key_from_passphrase(other), "sealed with the other one") + "\n";
    EXPECT_EQ(decode_log_text(text, {.passphrase = other}),
              "2025-03-07 14:15:02 INFO  written in clear\nsealed with the other one\n");
    // The build's passphrase derives another key, and without a tag the token still opens, to
    // different bytes. Hence a comparison and not an expected exception.
    EXPECT_NE(decode_log_text(text, {}), decode_log_text(text, {.passphrase = other}));
}

TEST_F(DecodeTest, AnEnvelopeNeedsTheRightPrivateKey) {
    std::string text = read_file_text(write_log("sealed.log", true, {"secret"}));
    // The cases fail at successive stages: before any parsing, while reading the PEM, and while
    // decrypting the envelope.
    struct Case {
        const char* name;
        std::string pem;
    } cases[] = {{"no key", ""},
                 {"not PEM", "hello"},
                 {"another key", tk::private_pem(tk::generate_rsa(1024).get())}};
    for (const auto& c : cases) {
        EXPECT_THROW(decode_log_text(text, {.private_key_pem = c.pem}), LogDecodeError) << c.name;
    }
    EXPECT_THROW(decode_log_file(dir.path() / "absent.log", {}), LogDecodeError);
}

TEST_F(DecodeTest, CommandLineToolPrintsTheEntriesOfEachFile) {
    fs::path fallback = write_log("a.log", false, {"first"});
    fs::path sealed = write_log("b.log", true, {"second"});
    fs::path pem_file = dir.write("server.pem", pem);
    const std::string tool = std::string(LUMVALE_BUILD_DIR) + "/diag/lumvale-logdecode";

    // The files are decoded in the order given, and the entries of both arrive on one standard
    // output.
    auto [status, out] = run(tool + " --key " + pem_file.string() + " " + fallback.string() + " " +
                             sealed.string());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bodies(out), (std::vector<std::string>{"INFO  first", "INFO  second"}));

    // The fallback log needs no private key, so its entry is still printed before the sealed one
    // fails and sets status 1.
    auto [no_key_status, partial] = run(tool + " " + fallback.string() + " " + sealed.string() + " 2>/dev/null");
    EXPECT_EQ(no_key_status, 1);
    EXPECT_EQ(bodies(partial), (std::vector<std::string>{"INFO  first"}));

    EXPECT_EQ(run(tool + " 2>/dev/null").first, 2) << "no log named";
}
