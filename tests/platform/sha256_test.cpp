// SHA-256 as the record names a package by it: the library's digests of the standard's test
// vectors, whole and fed in pieces that straddle its 64-byte blocks.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(Sha256Test, KnownDigestsInOnePieceAndInMany) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256 whole;
        whole.Update(c.input.data(), c.input.size());
        EXPECT_EQ(whole.HexDigest(), c.digest) << c.input.size() << " bytes";
        Sha256 pieces;  // pieces that straddle the 64-byte blocks
        for (size_t at = 0; at < c.input.size(); at += 37)
            pieces.Update(c.input.data() + at, std::min<size_t>(37, c.input.size() - at));
        EXPECT_EQ(pieces.HexDigest(), c.digest) << c.input.size() << " bytes in pieces";
    }
}

}  // namespace
