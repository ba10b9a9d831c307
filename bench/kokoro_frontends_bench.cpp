// Kokoro language front ends: words per second on one 10,000-word text in
// English (CMU-size lexicon), Spanish and French (word-model answers cached)
// against espeak-ng on the same text; Japanese characters per second against
// the reference analyser; 1 KB against 100 KB to show linear cost; memory of
// the English lexicon and of the loaded Japanese dictionary.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.hpp"
#include "speech/tts/kokoro/frontends/french/french_g2p.hpp"
#include "speech/tts/kokoro/frontends/japanese/cutlet.hpp"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.hpp"
#include "tests/speech/tts/kokoro/frontends/cmu_lexicon.hpp"

namespace {

using namespace zov::speech;
namespace fs = std::filesystem;

constexpr std::size_t kWords = 10000;

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string joinWords(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count && !words.empty(); ++k) {
        out += words[(k * 7919) % words.size()];
        out += (k % 12 == 11) ? ". " : " ";
    }
    return out;
}

// Words from a list spread evenly over it.
std::vector<std::string> wordList(const char* path, std::size_t wanted) {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string w; std::getline(in, w);) {
        if (!w.empty() && zov::text::allOf(w, zov::text::isAlphabetic)) all.push_back(w);
    }
    std::vector<std::string> out;
    for (std::size_t k = 0; k < all.size() && out.size() < wanted; k += std::max<std::size_t>(1, all.size() / wanted))
        out.push_back(all[k]);
    return out;
}

std::string prefixOfSize(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t cut = text.rfind(' ', bytes);
    return text.substr(0, cut == std::string::npos ? bytes : cut);
}

std::string repeatedTo(const std::string& text, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += text + " ";
    return prefixOfSize(out, bytes);
}

// The whole text for argument 0, else the text cut or repeated to that many bytes.
std::string textFor(const benchmark::State& state, const std::string& full) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    return bytes == 0 || full.empty() ? full : repeatedTo(full, bytes);
}

