#include "platform/detached_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

using namespace lumvale::platform;

namespace {

// The process's address space now, in bytes (from /proc/self/statm).
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// In a child process: with no room left for a thread's stack, starting one
// is refused with false instead of ending the process.
TEST(DetachedThread, StartsOrSaysItCouldNotWithoutEndingTheProcess) {
    struct Case {
        const char* name;
        bool room_for_a_thread;
        int exit_code;  // 0: started and ran; 3: refused; anything else: wrong
    } cases[] = {{"room", true, 0}, {"no room", false, 3}};
    for (const auto& c : cases) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<bool> ran{false};
            if (!c.room_for_a_thread) {
                // A thread's stack takes megabytes; leave far less than that.
                rlimit limit{address_space_in_use() + (1u << 20), RLIM_INFINITY};
                limit.rlim_max = limit.rlim_cur;
                if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
            }
            bool started = start_detached_thread([&ran] { ran = true; });
            if (!started) ::_exit(3);
            for (int i = 0; i < 10000 && !ran; ++i) ::usleep(1000);
            ::_exit(ran ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.name;
    }
}
