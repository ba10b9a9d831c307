#pragma once
// Small compiled Japanese dictionaries made by the tests with the dictionary
// compiler of the mecab-utils package, and a runner for the reference
// analyser.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::test {

inline const char* kMecabDictIndex = "/usr/lib/mecab/mecab-dict-index";

// Output of a shell command line (standard error dropped).
inline std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// Categories numbered as the dictionaries in use number them: 3 symbols,
// 6 hiragana, 7 katakana. Columns: name, invoke, group, length.
inline const char* kTinyCharDef = R"(DEFAULT 0 0 0
SPACE 0 1 0
KANJI 0 0 2
SYMBOL 1 1 0
NUMERIC 1 1 0
ALPHA 1 1 0
HIRAGANA 0 1 2
KATAKANA 1 1 2

0x0020 SPACE
0x3000 SPACE
0x0021..0x002F SYMBOL
0x3001..0x3003 SYMBOL
0x300C..0x300D SYMBOL
0x0030..0x0039 NUMERIC
0x0041..0x005A ALPHA
0x0061..0x007A ALPHA
0x3041..0x309F HIRAGANA
0x30A1..0x30FA KATAKANA
0x30FC KATAKANA
0x4E00..0x9FFF KANJI
)";

inline const char* kTinyUnkDef = R"(DEFAULT,0,0,1000,記号,*,*
SPACE,0,0,1000,記号,*,*
KANJI,1,1,500,名詞,*,*
SYMBOL,0,0,1000,記号,*,*
NUMERIC,1,1,1000,名詞,*,*
ALPHA,1,1,1000,名詞,*,*
HIRAGANA,1,1,3000,名詞,*,*
KATAKANA,1,1,2000,名詞,*,*
)";

// Compiles the CSV lines ("surface,left,right,cost,POS,pron,kana") into
// `out` with a 2 x 2 matrix (or the given matrix.def text); false when the
// compiler fails. `out` also gets a dicrc so the reference analyser can read it.
inline bool compileTinyDictionary(const ScratchFolder& scratch, const std::filesystem::path& out, const std::string& csv,
                                  const std::string& matrixDef = "2 2\n0 0 0\n0 1 0\n1 0 0\n1 1 0\n",
                                  const std::string& unkDef = kTinyUnkDef) {
    const auto src = scratch.path() / ("src-" + out.filename().string());
    std::filesystem::create_directories(src);
    std::filesystem::create_directories(out);
    scratch.write(src.filename().string() + "/char.def", kTinyCharDef);
    scratch.write(src.filename().string() + "/unk.def", unkDef);
    scratch.write(src.filename().string() + "/matrix.def", matrixDef);
    scratch.write(src.filename().string() + "/words.csv", csv);
    const std::string dicrc = "cost-factor = 800\nbos-feature = BOS/EOS,*,*\n";
    scratch.write(src.filename().string() + "/dicrc", dicrc);
    std::ofstream(out / "dicrc") << dicrc;
    const std::string command = std::string(kMecabDictIndex) + " -d '" + src.string() + "' -o '" + out.string() +
                                "' -f utf-8 -t utf-8 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(out / "sys.dic");
}

}  // namespace zov::test