std::size_t wordCount(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

// Seconds one run of the command takes, output discarded.
double secondsOf(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

fs::path scratchFile(const std::string& name, const std::string& content) {
    const auto p = fs::temp_directory_path() / ("zov-kokoro-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

void reportEspeak(benchmark::State& state, const std::string& text, const char* voice) {
    const auto file = scratchFile(std::string(voice) + ".txt", text);
    for (auto _ : state) {
        const double s = secondsOf(std::string("espeak-ng -q -x -v ") + voice + " -f '" + file.string() + "'");
        if (s < 0) {
            state.SkipWithError("espeak-ng missing");
            break;
        }
        state.SetIterationTime(s);
    }
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(wordCount(text) * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    fs::remove(file);
}

// ---- English ----

struct EnglishFixture {
    KokoroAneEnglishPhonemizer phonemizer;
    std::vector<std::string> words;
    std::size_t lexiconBytes = 0;
    std::size_t entries = 0;

    EnglishFixture() {
        const std::size_t before = residentBytes();
        for (const auto& e : zov::test::cmuEntries()) {
            auto tokens = zov::test::toTokens(e.phones);
            if (tokens.empty() || phonemizer.wordToPhonemes.count(e.word)) continue;
            phonemizer.wordToPhonemes.emplace(e.word, std::move(tokens));
            if (e.word.find('\'') == std::string::npos) words.push_back(e.word);
        }
        lexiconBytes = residentBytes() - before;
        entries = phonemizer.wordToPhonemes.size();
        for (const char* p : {".", ",", "!", "?"}) phonemizer.allowedPunctuation.insert(p);
    }
    static EnglishFixture& get() {
        static EnglishFixture f;
        return f;
    }
};

void BM_EnglishPhonemize(benchmark::State& state) {
    auto& f = EnglishFixture::get();
    if (f.words.empty()) {
        state.SkipWithError("pocketsphinx-en-us missing");
        return;
    }
    const std::string text = textFor(state, joinWords(f.words, kWords));
    const KokoroAneEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    for (auto _ : state) benchmark::DoNotOptimize(f.phonemizer.phonemize(text, none));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(wordCount(text) * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["lexicon_entries"] = static_cast<double>(f.entries);
    state.counters["lexicon_MB"] = static_cast<double>(f.lexiconBytes) / 1e6;
}

void BM_EnglishEspeak(benchmark::State& state) {
    auto& f = EnglishFixture::get();
    reportEspeak(state, joinWords(f.words, kWords), "en-us");
}

// ---- Spanish ----

std::string spanishText() {
    static const std::string text = joinWords(wordList("/usr/share/dict/spanish", 20000), kWords);
    return text;
}

void BM_SpanishPhonemize(benchmark::State& state) {
    const std::string text = textFor(state, spanishText());
    if (text.empty()) {
        state.SkipWithError("wspanish missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SpanishG2P::phonemize(text, KokoroAneLexicon::empty()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(wordCount(text) * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_SpanishEspeak(benchmark::State& state) { reportEspeak(state, spanishText(), "es"); }

// ---- French ----

const std::string& frenchText() {
    static const std::string paragraph =
        "Les enfants de la petite école sont partis très tôt ce matin pour visiter le vieux château qui domine "
        "la vallée. Quand ils sont arrivés, un guide leur a expliqué l'histoire des seigneurs, des batailles et "
        "des grandes familles qui ont vécu entre ces murs pendant plusieurs siècles. Aujourd'hui, les visiteurs "
        "peuvent admirer les jardins, la chapelle et les haricots du potager, mais ils ne doivent pas toucher aux "
        "objets anciens. Est-ce que vous avez déjà vu un endroit aussi beau? Tout le monde était content, et "
        "les amis ont promis de revenir ensemble au printemps prochain avec leurs parents.";
    static const std::string text = [] {
        std::string t;
        for (std::size_t n = 0; n < kWords; n += wordCount(paragraph)) t += paragraph + " ";
        return t;
    }();
    return text;
}

FrenchG2P& frenchG2P() {
    // The word model stands in as each word's letters; its answers are cached after the first call.
    static FrenchG2P g2p(KokoroAneLexicon({{"les", "le"}, {"de", "də"}, {"la", "la"}}, {}, {"haricots"}),
                         [](const std::string& word) -> std::optional<std::string> { return zov::text::toLower(word); });
    static const bool warmed = (g2p.phonemize(frenchText()), true);
    (void)warmed;
    return g2p;
}

void BM_FrenchPhonemize(benchmark::State& state) {
    auto& g2p = frenchG2P();
    const std::string text = textFor(state, frenchText());
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(wordCount(text) * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_FrenchEspeak(benchmark::State& state) { reportEspeak(state, frenchText(), "fr"); }

// ---- Japanese ----

const fs::path kIpadic = "/var/lib/mecab/dic/ipadic-utf8";

const std::string& japaneseText() {
    static const std::string text = [] {
        FILE* pipe = popen(
            "for f in $(ls /usr/share/man/ja/man1/*.gz 2>/dev/null | sort); do zcat \"$f\"; done | "
            "grep -v '^[.'\"'\"']' | grep -v '\\\\' | head -4000",
            "r");
        std::string out;
        if (!pipe) return out;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
        std::string joined;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (zov::text::isValidUtf8(line) && line.size() > 20) joined += line + "\n";
        }
        return joined;
    }();
    return text;
}

struct JapaneseFixture {
    std::shared_ptr<const JapaneseMecabDictionary> dictionary;
    std::size_t loadedBytes = 0;
    JapaneseFixture() {
        if (!fs::exists(kIpadic / "sys.dic")) return;
        const std::size_t before = residentBytes();
        dictionary = std::make_shared<const JapaneseMecabDictionary>(kIpadic);
        loadedBytes = residentBytes() - before;
    }
    static JapaneseFixture& get() {
        static JapaneseFixture f;
        return f;
    }
};

std::string japaneseOfSize(std::size_t bytes) {
    std::string out;
    const std::string& all = japaneseText();
    if (all.empty()) return out;
    while (out.size() < bytes) out += all;
    // Cut at a line end so no character is split.
    const std::size_t cut = out.rfind('\n', bytes);
    return out.substr(0, cut == std::string::npos ? bytes : cut + 1);
}

void BM_JapanesePhonemize(benchmark::State& state) {
    auto& f = JapaneseFixture::get();
    const std::string text = japaneseOfSize(static_cast<std::size_t>(state.range(0)));
    if (!f.dictionary || text.empty()) {
        state.SkipWithError("mecab-ipadic-utf8 or manpages-ja missing");
        return;
    }
    const JapaneseTokenizer tokenizer{f.dictionary};
    for (auto _ : state) benchmark::DoNotOptimize(JapaneseCutlet::phonemize(text, tokenizer, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(zov::text::codePointCount(text) * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["dictionary_file_MB"] = static_cast<double>(f.dictionary->byteSize()) / 1e6;
    state.counters["dictionary_rss_MB"] = static_cast<double>(f.loadedBytes) / 1e6;
}

void BM_JapaneseTokenizeOnly(benchmark::State& state) {
    auto& f = JapaneseFixture::get();
    const std::string text = japaneseOfSize(static_cast<std::size_t>(state.range(0)));
    if (!f.dictionary || text.empty()) {
        state.SkipWithError("mecab-ipadic-utf8 or manpages-ja missing");
        return;
    }
    const JapaneseTokenizer tokenizer{f.dictionary};
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.tokenize(text));
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(zov::text::codePointCount(text) * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_JapaneseReferenceAnalyser(benchmark::State& state) {
    const std::string text = japaneseOfSize(static_cast<std::size_t>(state.range(0)));
    const auto file = scratchFile("ja.txt", text);
    for (auto _ : state) {
        const double s = secondsOf("mecab -d '" + kIpadic.string() + "' '" + file.string() + "'");
        if (s < 0) {
            state.SkipWithError("mecab missing");
            break;
        }
        state.SetIterationTime(s);
    }
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(zov::text::codePointCount(text) * state.iterations()), benchmark::Counter::kIsRate);
    fs::remove(file);
}

// Whole texts first, then 1 KB against 100 KB.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(BM_EnglishPhonemize)->Apply(sizes);
BENCHMARK(BM_EnglishEspeak)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanishPhonemize)->Apply(sizes);
BENCHMARK(BM_SpanishEspeak)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrenchPhonemize)->Apply(sizes);
BENCHMARK(BM_FrenchEspeak)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JapanesePhonemize)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JapaneseTokenizeOnly)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JapaneseReferenceAnalyser)->Arg(100 * 1024)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
