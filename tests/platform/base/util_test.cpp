#include "platform/base/util.hpp"
#include "platform/base/error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

TEST(FloatText, ShortestDecimalOrExponentForm) {
    struct Case { double v; const char* text; };
    for (auto c : {Case{1.0, "1.0"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"}, Case{100.0, "100.0"},
                   Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"}, Case{1e16, "1e+16"},
                   Case{123.456, "123.456"}, Case{0.0, "0.0"}, Case{1.5e-7, "1.5e-07"}}) {
        EXPECT_EQ(zov::floatText(c.v), c.text) << c.v;
    }
    EXPECT_EQ(zov::floatText(0.1f), "0.1");
    EXPECT_EQ(zov::floatText(3.0f), "3.0");
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        auto enc = zov::base64Encode(s);
        auto dec = zov::base64Decode(enc);
        ASSERT_TRUE(dec) << enc;
        EXPECT_EQ(*dec, s);
    }
    EXPECT_EQ(zov::base64Encode("abc"), "YWJj");
    EXPECT_FALSE(zov::base64Decode("YW=j"));
    EXPECT_FALSE(zov::base64Decode("abc"));
    EXPECT_FALSE(zov::base64Decode("a*cd"));
}

TEST(SafeJoin, RejectsEscapes) {
    EXPECT_TRUE(zov::safeJoin("/r", "a/b.bin"));
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b"}) {
        EXPECT_FALSE(zov::safeJoin("/r", bad)) << bad;
    }
}

TEST(ParseNumbers, WholeStringOnly) {
    EXPECT_EQ(zov::parseInt("42"), 42);
    EXPECT_EQ(zov::parseInt("-3"), -3);
    EXPECT_FALSE(zov::parseInt("4x"));
    EXPECT_FALSE(zov::parseInt("99999999999999999999"));
    EXPECT_EQ(zov::parseDouble("0.5"), 0.5);
    EXPECT_FALSE(zov::parseDouble(" 1"));
}

TEST(AtomicWrite, ReplacesWholeFile) {
    auto dir = std::filesystem::temp_directory_path() / ("zov-aw-" + zov::uuidString());
    auto p = dir / "sub" / "f.txt";
    zov::atomicWriteFile(p, "first");
    zov::atomicWriteFile(p, "second");
    EXPECT_EQ(zov::readFile(p), "second");
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(p.parent_path())) ++files;
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

TEST(Cancellation, RecognisedWhenNested) {
    try {
        try {
            throw zov::Cancelled();
        } catch (...) {
            std::throw_with_nested(zov::Error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_TRUE(zov::isCancellation(e));
    }
    EXPECT_FALSE(zov::isCancellation(zov::Error("x")));
}

TEST(Misc, UuidAndDigests) {
    auto u = zov::uuidString();
    EXPECT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(zov::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(zov::byteCountText(999), "999 bytes");
    EXPECT_EQ(zov::byteCountText(1500), "1.5 KB");
}

}  // namespace
