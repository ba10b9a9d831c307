#include "computer/core/dictation_log.hpp"

#include "platform/text/text.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using zov::computer::DictationLog;

namespace {
// The log's location is fixed on first use: point HOME at a fresh folder first.
const std::filesystem::path home = zov::test_support::processHome("zov-dictlog");

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}
}  // namespace

TEST(DictationLog, FieldsAreFlattenedAndShortened) {
    const std::string a200(200, 'a'), b200(200, 'b');
    EXPECT_EQ(DictationLog::formatFields("t", {}), "t");
    EXPECT_EQ(DictationLog::formatFields("t", {{"k", "one\ntwo"}, {"e", ""}}), "t\n    k: one\u23CE two\n    e: ");
    EXPECT_EQ(DictationLog::formatFields("t", {{"k", a200 + b200}}), "t\n    k: " + a200 + b200);
    EXPECT_EQ(DictationLog::formatFields("t", {{"k", a200 + "x" + b200}}),
              "t\n    k: " + a200 + "  \u2026[1 more]\u2026  " + b200);
    // Counted in user-perceived characters: 401 accented letters shorten the same way.
    std::string e;
    for (int i = 0; i < 401; ++i) e += "e\u0301";
    auto out = DictationLog::formatFields("t", {{"k", e}});
    EXPECT_NE(out.find("[1 more]"), std::string::npos);
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += "e\u0301";
    EXPECT_EQ(out, "t\n    k: " + e200 + "  \u2026[1 more]\u2026  " + e200);
}

TEST(DictationLog, LinesLandInCallOrderAndRotateOnlyAboveTheLimit) {
    const auto file = DictationLog::fileURL();
    EXPECT_EQ(file, home / "Library/Logs/Zov/dictation.log");
    EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));

    DictationLog::write("first\nsecond");
    DictationLog::write("with fields", {{"text", "a\nb"}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) DictationLog::write("t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    DictationLog::flush();
    auto got = lines(readAll(file));
    ASSERT_EQ(got.size(), 4u + 200u);
    EXPECT_EQ(got[0].size(), 12u + 2 + 5);
    EXPECT_EQ(got[0][2], ':');
    EXPECT_EQ(got[0][8], '.');
    EXPECT_EQ(got[0].substr(12), "  first");
    EXPECT_EQ(got[1], "second");
    EXPECT_EQ(got[3], "    text: a\u23CE b");
    int next[4] = {0, 0, 0, 0};
    for (std::size_t i = 4; i < got.size(); ++i) {
        int t = got[i][15] - '0';
        EXPECT_EQ(got[i].substr(17), std::to_string(next[t]++));
    }

    // Exactly at the limit: appended to. Above it: moved aside first.
    std::filesystem::resize_file(file, DictationLog::kRotateAbove);
    {
        std::ofstream(std::filesystem::path(file).concat(".1")) << "old copy";
    }
    DictationLog::write("at the limit");
    DictationLog::flush();
    EXPECT_GT(std::filesystem::file_size(file), DictationLog::kRotateAbove);
    const auto size = std::filesystem::file_size(file);
    DictationLog::write("fresh");
    DictationLog::flush();
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(file).concat(".1")), size);
    got = lines(readAll(file));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(12), "  fresh");
}

TEST(DictationLog, AnExistingLogIsAppendedToAndNeverReplaced) {
    const auto file = DictationLog::fileURL();
    {
        std::ofstream(file, std::ios::trunc) << "kept\n";
    }
    DictationLog::write("appended");
    DictationLog::write(std::string("bad \xFF utf8"));  // dropped
    DictationLog::flush();
    auto got = lines(readAll(file));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "kept");
    // A log that cannot be opened (here: a folder in its place) stays as it is.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    std::ofstream(file / "inside") << "x";
    DictationLog::write("lost");
    DictationLog::flush();
    EXPECT_TRUE(std::filesystem::exists(file / "inside"));
    std::filesystem::remove_all(file);
}
