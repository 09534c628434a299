/*
 * Checks the limiter, the meter, the throttled file and the lookup of caps against worked figures.
 * Timing tests run on a FakeClock, where sleeping moves the time forward at once, so waits can be
 * compared as numbers. Where two threads must really overlap, a GateClock holds one inside its
 * sleep until the test releases it. File tests use real files in a TestDir, and settings tests
 * change the environment through EnvGuard, which puts it back when it goes out of scope.
 */
#include "engine/bandwidth.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::json;

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const char* name, std::optional<std::string> value) {
        // Only the first set() of a name saves the old value, so setting it twice still restores
        // what was there before the test.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // An empty optional removes the variable, which is not the same as setting it to "".
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

// ---- RateLimiter ------------------------------------------------------------

TEST(RateLimiter, ZeroOrNegativeRateNeverWaits) {
    // The constructor turns -5 into 0, so both rates take the same early return in consume().
    for (double rate : {0.0, -5.0}) {
        FakeClock clock;
        RateLimiter limiter(rate, clock);
        limiter.consume(100 * MiB);
        limiter.consume(100 * MiB);
        EXPECT_EQ(clock.slept(), 0.0) << "rate " << rate;
    }
}

TEST(RateLimiter, FirstSecondPassesAtOnceThenTheNextWaitsOneSecond) {
    FakeClock clock;
    RateLimiter limiter(100 * KiB, clock);
    limiter.consume(100 * KiB);
    EXPECT_EQ(clock.slept(), 0.0);
    // The first call emptied the bucket and no time has passed, so 100 KiB are owed at 100 KiB/s.
    limiter.consume(100 * KiB);
    EXPECT_NEAR(clock.slept(), 1.0, 1e-9);
}

TEST(RateLimiter, OneCallWaitsAtMostFiveSecondsAndTheDebtCarriesOver) {
    FakeClock clock;
    RateLimiter limiter(100 * KiB, clock);
    limiter.consume(MiB);  // owes 924 KiB = 9.24 s
    EXPECT_NEAR(clock.slept(), 5.0, 1e-9);
    // 5 s refilled 500 KiB; 424 KiB of debt are left for the next caller.
    limiter.consume(1);
    // The remaining debt plus this one byte comes to about 4.24 s, which is under the cap of one
    // call and so is slept in full.
    EXPECT_NEAR(clock.slept() - 5.0, (424.0 * KiB + 1) / (100 * KiB), 1e-9);
}

TEST(RateLimiter, ConcurrentConsumersQueueBehindEachOthersDebt) {
    FakeClock clock;
    RateLimiter limiter(MiB, clock);
    std::vector<double> waits;
    // reserve() does not sleep and the clock stands still, so the balance goes 0, -1, -2, -3 MiB.
    // These divide exactly, which is why the waits can be compared without a tolerance.
    for (int i = 0; i < 4; ++i) waits.push_back(limiter.reserve(MiB));
    EXPECT_EQ(waits, (std::vector<double>{0, 1, 2, 3}));
}

TEST(RateLimiter, IdleTimeSavesUpAtMostOneSecond) {
    FakeClock clock;
    RateLimiter limiter(100 * KiB, clock);
    limiter.consume(100 * KiB);
    // A minute would refill 6000 KiB if nothing held it back. The bucket stops at 100 KiB, so the
    // first reserve() below empties it and the second owes a full second.
    clock.advance(60);
    EXPECT_EQ(limiter.reserve(100 * KiB), 0.0);
    EXPECT_NEAR(limiter.reserve(100 * KiB), 1.0, 1e-9);
}

namespace {

// A clock whose sleep() blocks until the test opens the gate, so a test can
// look at the limiter while another thread is inside its wait.
class GateClock : public Clock {
public:
    double now() const override { return base_.now(); }
    double monotonic() const override { return base_.monotonic(); }
    // Ignores the duration and does not advance base_, so monotonic() reads the same before and
    // after the wait.
    void sleep(double) override {
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_ = true;
        changed_.notify_all();
        // Waiting on the flag rather than the bare notification means an open() that came earlier
        // still lets the sleeper through.
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_until_sleeping() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The limit turns a sleep that never starts into a failed assertion instead of an endless
        // wait.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set, so later sleeps pass straight through.
        open_ = true;
        changed_.notify_all();
    }

private:
    FakeClock base_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sleeping_ = false;
    bool open_ = false;
};

}  // namespace

TEST(RateLimiter, SleepsOutsideItsLock) {
    GateClock clock;
    RateLimiter limiter(MiB, clock);
    // 2 MiB on a full 1 MiB bucket leaves 1 MiB of debt, which sends this thread into sleep().
    auto sleeper = std::async(std::launch::async, [&] { limiter.consume(2 * MiB); });
    ASSERT_TRUE(clock.wait_until_sleeping());
    // The other thread is asleep inside consume(); this one still gets in and
    // sees its debt (1 MiB) ahead of its own megabyte.
    auto other = std::async(std::launch::async, [&] { return limiter.reserve(MiB); });
    // If consume() kept the mutex while asleep, reserve() would block on it and this wait would
    // time out.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The clock has not moved, so nothing was refilled: 1 MiB of old debt and 1 MiB of new make 2
    // s.
    EXPECT_NEAR(other.get(), 2.0, 1e-9);
    clock.open();
    sleeper.get();
}

// ---- RateMeter --------------------------------------------------------------

TEST(RateMeter, DividesByTheFullWindowAndForgetsOldSamples) {
    FakeClock clock;
    RateMeter meter(3.0, clock);
    EXPECT_EQ(meter.rate(), 0.0);
    meter.add(100 * KiB);
    clock.advance(0.4);
    meter.add(200 * KiB);
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(meter.rate(), 100.0 * KiB);  // 300 KiB / 3 s
    // Now is 3.9 and the cutoff 0.9, so the samples from 0 and 0.4 both drop out.
    clock.advance(3.0);
    EXPECT_EQ(meter.rate(), 0.0);
}

TEST(RateMeter, KeepsOnlyTheSamplesInsideTheWindow) {
    FakeClock clock;
    RateMeter meter(3.0, clock);
    meter.add(300);
    clock.advance(2.0);
    meter.add(600);
    // (300 + 600) bytes over 3 s; the divisor is the full window although only 2 s have passed.
    EXPECT_DOUBLE_EQ(meter.rate(), 300.0);
    clock.advance(1.5);  // the first sample is now 3.5 s old
    // Only the 600 bytes are left, over the same 3 s.
    EXPECT_DOUBLE_EQ(meter.rate(), 200.0);
}

TEST(RateMeter, ZeroWindowReadsZero) {
    FakeClock clock;
    RateMeter meter(0.0, clock);
    // This sample is as old as the cutoff and so is not dropped; the 0 below comes from the check
    // ahead of the division in rate().
    meter.add(1000);
    EXPECT_EQ(meter.rate(), 0.0);
}

// ---- ThrottledFile ----------------------------------------------------------

TEST(ThrottledFile, ReadsThroughLimiterThenMeter) {
    TestDir dir;
    std::string content(300 * KiB, 'x');
    auto path = dir.write("a.bin", content);
    FakeClock clock;
    RateMeter meter(3.0, clock);
    RateLimiter limiter(100 * KiB, clock);
    // Blocks of 64 KiB are smaller than the 100 KiB bucket, so the first passes without waiting
    // and the second is the first to run into debt.
    ThrottledFile body(path, &meter, &limiter, 64 * KiB);
    EXPECT_EQ(body.size(), 300 * KiB);

    std::string got;
    std::vector<std::size_t> blocks;
    body.for_each_block([&](std::string_view b) {
        blocks.push_back(b.size());
        // The view points into a string that lives for one round of the loop, so the bytes have to
        // be copied out.
        got.append(b);
    });
    EXPECT_EQ(got, content);
    // Four full blocks make 256 KiB, and the last carries the remaining 44.
    EXPECT_EQ(blocks, (std::vector<std::size_t>{64 * KiB, 64 * KiB, 64 * KiB, 64 * KiB, 44 * KiB}));
    // 300 KiB at 100 KiB/s with 100 KiB up front: 2 s of waiting in all.
    EXPECT_NEAR(clock.slept(), 2.0, 1e-9);
    // Every byte was counted; the window started when the waiting did.
    EXPECT_GT(meter.rate(), 0.0);
    EXPECT_EQ(body.read(10), "");
}

TEST(ThrottledFile, SeekTellAndReadWithoutLimiterOrMeter) {
    TestDir dir;
    auto path = dir.write("a.txt", "0123456789");
    ThrottledFile body(path);
    EXPECT_EQ(body.read(4), "0123");
    EXPECT_EQ(body.tell(), 4);
    body.seek(8);
    // Asks for a whole chunk but only two bytes are left, so the string is cut down to them.
    EXPECT_EQ(body.read(-1), "89");
    body.seek(0);
    char buf[3];
    // read() into a buffer adds no terminating zero, so three bytes fit exactly.
    EXPECT_EQ(body.read(buf, 3), 3u);
    body.close();
    body.close();  // twice is harmless
    EXPECT_THROW(body.read(1), IoError);
}

// A file saved while it is read must not pass for one version: the read
// that reaches the end fails instead of handing out the last bytes.
TEST(ThrottledFile, FileChangedWhileReadFailsAtTheEnd) {
    struct Case {
        const char* name;
        std::string saved;  // the new content written in place after the first read
    };
    for (const Case& c : {Case{"same size", "ABCDEFGHIJ"}, Case{"grown", "ABCDEFGHIJKLMNOP"}, Case{"shrunk", "ABC"}}) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        auto path = dir.write("a.txt", "0123456789");
        // Puts the file's time well into the past, so that the rewrite below is sure to change it.
        // In the same-size case the time is the only thing that gives the change away.
        timespec old_times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        ThrottledFile body(path);
        EXPECT_EQ(body.read(4), "0123");
        dir.write("a.txt", c.saved);  // rewritten in place: same file, new time
        // From position 4, the same-size and grown files are read up to or past the 10 bytes noted
        // at opening, which triggers the check. The shrunk file has nothing left at 4, so the read
        // returns 0 and triggers it that way.
        EXPECT_THROW(body.read(-1), IoError);
    }
    // Unchanged, the same reads go through to the end.
    TestDir dir;
    auto path = dir.write("a.txt", "0123456789");
    ThrottledFile body(path);
    EXPECT_EQ(body.read(4), "0123");
    EXPECT_EQ(body.read(-1), "456789");
    EXPECT_EQ(body.read(-1), "");
}

