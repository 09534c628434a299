/*
 * Checks the Linux facts against the running machine, with uname as the independent source, and
 * the os-release parser against fixed text. Figures that vary between machines are tested only by
 * their bounds.
 */
#include "platform/system_facts.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "platform/handles.h"
#include "tests/support/test_dir.h"

using namespace lumvale;
using namespace lumvale::platform;

TEST(OsRelease, KeysAndUnquotedValues) {
    // In the VERSION line the file itself holds \" inside the quotes, which unquoting turns into a
    // plain quote.
    std::string text =
        "# comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME='Debian GNU/Linux'\n"
        "VERSION_ID=12\n"
        "VERSION=\"12 \\\"bookworm\\\"\"\n"
        "=novalue\n"
        "lower=ignored\n"
        "no equals sign\n"
        "EMPTY=\n";
    // A line without a key, one with a lowercase key and one without "=" are dropped, while EMPTY
    // stays with an empty value.
    std::map<std::string, std::string> expected = {
        {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME", "Debian GNU/Linux"},
        {"VERSION_ID", "12"},
        {"VERSION", "12 \"bookworm\""},
        {"EMPTY", ""},
    };
    EXPECT_EQ(parse_os_release(text), expected);
}

TEST(SystemFacts, DescribeThisLinuxMachine) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(host_name(), u.nodename);
    EXPECT_EQ(machine_type(), u.machine);
    // rfind from position 0 tests for a prefix, so a C library suffix may follow.
    EXPECT_EQ(os_description().rfind(std::string("Linux-") + u.release + "-" + u.machine, 0), 0u)
        << os_description();
    EXPECT_GE(cpu_count(), 1u);
    OsIdentity id = os_identity();
    EXPECT_EQ(id.make, "Linux");
    EXPECT_EQ(id.release, u.release);
    EXPECT_FALSE(id.name.empty());
    EXPECT_EQ(id.build, "");
    EXPECT_EQ(id.model, "");
}

TEST(SystemFacts, MemoryFromTheKernelStatistics) {
    MemoryFigures m = memory_figures();
    ASSERT_TRUE(m.total.has_value());
    ASSERT_TRUE(m.available.has_value());
    EXPECT_GT(*m.total, 0u);
    EXPECT_LE(*m.available, *m.total);
}

TEST(SystemFacts, DiskUsageOnlyForAnExistingPath) {
    TestDir dir;
    auto usage = disk_usage(dir.path());
    ASSERT_TRUE(usage.has_value());
    EXPECT_GT(usage->total, 0u);
    EXPECT_LE(usage->free, usage->total);
    EXPECT_FALSE(disk_usage(dir.path() / "missing").has_value());
    EXPECT_FALSE(disk_usage("").has_value());
}

TEST(SystemFacts, LocalAddressOfTheRouteTowardsAProbe) {
    // The route to the loopback address starts at that same address, so this needs no network.
    EXPECT_EQ(local_ipv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(local_ipv4("not an address"), std::nullopt);
}

TEST(Handles, NothingToReportOutsideWindows) {
    EXPECT_EQ(process_handle_count(), std::nullopt);
    EXPECT_EQ(stream_limit(), std::nullopt);
    EXPECT_EQ(raise_stream_limit(2048), std::nullopt);
}
