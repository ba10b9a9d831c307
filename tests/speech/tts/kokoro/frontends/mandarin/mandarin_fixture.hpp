#pragma once
// A small reading dictionary made by the tests: a few characters and words
// with tone-marked pinyin, enough for the pipeline's paths.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/pinyin_dict.hpp"

namespace zov::speech::test {

inline MandarinPinyinDict fixtureDict() {
    const std::pair<const char*, std::vector<std::string>> singles[] = {
        {"你", {"nǐ"}},   {"好", {"hǎo", "hào"}}, {"世", {"shì"}},           {"界", {"jiè"}},
        {"行", {"xíng", "háng"}}, {"银", {"yín"}}, {"走", {"zǒu"}},          {"中", {"zhōng", "zhòng"}},
        {"国", {"guó"}},  {"一", {"yī"}},        {"不", {"bù"}},             {"是", {"shì"}},
        {"花", {"huā"}},  {"儿", {"ér"}},        {"点", {"diǎn"}},           {"重", {"zhòng", "chóng"}},
        {"庆", {"qìng"}}, {"三", {"sān"}},       {"我", {"wǒ"}},             {"很", {"hěn"}},
        {"空", {}},       {"嗯", {"ǹg"}},          {"了", {"le", "liǎo"}},
    };
    MandarinPinyinDict::Singles s;
    for (const auto& [c, readings] : singles) s[static_cast<std::uint32_t>(*text::firstCodePoint(c))] = readings;
    MandarinPinyinDict::Phrases p = {
        {"世界", {"shì", "jiè"}}, {"中国", {"zhōng", "guó"}},  {"花儿", {"huā", "ér"}},
        {"一点儿", {"yī", "diǎn", "ér"}}, {"重庆", {"chóng", "qìng"}},
    };
    return MandarinPinyinDict(std::move(p), std::move(s));
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zov::speech::test
