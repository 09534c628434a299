#include "diagnostics/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/test_dir.h"

using namespace lumvale;
using nlohmann::ordered_json;

TEST(SystemInfoText, EveryLineWhenEverythingIsKnown) {
    ordered_json info = {
        {"hostname", "alpha"},
        {"os", "macOS-14.4-arm64-arm-64bit"},
        {"arch", "arm64"},
        {"processor", "arm"},
        {"cpu_count", 8},
        {"os_make", "Darwin"},
        {"os_release", "23.4.0"},
        {"model", "Mac14,2"},
        {"chip", "Apple M2"},
        {"os_name", "macOS"},
        {"os_ver", "14.4"},
        {"os_build", "23E214"},
        {"ram_total", 17179869184.0},
        {"ram_available", 6442450944.0},
        {"local_ip", "192.168.1.23"},
        {"disk::sync folder", {{"free", 107374182400.0}, {"total", 494384795648.0}}},
        {"disk::home", {{"free", 1536}, {"total", 2048}}},
    };
    EXPECT_EQ(system_info_text_of(info),
              "===== SYSTEM INFO =====\n"
              "host      : alpha\n"
              "OS make   : macOS 14.4 (build 23E214)\n"
              "os detail : macOS-14.4-arm64-arm-64bit\n"
              "model/chip: Mac14,2 / Apple M2\n"
              "arch      : arm64    cpus: 8\n"
              "memory    : total 16.0 GB,  available 6.0 GB\n"
              "disk (sync folder): 100.0 GB free of 460.4 GB\n"
              "disk (home): 1.5 KB free of 2.0 KB\n"
              "local ip  : 192.168.1.23");
}

TEST(SystemInfoText, FallbacksWhenItemsAreMissing) {
    struct Case {
        const char* name;
        ordered_json info;
        std::string text;
    } cases[] = {
        {"nothing known", ordered_json::object(),
         "===== SYSTEM INFO =====\nhost      : ?\nOS make   : ? \nos detail : ?\narch      : ?    cpus: ?"},
        {"kernel names stand in", {{"os_make", "Linux"}, {"os_release", "6.1.0"}, {"os_ver", ""}},
         "===== SYSTEM INFO =====\nhost      : ?\nOS make   : Linux 6.1.0\nos detail : ?\narch      : ?    cpus: ?"},
        {"chip falls back to the processor",
         {{"model", "Mac14,2"}, {"processor", "i386"}, {"ram_total", 1024}},
         "===== SYSTEM INFO =====\nhost      : ?\nOS make   : ? \nos detail : ?\nmodel/chip: Mac14,2 / i386\n"
         "arch      : ?    cpus: ?\nmemory    : total 1.0 KB"},
        {"chip without model", {{"chip", "Apple M1"}},
         "===== SYSTEM INFO =====\nhost      : ?\nOS make   : ? \nos detail : ?\nmodel/chip:  / Apple M1\n"
         "arch      : ?    cpus: ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(system_info_text_of(c.info), c.text) << c.name;
}

TEST(SystemInfo, ThisLinuxMachineWithItsFolders) {
    TestDir home, root;
    ordered_json info = _system_info(root.path(), home.path());
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(info["hostname"], u.nodename);
    EXPECT_EQ(info["arch"], u.machine);
    EXPECT_EQ(info["os_make"], "Linux");
    EXPECT_EQ(info["os_release"], u.release);
    EXPECT_TRUE(info["os_name"].is_string());
    EXPECT_TRUE(info.contains("os_ver"));
    EXPECT_GE(info["cpu_count"].get<int>(), 1);
    EXPECT_GT(info["ram_total"].get<double>(), 0);
    EXPECT_FALSE(info.contains("model"));
    EXPECT_FALSE(info.contains("os_build"));
    for (const char* disk : {"disk::sync folder", "disk::home"}) {
        ASSERT_TRUE(info.contains(disk)) << disk;
        EXPECT_LE(info[disk]["free"].get<double>(), info[disk]["total"].get<double>());
    }
    ordered_json without = _system_info(root.path() / "deleted", "");
    EXPECT_FALSE(without.contains("disk::sync folder"));
    EXPECT_FALSE(without.contains("disk::home"));
    std::string text = system_info_text_of(info);
    EXPECT_NE(text.find(std::string("\nhost      : ") + u.nodename + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndisk (home): "), std::string::npos) << text;
}

TEST(SystemInfo, AFailingItemLeavesOnlyItselfOut) {
    auto put = [](const char* key) { return [key](ordered_json& out) { out[key] = "x"; }; };
    auto fail = [](ordered_json&) { throw std::runtime_error("no such fact"); };
    struct Case {
        std::vector<std::function<void(ordered_json&)>> items;
        std::vector<std::string> keys;
    } cases[] = {
        {{put("a"), fail, put("c")}, {"a", "c"}},
        {{fail, put("b"), put("c")}, {"b", "c"}},
        {{put("a"), put("b"), fail}, {"a", "b"}},
        {{fail, fail}, {}},
    };
    for (const auto& c : cases) {
        ordered_json info = ordered_json::object();
        _add_each_item(info, c.items);
        std::vector<std::string> keys;
        for (const auto& [key, value] : info.items()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << info.dump();
    }
}

TEST(PlatformText, DescriptionAndMachineType) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    std::string text = platform_text();
    EXPECT_EQ(text.substr(text.size() - std::string(u.machine).size() - 3), std::string(" / ") + u.machine);
    EXPECT_EQ(text.rfind("Linux-", 0), 0u) << text;
}
