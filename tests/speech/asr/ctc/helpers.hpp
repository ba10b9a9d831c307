#pragma once
// Scratch folders, child programs and the bigram fixture of the CTC tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/base/util.hpp"
#include "tests/shell_quote.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech::testing_ctc {

using Scratch = test_support::TempFolder;
using test_support::shellQuoted;

// The reference script run on `input`.
inline std::string referenceCommand(const std::string& mode, const std::filesystem::path& input) {
    return "/usr/bin/python3 " + shellQuoted(ZOV_SOURCE_DIR "/tests/speech/asr/ctc/reference.py") + " " + mode + " " +
           shellQuoted(input);
}

// Standard output of a shell command; throws when it fails.
inline std::string capture(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

// A Witten-Bell bigram model of a small corpus, written by the toolkit.
inline std::filesystem::path buildBigramModel(const Scratch& dir) {
    const auto corpus = dir.write("corpus.txt",
                                  "<s> the cat sat on the mat </s>\n"
                                  "<s> the dog sat on the log </s>\n"
                                  "<s> a cat and a dog sat </s>\n"
                                  "<s> the kat sat on a log </s>\n"
                                  "<s> on the mat the cat sat </s>\n");
    const auto arpa = dir.path() / "bigram.arpa";
    // In the folder, by bare names: the toolkit splits a path at its spaces.
    capture("cd " + shellQuoted(dir.path()) + " && /usr/lib/irstlm/bin/tlm -tr=" + corpus.filename().string() +
            " -n=2 -lm=wb -o=" + arpa.filename().string() + " 2>&1");
    if (!std::filesystem::exists(arpa)) throw std::runtime_error("the toolkit wrote no model");
    return arpa;
}

}  // namespace zov::speech::testing_ctc
