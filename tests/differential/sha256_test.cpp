// The testkit's SHA-256 against the FIPS 180-4 examples, fed whole and in
// pieces that cross the 64-byte block at every offset.
#include <gtest/gtest.h>

#include <string>

#include "testkit/sha256.hpp"

namespace {

using nvpk::testkit::Sha256;
using nvpk::testkit::sha256Hex;

TEST(Sha256, StandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

// Lengths around the padding's edge (55, 56, 64 bytes) split at every
// point give the digest of the whole.
TEST(Sha256, PiecesGiveTheWholeDigest) {
    std::string input;
    for (int i = 0; i < 130; ++i) input += static_cast<char>('a' + i % 26);
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 130u}) {
        const std::string text = input.substr(0, length);
        const std::string whole = sha256Hex(text);
        for (std::size_t cut = 0; cut <= length; ++cut) {
            Sha256 hash;
            hash.update(std::string_view(text).substr(0, cut));
            hash.update(std::string_view(text).substr(cut));
            EXPECT_EQ(hash.finishHex(), whole) << length << " bytes cut at " << cut;
        }
    }
}

}  // namespace
