// SHA-256 against the examples of FIPS 180-2 and NIST's test vectors, fed whole and in pieces,
// by both compressions (the portable one and, where the processor has them, the SHA
// extensions), and against sha256sum on a random file.
#include "host/io/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/host/TempImage.h"

namespace {

std::string HexOf(const std::string& text, bool portableOnly) {
    Sha256 hash(portableOnly);
    hash.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return Sha256::Hex(hash.Finish());
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

class Sha256Test : public ::testing::TestWithParam<bool> {};

TEST_P(Sha256Test, GivesTheStandardsDigests) {
    const struct {
        const char* name;
        std::string message;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOf(c.message, GetParam()), c.digest) << c.name;
}

// Pieces of every size from 1 to 130 bytes (within a block, a block, across two), over a
// message whose length ends inside a block: the digest of the whole each time.
TEST_P(Sha256Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const std::vector<uint8_t> message = RandomBytes(1000, 1);
    Sha256 whole(GetParam());
    whole.Update(message.data(), message.size());
    const Sha256::Digest expected = whole.Finish();
    for (size_t piece = 1; piece <= 130; ++piece) {
        Sha256 hash(GetParam());
        for (size_t at = 0; at < message.size(); at += piece)
            hash.Update(message.data() + at, std::min(piece, message.size() - at));
        EXPECT_EQ(Sha256::Hex(hash.Finish()), Sha256::Hex(expected)) << "pieces of " << piece;
    }
}

// Every length around the padding's edges (55, 56 and 64 bytes in a block), the two
// compressions against each other; and Finish starts over.
TEST_P(Sha256Test, EveryLengthAcrossTheBlockEdgesAndFinishStartsOver) {
    const std::vector<uint8_t> message = RandomBytes(200, 2);
    Sha256 hash(GetParam());
    for (size_t length = 0; length <= message.size(); ++length) {
        Sha256 portable(true);
        portable.Update(message.data(), length);
        hash.Update(message.data(), length);
        EXPECT_EQ(Sha256::Hex(hash.Finish()), Sha256::Hex(portable.Finish())) << length;
    }
}

TEST_P(Sha256Test, AgreesWithSha256sumOnARandomFile) {
    TempFolder folder;
    const std::vector<uint8_t> bytes = RandomBytes(3u << 20 | 77, 3);
    const std::string path = folder.Write("random.bin", bytes);
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_TRUE(read);
    Sha256 hash(GetParam());
    // In the writer's chunk size, as extract feeds it.
    for (size_t at = 0; at < bytes.size(); at += 256u << 10)
        hash.Update(bytes.data() + at, std::min<size_t>(256u << 10, bytes.size() - at));
    EXPECT_EQ(Sha256::Hex(hash.Finish()) + "  " + path + "\n", line);
}

// The portable compression everywhere; the SHA extensions where this processor has them.
std::vector<bool> Compressions() {
    if (Sha256::Accelerated())
        return {true, false};
    return {true};
}

INSTANTIATE_TEST_SUITE_P(Compressions, Sha256Test, ::testing::ValuesIn(Compressions()),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Portable" : "ShaExtensions");
                         });

}  // namespace
