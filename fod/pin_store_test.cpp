/*
 * Runs PinStore against real files, with a new TestDir for each case. The first two tests check
 * what loading makes of good and bad files, and the exact bytes each set leaves on disk. The last
 * two let stores with stale copies, then separate processes, change one file, and read it back
 * through load_pins, so they judge the file itself and not a store's own map.
 */
#include "fod/pin_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/json_file.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a store that wrote nothing fails the comparison with "{}" instead of throwing here.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PinStore, LoadsWhatTheFileHolds) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        std::map<std::string, std::string> want;
    } cases[] = {
        {"missing file", std::nullopt, {}},
        {"not JSON", "{nope", {}},
        {"JSON null", "null", {}},
        {"empty object", "{}", {}},
        {"not an object", "[\"pin\"]", {}},
        {"both intents", R"({"a.txt":"pin","b/c":"online"})", {{"a.txt", "pin"}, {"b/c", "online"}}},
        {"unknown values are ignored", R"({"a":"pin","b":"keep","c":3})", {{"a", "pin"}}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path p = dir.path() / "fod-pins.json";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the store below loads it.
        if (c.file) std::ofstream(p) << *c.file;
        PinStore store(p);
        EXPECT_EQ(store.entries(), c.want) << c.name;
    }
}

TEST(PinStore, SetsUnsetsAndRefuses) {
    struct Step {
        std::string path;
        std::optional<std::string> state;
        bool refused;
        // The whole file after this step. It is compared after refused steps too, which is how a
        // refusal is shown to change nothing.
        std::string want_file;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"pin then online then nothing leaves an empty object",
         {{"a.txt", "pin", false, R"({"a.txt":"pin"})"},
          {"a.txt", "online", false, R"({"a.txt":"online"})"},
          {"a.txt", std::nullopt, false, "{}"}}},
        {"removing an absent path is fine and rewrites the file", {{"x", std::nullopt, false, "{}"}}},
        {"another value is refused and changes nothing",
         {{"a", "pin", false, R"({"a":"pin"})"}, {"b", "keep", true, R"({"a":"pin"})"},
          {"a", "", true, R"({"a":"pin"})"}}},
        {"non-ASCII paths are escaped", {{"Résumé.pdf", "pin", false, R"({"R\u00e9sum\u00e9.pdf":"pin"})"}}},
        // Written as JSON it would come back as another path ("bad\ufffd").
        {"a path that is not UTF-8 is refused and changes nothing",
         {{"a", "pin", false, R"({"a":"pin"})"}, {"bad\xff\xfe", "pin", true, R"({"a":"pin"})"},
          {"bad\xff", std::nullopt, true, R"({"a":"pin"})"}}},
    };
    for (const auto& c : cases) {
        TestDir dir;
        const fs::path p = dir.path() / "fod-pins.json";
        // One store serves all steps of a case, so each step starts from what the one before it
        // left.
        PinStore store(p);
        for (const auto& s : c.steps) {
            if (s.refused) {
                EXPECT_THROW(store.set(s.path, s.state), std::invalid_argument) << c.name << " " << s.path;
            } else {
                store.set(s.path, s.state);
                EXPECT_EQ(store.state(s.path), s.state) << c.name << " " << s.path;
                // An empty optional is unequal to any string, so after a removal both this and the
                // next line expect false.
                EXPECT_EQ(store.is_pinned(s.path), s.state == std::string("pin")) << c.name;
                EXPECT_EQ(store.is_online_only(s.path), s.state == std::string("online")) << c.name;
            }
            EXPECT_EQ(slurp(p), s.want_file) << c.name << " " << s.path;
            EXPECT_FALSE(fs::exists(p.string() + ".tmp")) << c.name;
        }
    }
}

TEST(PinStore, TwoStoresInOneProcessKeepEachOthersChanges) {
    TestDir dir;
    const fs::path p = dir.path() / "fod-pins.json";
    PinStore a(p);
    PinStore b(p);
    a.set("one", "pin");
    b.set("two", "online");  // b loaded before a wrote: its write must keep "one"
    EXPECT_EQ(load_pins(p), (std::map<std::string, std::string>{{"one", "pin"}, {"two", "online"}}));
}

// Each child sets 150 paths of its own, p0/f0 to p0/f149 and p1/f0 to p1/f149, so no write may
// replace another's entry. If one process wrote back a map read before the other's change, a key
// would be missing at the end.
TEST(PinStore, TwoProcessesWritingAtOnceLoseNothing) {
    TestDir dir;
    const fs::path p = dir.path() / "fod-pins.json";
    constexpr int PER_PROCESS = 150;
    // Both start together through a pipe, then each sets its own paths.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int who = 0; who < 2; ++who) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must not return into the test: it leaves through _exit, which skips the
        // destructor of `dir` and so keeps the folder for the parent and the other child.
        // Exceptions become exit code 2 for the same reason.
        if (pid == 0) {
            char byte;
            ::close(go[1]);
            // Blocks until the parent has forked both children. Each child takes one of the two
            // bytes; as it has closed its own write end, a parent that dies early gives end of
            // file and exit code 3, not a hang.
            if (::read(go[0], &byte, 1) != 1) ::_exit(3);
            int code = 0;
            try {
                for (int i = 0; i < PER_PROCESS; ++i) {
                    PinStore store(p);
                    store.set(fmt::format("p{}/f{}", who, i), i % 2 ? "online" : "pin");
                }
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }
    auto pins = load_pins(p);
    EXPECT_EQ(pins.size(), static_cast<std::size_t>(2 * PER_PROCESS));
    for (int who = 0; who < 2; ++who) {
        for (int i = 0; i < PER_PROCESS; ++i) {
            auto it = pins.find(fmt::format("p{}/f{}", who, i));
            ASSERT_NE(it, pins.end()) << "lost p" << who << "/f" << i;
            EXPECT_EQ(it->second, i % 2 ? "online" : "pin");
        }
    }
}

}  // namespace
}  // namespace lumvale::fod
