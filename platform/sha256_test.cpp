/*
 * Compares digests with known values, hashing each message once whole and once in pieces, so that
 * block buffering between calls to add is covered too.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvale::platform {
namespace {

// Digests of the FIPS 180-2 examples and of a few lengths around the
// 64-byte block, each fed whole and in uneven pieces: both must agree.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    // The message with a NUL gives its length, 6, explicitly; as a plain C string it would end at
    // the first byte.
    struct Case {
        const char* name;
        std::string message;
        const char* hex;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"64 bytes", std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {"NUL and high bytes", std::string("\0\xff\x80 \xc3\xbc", 6),
         "51295713daef7da3fc6aba1c536968a4ad29b799338ec740afbeb4c023cad2c4"},
    };
    for (const auto& c : cases) {
        Sha256 whole;
        whole.add(c.message);
        EXPECT_EQ(whole.hex(), c.hex) << c.name;

        // A second object is needed because hex finishes the first one.
        Sha256 pieces;
        std::size_t at = 0;
        // Steps run 1, 4, 13, 40, 121: the 64-byte message is split into 1, 4, 13, 40 and a last
        // 6.
        for (std::size_t step = 1; at < c.message.size(); step = step * 3 + 1) {
            std::size_t n = std::min(step, c.message.size() - at);
            pieces.add(std::string_view(c.message).substr(at, n));
            at += n;
        }
        // An empty piece must leave the digest unchanged; for the empty message it is the only
        // piece.
        pieces.add("");
        EXPECT_EQ(pieces.hex(), c.hex) << c.name << " in pieces";
    }
}

}  // namespace
}  // namespace lumvale::platform
