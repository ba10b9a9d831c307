// The grammar compiler reads a Spanish dictionary for the gender of nouns:
// without it, it stops with an error that names the file and the package.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Run {
    int status;
    std::string output;
};

Run compileSpanish(const std::string& dictionary) {
    const auto out = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "grammars-no-dictionary";
    const std::string command = "ZOV_SPANISH_DICTIONARY='" + dictionary + "' '" ZOV_BINARY_DIR "/textnorm/grammar/zov_grammar_compiler' '" +
                                out.string() + "' es 2>&1";
    Run run{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return run;
    std::array<char, 4096> buf;
    while (std::fgets(buf.data(), buf.size(), p)) run.output += buf.data();
    run.status = pclose(p);
    std::filesystem::remove_all(out);
    return run;
}

TEST(GrammarCompiler, StopsWithoutTheSpanishDictionary) {
    const auto missing = compileSpanish("/nonexistent/freedict-spa-deu.dict.dz");
    ASSERT_TRUE(WIFEXITED(missing.status));
    EXPECT_EQ(WEXITSTATUS(missing.status), 1);
    EXPECT_NE(missing.output.find("/nonexistent/freedict-spa-deu.dict.dz"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("dict-freedict-spa-deu"), std::string::npos) << missing.output;

    // A file of another kind marks no gender: an error too, not grammars
    // that agree with nothing.
    const auto other = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "not-a-dictionary.txt";
    std::ofstream(other) << "casa\nperro\n";
    const auto wrong = compileSpanish(other.string());
    std::filesystem::remove(other);
    ASSERT_TRUE(WIFEXITED(wrong.status));
    EXPECT_EQ(WEXITSTATUS(wrong.status), 1);
    EXPECT_NE(wrong.output.find("marks no noun's gender"), std::string::npos) << wrong.output;
}

}  // namespace
