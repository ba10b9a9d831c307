// Mandarin Kokoro front end: characters per second of phonemize without the
// polyphone model on 1 KB and 100 KB of Chinese (linear cost), against
// espeak-ng's Mandarin pinyin voice on the same text; cost per polyphone with
// the stand-in model (one 512-position prediction each) against the number of
// targets; parsing a 400,000-record phrase file; memory of the loaded
// dictionary. The dictionary is synthetic: every ideograph of the basic block
// with a reading from a cycle of real syllables, a tenth of them with two.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"
#include "tests/plugins/g2pw_stand_in.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;

const char* const kReadings[] = {"zhōng", "guó", "rén", "nǐ", "hǎo", "shì", "jiè", "xíng", "háng", "yī",
                                 "bù",    "de",  "lǜ",  "xuě", "yuán", "qióng", "shuǐ", "ér", "wǒ", "tiān"};
constexpr char32_t kFirst = 0x4E00, kLast = 0x9FA5;

// Bytes the allocator has handed out and not taken back.
std::size_t allocatedBytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void putReading(std::string& out, const std::string& r) {
    out.push_back(static_cast<char>(r.size()));
    out += r;
}

std::string singlesFile() {
    std::string out;
    for (char32_t c = kFirst; c <= kLast; ++c) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(c >> (8 * k) & 0xFF));
        const bool poly = c % 10 == 0;
        out.push_back(poly ? 2 : 1);
        putReading(out, kReadings[c % 20]);
        if (poly) putReading(out, kReadings[(c + 7) % 20]);
    }
    return out;
}

std::string phrasesFile(std::size_t records) {
    std::string out;
    std::uint64_t seed = 12345;
    for (std::size_t n = 0; n < records; ++n) {
        const std::size_t length = 2 + n % 3;
        std::string key, readings;
        for (std::size_t k = 0; k < length; ++k) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const char32_t c = kFirst + static_cast<char32_t>((seed >> 33) % (kLast - kFirst + 1));
            key += zov::text::fromCodePoint(c);
            putReading(readings, kReadings[c % 20]);
        }
        out.push_back(static_cast<char>(key.size() & 0xFF));
        out.push_back(static_cast<char>(key.size() >> 8));
        out += key;
        out.push_back(static_cast<char>(length));
        out += readings;
    }
    return out;
}

const MandarinPinyinDict& dict() {
    static const MandarinPinyinDict d(MandarinPinyinDict::parsePhrases(phrasesFile(400000)),
                                      MandarinPinyinDict::parseSingles(singlesFile()));
    return d;
}

// Chinese text of about `bytes` bytes: ideographs with a comma or full stop every dozen.
std::string chineseText(std::size_t bytes) {
    std::string out;
    std::uint64_t seed = 99;
    for (std::size_t k = 0; out.size() < bytes; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        out += zov::text::fromCodePoint(kFirst + static_cast<char32_t>((seed >> 33) % 3000));
        if (k % 12 == 11) out += k % 48 == 47 ? "。" : "，";
    }
    return out;
}

void BM_MandarinPhonemize(benchmark::State& state) {
    static const MandarinG2P g2p(dict(), MandarinCustomLexicon::empty());
    const std::string text = chineseText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * zov::text::graphemeCount(text)));
    state.SetLabel("items = characters");
}
BENCHMARK(BM_MandarinPhonemize)->Arg(1024)->Arg(10 * 1024)->Arg(100 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// espeak-ng on the same text, one process per run (its start-up included).
void BM_EspeakMandarinPinyin(benchmark::State& state) {
    const std::string text = chineseText(static_cast<std::size_t>(state.range(0)));
    const fs::path file = fs::temp_directory_path() / ("zov_bench_cmn_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << text;
    const std::string command = "espeak-ng -v cmn-latn-pinyin -x -q -f " + file.string() + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("espeak-ng failed");
    fs::remove(file);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * zov::text::graphemeCount(text)));
}
// The work happens in a child process, so only the wall clock tells its cost.
BENCHMARK(BM_EspeakMandarinPinyin)->Arg(1024)->Arg(100 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PolyphoneTargets(benchmark::State& state) {
    namespace cm = zov::platform::coreml;
    const fs::path dir = fs::temp_directory_path() / ("zov_bench_g2pw_" + std::to_string(::getpid()));
    std::string catalog, vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    std::vector<std::string> chars;
    for (char32_t c = kFirst; c < kFirst + 400; ++c) {
        const std::string ch = zov::text::fromCodePoint(c);
        vocab += ch + "\n";
        chars.push_back(ch);
        catalog += ch + "\tㄓㄨㄥ\n" + ch + "\tㄓㄨㄥˋ\n";
    }
    fs::create_directories(dir);
    std::ofstream(dir / "vocab.txt") << vocab;
    cm::registerExecutor("g2pw", "*", zov::test::g2pw::executor);
    MandarinPolyphoneCatalog cat(catalog);
    const auto bundle = zov::test::g2pw::writeG2pwBundle(dir, static_cast<std::int64_t>(cat.labels().size()),
                                                         nlohmann::json::object());
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = cm::MLComputeUnits::cpuOnly;
    MandarinG2pwModel model(cm::MLModel::load(bundle, configuration), MandarinBertTokenizer::load(dir / "vocab.txt"), cat);
    std::vector<int> targets;
    for (int k = 0; k < state.range(0); ++k) targets.push_back(k * 3);
    for (auto _ : state) benchmark::DoNotOptimize(model.disambiguate(chars, targets));
    fs::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel("items = polyphones");
}
BENCHMARK(BM_PolyphoneTargets)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ParsePhraseFile(benchmark::State& state) {
    const std::string data = phrasesFile(400000);
    for (auto _ : state) benchmark::DoNotOptimize(MandarinPinyinDict::parsePhrases(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParsePhraseFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DictionaryMemory(benchmark::State& state) {
    const std::string phrases = phrasesFile(400000), singles = singlesFile();
    for (auto _ : state) {
        const std::size_t before = allocatedBytes();
        const MandarinPinyinDict d(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles));
        state.counters["dictionary_MB"] = static_cast<double>(allocatedBytes() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(d.maxPhraseCharCount());
    }
}
BENCHMARK(BM_DictionaryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
