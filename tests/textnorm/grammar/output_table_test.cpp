// The spoken form of several hundred written texts per language, kept in one
// file per language (tests/textnorm/grammar/outputs/<code>.tsv: the text, a
// tab, what the grammars say for it; lines starting "# " name the class below
// them).
// Any change of a reading fails here until the file changes with it, so a
// change's diff shows every reading it moves. ZOV_UPDATE_OUTPUT_TABLE=1
// rewrites the files with the readings of the build under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "textnorm/grammar/grammar_normalizer.hpp"

namespace zov::textnorm {
namespace {

const std::filesystem::path kTables = std::filesystem::path(ZOV_SOURCE_DIR) / "tests/textnorm/grammar/outputs";

TEST(GrammarOutputTable, EveryReadingAsRecorded) {
    const bool update = std::getenv("ZOV_UPDATE_OUTPUT_TABLE") && std::string(std::getenv("ZOV_UPDATE_OUTPUT_TABLE")) == "1";
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        const auto path = kTables / (std::string(lang) + ".tsv");
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "no table " << path;
        std::ostringstream rewritten;
        int rows = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.rfind("# ", 0) == 0) {
                rewritten << line << '\n';
                continue;
            }
            const auto tab = line.find('\t');
            const std::string written = line.substr(0, tab);
            const std::string recorded = tab == std::string::npos ? std::string() : line.substr(tab + 1);
            const std::string spoken = grammarNormalize(written, lang).value_or("<none>");
            // A reading must fit on its row to be recorded.
            ASSERT_EQ(spoken.find_first_of("\t\n"), std::string::npos) << lang << ": " << written;
            if (!update) {
                EXPECT_EQ(spoken, recorded) << lang << ".tsv: " << written;
            }
            rewritten << written << '\t' << spoken << '\n';
            ++rows;
        }
        EXPECT_GT(rows, 0) << "empty table " << path;
        if (update) {
            in.close();
            std::ofstream(path, std::ios::binary | std::ios::trunc) << rewritten.str();
        }
    }
}

}  // namespace
}  // namespace zov::textnorm