TEST(ThrottledFile, MissingFileOrFolderIsAnIoError) {
    TestDir dir;
    // Fails in open() itself, while the folder below opens and is then refused by its type.
    EXPECT_THROW(ThrottledFile(dir.path() / "missing"), IoError);
    EXPECT_THROW(ThrottledFile(dir.path()), IoError);
}

// ---- Caps from settings -----------------------------------------------------

TEST(ConfKbps, ReadsWholeNumbersAndNothingForTheRest) {
    struct Case {
        const char* conf;
        // Empty differs from 0: it sends _dir_limit_bps() on to the combined key, where 0 would
        // settle the matter.
        std::optional<std::int64_t> expected;
    } cases[] = {
        {R"({"k": 512})", 512},     {R"({"k": 0})", 0},         {R"({"k": -5})", 0},
        {R"({"k": 512.9})", 512},   {R"({"k": ""})", 0},        {R"({"k": null})", 0},
        {R"({"k": "256"})", 256},   {R"({"k": " 64 "})", 64},   {R"({"k": "fast"})", std::nullopt},
        {R"({"k": [1]})", std::nullopt}, {R"({"k": {}})", std::nullopt},
        {R"({"other": 5})", std::nullopt}, {R"(null)", std::nullopt}, {R"([1, 2])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_conf_kbps(json::parse(c.conf), "k"), c.expected) << c.conf;
    }
}

TEST(DirLimitBps, PrecedenceOfVariablesAndKeys) {
    using S = std::optional<std::string>;
    struct Case {
        // {} leaves a variable unset, while "" sets it to an empty text that parse_whole()
        // refuses.
        S up_env, down_env, all_env;
        const char* conf;
        // Expected caps in bytes per second, so 512 in the settings becomes 524288.
        std::int64_t up, down;
    } cases[] = {
        {{}, {}, {}, "{}", 0, 0},
        {{}, {}, {}, "null", 0, 0},
        // A per-direction key of 0 lifts the older combined limit.
        {{}, {}, {}, R"({"bw_up_limit_kbps": 0, "bw_limit_kbps": 512})", 0, 524288},
        {{}, {}, {}, R"({"bw_up_limit_kbps": 100, "bw_down_limit_kbps": 200})", 102400, 204800},
        {{}, {}, {}, R"({"bw_up_limit_kbps": "x", "bw_limit_kbps": 8})", 8192, 8192},
        // A variable that is not a whole number is passed over.
        {"fast", {}, "256", "{}", 262144, 262144},
        {"fast", {}, {}, R"({"bw_up_limit_kbps": 3})", 3072, 0},
        {"", {}, {}, R"({"bw_up_limit_kbps": 3})", 3072, 0},
        // Variables beat keys; the direction's variable beats the combined one.
        {"10", {}, "20", R"({"bw_up_limit_kbps": 30, "bw_down_limit_kbps": 40})", 10240, 20480},
        {{}, "0", "20", R"({"bw_down_limit_kbps": 40})", 20480, 0},
        {" 7 ", {}, {}, "{}", 7168, 0},
        // A negative variable decides: unlimited.
        {"-5", {}, "20", "{}", 0, 20480},
    };
    for (const auto& c : cases) {
        // One guard per case, so its destructor undoes the variables before the next case starts.
        EnvGuard env;
        env.set(UP_LIMIT_ENV, c.up_env);
        env.set(DOWN_LIMIT_ENV, c.down_env);
        // All three variables are set or removed in each case, so values from the surrounding
        // environment cannot affect the result.
        env.set(LIMIT_ENV, c.all_env);
        json conf = json::parse(c.conf);
        std::string label = std::string("up=") + c.up_env.value_or("-") + " down=" +
                            c.down_env.value_or("-") + " all=" + c.all_env.value_or("-") + " " + c.conf;
        EXPECT_EQ(upload_limit_bps(conf), c.up) << label;
        EXPECT_EQ(download_limit_bps(conf), c.down) << label;
    }
}

TEST(AppConf, ReadAnewOnEveryCallAndNullWhenUnusable) {
    TestDir home;
    EnvGuard env;
    // Points app_conf_path() at the test folder, so the settings file of whoever runs the test is
    // not read.
    env.set("HOME", home.path().string());
    // The variables outrank the file, so they have to be gone for its values to show.
    env.set(UP_LIMIT_ENV, std::nullopt);
    env.set(DOWN_LIMIT_ENV, std::nullopt);
    env.set(LIMIT_ENV, std::nullopt);
    EXPECT_EQ(app_conf_path(), home.path() / ".lumvale-app.json");

    // The folder is still empty, so this is the missing-file case.
    EXPECT_TRUE(read_app_conf().is_null());
    EXPECT_EQ(upload_limit_bps(), 0);

    home.write(".lumvale-app.json", R"({"bw_up_limit_kbps": 2, "bw_limit_kbps": 1})");
    EXPECT_EQ(upload_limit_bps(), 2048);
    // There is no download key, so the combined one applies: 1 KiB/s.
    EXPECT_EQ(download_limit_bps(), 1024);

    home.write(".lumvale-app.json", R"({"bw_up_limit_kbps": 5})");
    EXPECT_EQ(upload_limit_bps(), 5120);

    // Broken syntax, valid JSON that is not an object, and an empty file all have to end as null
    // and therefore as no limit.
    for (const char* bad : {"{not json", "[1,2]", ""}) {
        home.write(".lumvale-app.json", bad);
        EXPECT_TRUE(read_app_conf().is_null()) << bad;
        EXPECT_EQ(upload_limit_bps(), 0) << bad;
    }
}
