#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(JSONNesting, CountsBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"", 1, true},
        {"[[1]]", 2, true},
        {"[[1]]", 1, false},
        {R"({"a":{"b":[]}})", 3, true},
        {R"({"a":{"b":[]}})", 2, false},
        {R"(["[[[[", "\"[[[[", "\\"])", 1, true},  // brackets and escaped quotes inside strings
        {R"(["\\", [[]]])", 2, false},             // an escaped backslash ends before the quote
        {"]]]]][[", 2, true},                        // closing brackets never go below zero
        {std::string(50000, '[') + std::string(50000, ']'), 64, false},
        {std::string(64, '{'), 64, true},
    };
    for (const auto& c : cases) EXPECT_EQ(zov::jsonNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(JSONNumbers, BeyondDoubleRangeBecomeNull) {
    EXPECT_EQ(zov::nullOverflowingNumbers(R"({"id":1e400,"n":[-1E+999,2.5e-400,12,-0.5e3],"s":"1e400"})"),
              R"({"id":null,"n":[null,2.5e-400,12,-0.5e3],"s":"1e400"})");
    EXPECT_EQ(zov::nullOverflowingNumbers("[1e308, 1e309]"), "[1e308, null]");
    EXPECT_EQ(zov::nullOverflowingNumbers(R"(["\"", 9e999])"), R"(["\"", null])");
}

TEST(InputFiles, RefusesNulsAndWhatIsNotARegularFile) {
    const fs::path root = fs::temp_directory_path() / ("zov-input-" + zov::uuidString());
    fs::create_directories(root);
    zov::atomicWriteFile(root / "a.wav", "RIFF");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    const std::string withNul = (root / "a.wav").string() + std::string(1, '\0') + "x";
    EXPECT_EQ(zov::inputFileProblem(withNul), "file path holds a NUL character");
    EXPECT_EQ(zov::inputFileProblem(root.string()), "not a regular file: " + root.string());
    EXPECT_EQ(zov::inputFileProblem((root / "pipe").string()), "not a regular file: " + (root / "pipe").string());
    EXPECT_EQ(zov::inputFileProblem("/dev/zero"), "not a regular file: /dev/zero");
    // Usable, or left to the reader's own errors.
    EXPECT_FALSE(zov::inputFileProblem((root / "a.wav").string()));
    EXPECT_FALSE(zov::inputFileProblem((root / "missing.wav").string()));
    EXPECT_FALSE(zov::inputFileProblem(""));
    fs::remove_all(root);
}

}  // namespace
