/*
 * Runs ReadAhead over real descriptors, with its thread, without one, on a failing read and when
 * abandoned early. The tests that read to the end share one helper, which drains the reader and
 * then asks once more, so each of them also checks that the final answer repeats.
 */
#include "engine/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/no_new_threads.h"
#include "tests/support/test_dir.h"

namespace lumvale {
namespace {

// Everything the reader hands out, joined, and how the last call ended.
struct ReadBack {
    std::string bytes;
    ssize_t end = 0;
    int blocks = 0;
};

// The reader is destroyed, and its thread joined, before this returns, so the caller may close fd
// right afterwards.
ReadBack read_all(int fd, std::size_t block) {
    ReadBack out;
    ReadAhead reader(fd, block);
    const unsigned char* data = nullptr;
    ssize_t n = 0;
    while ((n = reader.next(&data)) > 0) {
        // The bytes are copied out at once because the following next() may let the buffer be
        // refilled.
        out.bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        ++out.blocks;
    }
    out.end = n;
    // Once ended, it stays ended.
    EXPECT_EQ(reader.next(&data), n);
    return out;
}

TEST(ReadAhead, HandsOutTheWholeFileInOrder) {
    TestDir dir;
    constexpr std::size_t BLOCK = 4096;
    // The sizes sit around the block border. A file of exactly BLOCK bytes gives one full block
    // and then a read of 0, which ends the loop uncounted.
    struct Case {
        std::size_t size;
        int blocks;
    } cases[] = {{0, 0}, {1, 1}, {BLOCK - 1, 1}, {BLOCK, 1}, {BLOCK + 1, 2}, {BLOCK * 7, 7}, {BLOCK * 7 + 100, 8}};
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        // With i * 7 alone the content would repeat every 256 bytes, making all 4096-byte blocks
        // equal and a swapped order invisible; i / 251 makes neighbouring blocks differ.
        for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        dir.write("f", content);
        int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ReadBack got = read_all(fd, BLOCK);
        ::close(fd);
        EXPECT_EQ(got.end, 0) << c.size;
        EXPECT_EQ(got.blocks, c.blocks) << c.size;
        EXPECT_TRUE(got.bytes == content) << c.size;
    }
}

TEST(ReadAhead, WithoutAThreadTheCallerReadsEveryBlock) {
    TestDir dir;
    constexpr std::size_t BLOCK = 4096;
    std::string content(BLOCK * 3 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    dir.write("f", content);
    EXPECT_TRUE(run_without_new_threads(dir.path(), [&] {
        int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ReadBack got = read_all(fd, BLOCK);
        ::close(fd);
        // Three full blocks and one of 17 bytes make 4.
        return got.end == 0 && got.blocks == 4 && got.bytes == content;
    }));
}

TEST(ReadAhead, AReadFailureIsReportedWithItsErrno) {
    TestDir dir;
    // A directory can be opened for reading, but read() on it fails with EISDIR.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReadBack got = read_all(fd, 4096);
    ::close(fd);
    EXPECT_EQ(got.end, -EISDIR);
    EXPECT_EQ(got.bytes, "");
}

TEST(ReadAhead, StoppingEarlyEndsTheReader) {
    TestDir dir;
    dir.write("f", std::string(4096 * 50, 'x'));
    int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends the reader before fd is closed, since its thread may still be using
        // the descriptor.
        ReadAhead reader(fd, 4096);
        const unsigned char* data = nullptr;
        EXPECT_EQ(reader.next(&data), 4096);
        EXPECT_EQ(data[0], 'x');
    }  // the destructor must not wait for the rest of the file
    ::close(fd);
}

}  // namespace
}  // namespace lumvale
