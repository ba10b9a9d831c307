// The Kokoro resource downloader against the loopback hub: what each member
// fetches and in which order, what ends up on disk, and how it falls back,
// degrades or fails when a file is missing, refused or cut short.
#include "speech/tts/kokoro/resource_downloader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/log.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"
#include "tests/speech/tts/kokoro/frontends/mecab_fixture.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
using test::HubFault;
using platform::log::LogType;

// One hub and one models folder per case.
struct Bench {
    test::TestHub hub;
    test::HubEnvironment env{hub};
    fs::path models = env.root() / "models";

    // Hub paths fetched so far, in order.
    std::vector<std::string> fetched() const {
        const std::string prefix = "/" + kt::kRepo() + "/resolve/main/";
        std::vector<std::string> out;
        for (const auto& r : hub.resolveRequests())
            out.push_back(r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : r.path);
        return out;
    }
    // Messages logged at this type that start with `head`.
    std::vector<std::string> logged(LogType type, const std::string& head) {
        std::vector<std::string> out;
        for (const auto& e : env.log().matching(head))
            if (e.type == type && e.message.starts_with(head)) out.push_back(e.message);
        return out;
    }
    std::set<std::string> tree() const { return fs::exists(models) ? test::treeOf(models) : std::set<std::string>{}; }
};

// What a call gave: a path below the models folder, "none", or the error's text.
std::string outcomeOf(const fs::path& models, const std::function<std::optional<fs::path>()>& call) {
    try {
        const auto result = call();
        return result ? result->lexically_relative(models).generic_string() : "none";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

const std::string kZh = "kokoro-82m-coreml/ANE-zh";
// A hub file's content tells its name, so a file stored under another name
// shows; long enough to be cut mid-body.
std::string contentOf(const std::string& hubPath) {
    return "bytes of " + fs::path(hubPath).filename().string() + std::string(700, '.');
}

TEST(KokoroDownloaderTest, PerLanguageAssetsAreFetchedInOrderAndDegradeOrFailAsTheirMemberSays) {
    namespace D = KokoroAneResourceDownloader;
    using Call = std::function<std::optional<fs::path>(const fs::path& models)>;
    const Call mandarin = [](const fs::path& m) { return D::ensureMandarinG2P(m / kZh); };
    const Call jieba = [](const fs::path& m) { return D::ensureMandarinJiebaHmm(m / kZh); };
    const Call g2pw = [](const fs::path& m) { return D::ensureMandarinG2pw(m / kZh); };
    const Call american = [](const fs::path& m) { return D::ensureEnglishLexicon(m, false); };
    const Call british = [](const fs::path& m) { return D::ensureEnglishLexicon(m, true); };
    const Call french = [](const fs::path& m) { return D::ensureLexiconCache("fr_lexicon_cache.json", m); };
    const Call spanish = [](const fs::path& m) { return D::ensureLexiconCache("es_lexicon_cache.json", m); };
    const std::string assets = "ANE-zh/assets/", phrases = assets + "pinyin_phrases.bin",
                      single = assets + "pinyin_single.bin", start = assets + "jieba_hmm_start.bin",
                      trans = assets + "jieba_hmm_trans.bin", emit = assets + "jieba_hmm_emit.bin",
                      vocab = "ANE-zh/g2pw/vocab.txt", polyphonic = "ANE-zh/g2pw/POLYPHONIC_CHARS.txt";
    const HubFault cut{.cutAfter = 3};
    const struct {
        const char* name;
        Call call;
        std::vector<std::string> cached;          // below the Mandarin folder ("kokoro/...": the models folder)
        std::map<std::string, HubFault> faults;   // by hub path
        std::vector<std::string> absent;          // hub paths not on the hub
        std::string outcome;
        std::vector<std::string> fetches;
        std::set<std::string> tree;               // below the Mandarin folder, or the models folder
        LogType type;
        std::string line;                         // "{R}": the Mandarin folder's path
    } cases[] = {
        {"Mandarin dictionaries, phrases first", mandarin, {}, {}, {}, kZh + "/g2p", {phrases, single},
         {"g2p/pinyin_phrases.bin", "g2p/pinyin_single.bin"}, LogType::info,
         "Downloading Mandarin G2P asset 'pinyin_single.bin' from PexlaInference/kokoro-82m-coreml/ANE-zh/assets/..."},
        {"Mandarin dictionary present is used as it is", mandarin, {"g2p/pinyin_single.bin"}, {}, {}, kZh + "/g2p",
         {phrases}, {"g2p/pinyin_phrases.bin", "g2p/pinyin_single.bin"}, LogType::info,
         "Cached pinyin_phrases.bin (0 KB)"},
        {"Mandarin dictionary missing on the hub is thrown", mandarin, {}, {}, {phrases},
         "error: Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_phrases.bin", {phrases},
         {}, LogType::info, "Downloading Mandarin G2P asset 'pinyin_phrases.bin'"},
        {"Mandarin dictionary cut mid-body is thrown and not stored", mandarin, {}, {{single, cut}}, {},
         "error: The network connection was lost.",
         {phrases, single}, {"g2p/pinyin_phrases.bin"}, LogType::info, "Cached pinyin_phrases.bin (0 KB)"},
        {"jieba table refused: none, the first kept, the third never asked", jieba, {}, {}, {trans}, "none",
         {start, trans}, {"g2p/jieba_hmm_start.bin"}, LogType::error,
         "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) while downloading jieba "
         "HMM asset jieba_hmm_trans.bin); HMM segmentation disabled."},
        {"jieba after a failure fetches only the missing two", jieba, {"g2p/jieba_hmm_start.bin"}, {}, {},
         kZh + "/g2p", {trans, emit}, {"g2p/jieba_hmm_start.bin", "g2p/jieba_hmm_trans.bin", "g2p/jieba_hmm_emit.bin"},
         LogType::info, "Cached jieba_hmm_emit.bin (0 KB)"},
        {"jieba table cut mid-body: none, nothing partial left", jieba, {}, {{emit, cut}}, {}, "none",
         {start, trans, emit}, {"g2p/jieba_hmm_start.bin", "g2p/jieba_hmm_trans.bin"}, LogType::error,
         "Jieba HMM asset 'jieba_hmm_emit.bin' unavailable ("},
        {"g2pW text refused: none, the second never asked", g2pw, {}, {{vocab, HubFault{.status = 500}}}, {}, "none",
         {vocab}, {}, LogType::info,
         "g2pW asset 'vocab.txt' unavailable (Unexpected response (status 500) while downloading Mandarin g2pW asset "
         "vocab.txt) \u2014 Mandarin G2P will run dict-only"},
        {"g2pW texts present but no bundle: none without a request", g2pw,
         {"g2pw/vocab.txt", "g2pw/POLYPHONIC_CHARS.txt"}, {}, {}, "none", {},
         {"g2pw/vocab.txt", "g2pw/POLYPHONIC_CHARS.txt"}, LogType::info,
         "g2pW CoreML bundle missing at {R}/g2pw/g2pw.mlmodelc \u2014 Mandarin G2P will run dict-only"},
        {"g2pW texts fetched in order beside the bundle", g2pw, {"g2pw/g2pw.mlmodelc/coremldata.bin"}, {}, {},
         kZh + "/g2pw", {vocab, polyphonic},
         {"g2pw/g2pw.mlmodelc/coremldata.bin", "g2pw/vocab.txt", "g2pw/POLYPHONIC_CHARS.txt"}, LogType::info,
         "Cached POLYPHONIC_CHARS.txt (0 KB)"},
        {"English lexicon missing: none and a warning", american, {}, {}, {"us_lexicon_cache.json"},
         "none", {"us_lexicon_cache.json"}, {}, LogType::error,
         "English lexicon cache unavailable (Unexpected response (status 404) while downloading us_lexicon_cache.json) "
         "\u2014 falling back to BART G2P only"},
        {"British lexicon: its own file, the folder returned", british, {}, {}, {}, "kokoro", {"gb_lexicon_cache.json"},
         {"kokoro/gb_lexicon_cache.json"}, LogType::info, "Cached gb_lexicon_cache.json at "},
        {"French lexicon refused is thrown", french, {}, {{"fr_lexicon_cache.json", HubFault{.status = 403}}}, {},
         "error: Unexpected response (status 403) while downloading fr_lexicon_cache.json", {"fr_lexicon_cache.json"},
         {}, LogType::info, "Downloading fr_lexicon_cache.json\u2026"},
        {"Spanish lexicon present: no request", spanish, {"kokoro/es_lexicon_cache.json"}, {}, {},
         "kokoro/es_lexicon_cache.json", {}, {"kokoro/es_lexicon_cache.json"}, LogType::info, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (const auto& path : {phrases, single, start, trans, emit, vocab, polyphonic,
                                 std::string("us_lexicon_cache.json"), std::string("gb_lexicon_cache.json"),
                                 std::string("fr_lexicon_cache.json"), std::string("es_lexicon_cache.json")})
            if (std::find(c.absent.begin(), c.absent.end(), path) == c.absent.end())
                b.hub.addFile(kt::kRepo(), path, contentOf(path), false);
        for (const auto& [path, fault] : c.faults) b.hub.failNext(kt::kRepo(), path, fault);
        // Cached files below "kokoro/" are the models folder's, the others the Mandarin folder's.
        for (const auto& file : c.cached)
            atomicWriteFile((file.starts_with("kokoro/") ? b.models : b.models / kZh) / file, "cached " + file);

        EXPECT_EQ(outcomeOf(b.models, [&] { return c.call(b.models); }), c.outcome);
        EXPECT_EQ(b.fetched(), c.fetches);

        // What is on disk: the cached files untouched, every fetched one whole.
        std::set<std::string> tree;
        for (const auto& file : b.tree()) {
            const fs::path local = b.models / file;
            const std::string relative = file.starts_with(kZh + "/") ? file.substr(kZh.size() + 1) : file;
            tree.insert(relative);
            const bool cached = std::find(c.cached.begin(), c.cached.end(), relative) != c.cached.end();
            EXPECT_EQ(test::readAll(local), cached ? "cached " + relative : contentOf(file)) << file;
        }
        EXPECT_EQ(tree, c.tree);
        if (!c.line.empty()) {
            std::string line = c.line;
            if (const auto at = line.find("{R}"); at != std::string::npos)
                line.replace(at, 3, (b.models / kZh).string());
            EXPECT_EQ(b.logged(c.type, line).size(), 1u) << line;
        }
    }
}

// The binary pack first; for the variants without a voices folder the JSON
// pack at the root next; then voiceNotFound naming the variant's voices.
TEST(KokoroDownloaderTest, VoicePacksFallBackFromTheBinaryToTheJsonPackThenFail) {
    using V = KokoroAneVariant;
    const std::string binary = kt::voicePackBytes(3), json = kt::voicePackJSON(4), converted = kt::voicePackBytes(4);
    auto missingRow = nlohmann::json::parse(json);
    missingRow.erase("510");
    auto shortRow = nlohmann::json::parse(json);
    shortRow["7"].erase(0);
    const HubFault cut{.cutAfter = 1000};
    const struct {
        const char* name;
        KokoroAneVariant variant;
        std::string voice;
        std::map<std::string, std::string> hubFiles;
        std::map<std::string, HubFault> faults;
        std::vector<std::string> fetches;
        std::string stored;  // below the repository folder; empty: voiceNotFound
        std::string bytes;
    } cases[] = {
        {"binary", V::english, "af_bella", {{"ANE/af_bella.bin", binary}, {"voices/af_bella.json", json}}, {},
         {"ANE/af_bella.bin"}, "af_bella.bin", binary},
        {"binary missing", V::english, "af_bella", {{"voices/af_bella.json", json}}, {},
         {"ANE/af_bella.bin", "voices/af_bella.json"}, "af_bella.bin", converted},
        {"binary refused", V::spanish, "ef_dora", {{"ANE/ef_dora.bin", binary}, {"voices/ef_dora.json", json}},
         {{"ANE/ef_dora.bin", HubFault{.status = 503}}}, {"ANE/ef_dora.bin", "voices/ef_dora.json"}, "ef_dora.bin",
         converted},
        {"binary cut mid-body", V::french, "ff_siwis", {{"ANE/ff_siwis.bin", binary}, {"voices/ff_siwis.json", json}},
         {{"ANE/ff_siwis.bin", cut}}, {"ANE/ff_siwis.bin", "voices/ff_siwis.json"}, "ff_siwis.bin", converted},
        {"binary an HTML page", V::english, "am_adam", {{"ANE/am_adam.bin", binary}, {"voices/am_adam.json", json}},
         {{"ANE/am_adam.bin", HubFault{.htmlBody = true}}}, {"ANE/am_adam.bin", "voices/am_adam.json"}, "am_adam.bin",
         converted},
        {"JSON row missing", V::english, "am_adam", {{"voices/am_adam.json", missingRow.dump()}}, {},
         {"ANE/am_adam.bin", "voices/am_adam.json"}, "", ""},
        {"JSON row short", V::spanish, "em_alex", {{"voices/em_alex.json", shortRow.dump()}}, {},
         {"ANE/em_alex.bin", "voices/em_alex.json"}, "", ""},
        {"JSON refused", V::english, "af_bella", {{"voices/af_bella.json", json}},
         {{"voices/af_bella.json", HubFault{.status = 500}}}, {"ANE/af_bella.bin", "voices/af_bella.json"}, "", ""},
        {"neither", V::french, "ff_siwis", {}, {}, {"ANE/ff_siwis.bin", "voices/ff_siwis.json"}, "", ""},
        {"Mandarin binary", V::mandarin, "zf_001", {{"ANE-zh/voices/zf_001.bin", binary}}, {},
         {"ANE-zh/voices/zf_001.bin"}, "voices/zf_001.bin", binary},
        {"Mandarin has no JSON pack", V::mandarin, "zf_001", {{"voices/zf_001.json", json}}, {},
         {"ANE-zh/voices/zf_001.bin"}, "", ""},
        {"Japanese cut mid-body", V::japanese, "jf_alpha", {{"ANE-ja/voices/jf_alpha.bin", binary}},
         {{"ANE-ja/voices/jf_alpha.bin", cut}}, {"ANE-ja/voices/jf_alpha.bin"}, "", ""},
        {"name sanitised", V::english, "af heart!", {{"ANE/afheart.bin", binary}}, {}, {"ANE/afheart.bin"},
         "afheart.bin", binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.hub.addFile(kt::kRepo(), "README.md", "kokoro", false);
        for (const auto& [path, content] : c.hubFiles) b.hub.addFile(kt::kRepo(), path, content);
        for (const auto& [path, fault] : c.faults) b.hub.failNext(kt::kRepo(), path, fault);
        const fs::path repo = KokoroAneResourceDownloader::repositoryDirectory(c.variant, b.models);
        try {
            const fs::path pack = KokoroAneResourceDownloader::ensureVoicePack(c.voice, repo, c.variant);
            EXPECT_EQ(pack, repo / c.stored);
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(c.stored, "") << e.what();
            EXPECT_EQ(e.kind(), KokoroAneError::Kind::voiceNotFound);
            EXPECT_EQ(e.text(), c.voice);
            EXPECT_EQ(e.variant(), c.variant);
            EXPECT_EQ(e.available(), c.variant.knownVoices());
        }
        EXPECT_EQ(b.fetched(), c.fetches);
        EXPECT_EQ(b.tree(), c.stored.empty() ? std::set<std::string>{}
                                             : std::set<std::string>{(repo / c.stored).lexically_relative(b.models)});
        if (c.stored.empty()) continue;
        EXPECT_EQ(test::digestOf(repo / c.stored), sha256Hex(c.bytes));
        // Stored whole: the next call asks nothing.
        b.hub.clearRequests();
        KokoroAneResourceDownloader::ensureVoicePack(c.voice, repo, c.variant);
        EXPECT_TRUE(b.fetched().empty());
        const std::string name = fs::path(c.stored).stem().string();
        const std::string line =
            c.bytes == binary ? "Downloaded voice pack '" + name + "' (510 KB)"
                              : "Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                                    std::to_string(json.size() / 1024) + " KB \u2192 510 KB)";
        EXPECT_EQ(b.logged(LogType::info, line).size(), 1u) << line;
    }
}

// Each cached MeCab file is checked before use; a rejected one is removed and
// fetched again, a fresh one is trusted until the next call.
TEST(KokoroDownloaderTest, JapaneseDictionaryFilesAreCheckedWhenCachedAndFetchedAgainWhenRejected) {
    test::ScratchFolder scratch("kokoro-ja");
    const fs::path compiled = scratch.path() / "dic";
    ASSERT_TRUE(test::compileTinyDictionary(scratch, compiled, "東京,1,1,100,名詞,トーキョー,トウキョウ\n"));
    std::map<std::string, std::string> good;
    for (const auto& name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        good[name] = test::readAll(compiled / name);
    good["ja_words.txt"] = "東京\n";
    const std::vector<std::string> all = {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
    const std::string truncatedMatrix("\x02\x00", 2);
    const std::string oddCharBin = good["char.bin"].substr(0, good["char.bin"].size() - 2);
    const struct {
        const char* name;
        std::map<std::string, std::string> cached;
        std::map<std::string, HubFault> faults;
        std::string outcome;
        std::vector<std::string> fetches;
        std::vector<std::string> rejected;  // the warnings' texts in brackets, by file
        std::set<std::string> stored;       // files on disk afterwards
    } cases[] = {
        {"nothing cached", {}, {}, "g2p", all, {}, {all.begin(), all.end()}},
        {"all cached and sound", good, {}, "g2p", {}, {}, {all.begin(), all.end()}},
        {"a truncated matrix",
         {{"sys.dic", good["sys.dic"]}, {"unk.dic", good["unk.dic"]}, {"char.bin", good["char.bin"]},
          {"matrix.bin", truncatedMatrix}, {"ja_words.txt", good["ja_words.txt"]}},
         {}, "g2p", {"matrix.bin"},
         {"matrix.bin' rejected (KokoroAne model 'MeCab matrix.bin is truncated' not loaded. Call initialize() "
          "first.); re-downloading"},
         {all.begin(), all.end()}},
        {"an empty word list and a missing dictionary",
         {{"sys.dic", good["sys.dic"]}, {"char.bin", oddCharBin}, {"matrix.bin", good["matrix.bin"]},
          {"ja_words.txt", ""}},
         {}, "g2p", {"unk.dic", "char.bin", "ja_words.txt"}, {"char.bin' rejected (", "ja_words.txt' rejected ("},
         {all.begin(), all.end()}},
        {"a refused download is thrown and ends the walk", {}, {{"unk.dic", HubFault{.status = 404}}},
         "error: Unexpected response (status 404) while downloading Japanese G2P asset unk.dic", {"sys.dic", "unk.dic"},
         {}, {"sys.dic"}},
        {"a rejected file whose fetch is cut stays removed",
         {{"sys.dic", good["sys.dic"]}, {"unk.dic", good["unk.dic"]}, {"char.bin", good["char.bin"]},
          {"matrix.bin", truncatedMatrix}, {"ja_words.txt", good["ja_words.txt"]}},
         {{"matrix.bin", HubFault{.cutAfter = 3}}}, "error: The network connection was lost.", {"matrix.bin"},
         {"matrix.bin' rejected ("}, {"sys.dic", "unk.dic", "char.bin", "ja_words.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (const auto& name : all) b.hub.addFile(kt::kRepo(), "ANE-ja/assets/" + name, good[name]);
        for (const auto& [name, fault] : c.faults) b.hub.failNext(kt::kRepo(), "ANE-ja/assets/" + name, fault);
        const fs::path repo = b.models / "kokoro-82m-coreml/ANE-ja";
        for (const auto& [name, bytes] : c.cached) atomicWriteFile(repo / "g2p" / name, bytes);

        EXPECT_EQ(outcomeOf(repo, [&] { return KokoroAneResourceDownloader::ensureJapaneseG2P(repo); }), c.outcome);
        std::vector<std::string> fetches;
        for (const auto& path : b.fetched()) fetches.push_back(fs::path(path).filename().string());
        EXPECT_EQ(fetches, c.fetches);
        const auto rejections = b.logged(LogType::error, "Cached Japanese G2P asset '");
        ASSERT_EQ(rejections.size(), c.rejected.size());
        for (std::size_t i = 0; i < rejections.size(); ++i)
            EXPECT_TRUE(rejections[i].starts_with("Cached Japanese G2P asset '" + c.rejected[i])) << rejections[i];
        std::set<std::string> stored;
        for (const auto& file : test::treeOf(repo / "g2p")) {
            stored.insert(file);
            // Sound files are kept as they were; every other one is the hub's.
            const auto it = c.cached.find(file);
            const bool kept = it != c.cached.end() && it->second == good[file];
            EXPECT_EQ(test::readAll(repo / "g2p" / file), kept ? it->second : good[file]) << file;
        }
        EXPECT_EQ(stored, c.stored);
    }

    // A fresh file is not checked in the call that fetched it; the next call rejects it.
    Bench b;
    for (const auto& name : all)
        b.hub.addFile(kt::kRepo(), "ANE-ja/assets/" + name, name == "matrix.bin" ? truncatedMatrix : good[name]);
    const fs::path repo = b.models / "kokoro-82m-coreml/ANE-ja";
    KokoroAneResourceDownloader::ensureJapaneseG2P(repo);
    EXPECT_EQ(test::readAll(repo / "g2p/matrix.bin"), truncatedMatrix);
    EXPECT_TRUE(b.logged(LogType::error, "Cached Japanese G2P asset").empty());
    b.hub.changeFile(kt::kRepo(), "ANE-ja/assets/matrix.bin", good["matrix.bin"]);
    b.hub.clearRequests();
    KokoroAneResourceDownloader::ensureJapaneseG2P(repo);
    EXPECT_EQ(b.fetched(), std::vector<std::string>{"ANE-ja/assets/matrix.bin"});
    EXPECT_EQ(b.logged(LogType::error, "Cached Japanese G2P asset 'matrix.bin' rejected (").size(), 1u);
    EXPECT_EQ(test::readAll(repo / "g2p/matrix.bin"), good["matrix.bin"]);
}

// A base address that makes no URL: the throwing members throw the bad text,
// the degrading ones carry on without the asset, and nothing is sent.
TEST(KokoroDownloaderTest, AnUnparsableAddressIsThrownOrDegradedAsEachMemberSays) {
    namespace D = KokoroAneResourceDownloader;
    Bench b;
    b.hub.addFile(kt::kRepo(), "ANE-zh/assets/pinyin_phrases.bin", "x");
    ::setenv("REGISTRY_URL", "http://[zov", 1);
    const fs::path zh = b.models / kZh, ja = b.models / "kokoro-82m-coreml/ANE-ja";
    const std::string bad = "Invalid URL construction: http://[zov/" + kt::kRepo() + "/resolve/main/";
    const struct {
        const char* name;
        std::function<std::optional<fs::path>()> call;
        std::string outcome;
        std::string line;  // the warning or info line, in full
    } cases[] = {
        {"Mandarin dictionary", [&] { return D::ensureMandarinG2P(zh); },
         "error: " + bad + "ANE-zh/assets/pinyin_phrases.bin", ""},
        {"jieba tables", [&] { return D::ensureMandarinJiebaHmm(zh); }, "none",
         "Jieba HMM asset 'jieba_hmm_start.bin' unavailable (" + bad +
             "ANE-zh/assets/jieba_hmm_start.bin); HMM segmentation disabled."},
        {"g2pW texts", [&] { return D::ensureMandarinG2pw(zh); }, "none",
         "g2pW asset 'vocab.txt' unavailable (" + bad +
             "ANE-zh/g2pw/vocab.txt) \u2014 Mandarin G2P will run dict-only"},
        {"Japanese dictionary", [&] { return D::ensureJapaneseG2P(ja); }, "error: " + bad + "ANE-ja/assets/sys.dic",
         ""},
        {"English lexicon", [&] { return D::ensureEnglishLexicon(b.models, false); }, "none",
         "English lexicon cache unavailable (" + bad + "us_lexicon_cache.json) \u2014 falling back to BART G2P only"},
        {"lexicon cache", [&] { return D::ensureLexiconCache("es_lexicon_cache.json", b.models); },
         "error: " + bad + "es_lexicon_cache.json", ""},
        {"voice pack",
         [&] {
             return D::ensureVoicePack("af_heart", D::repositoryDirectory(KokoroAneVariant::english, b.models),
                                       KokoroAneVariant::english);
         },
         "error: KokoroAne voice 'af_heart' is not available for the english variant. Available: " +
             [] {
                 std::string list;
                 for (const auto& v : KokoroAneVariant(KokoroAneVariant::english).knownVoices())
                     list += (list.empty() ? "" : ", ") + v;
                 return list;
             }(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.env.log().clear();
        EXPECT_EQ(outcomeOf(b.models, c.call), c.outcome);
        if (!c.line.empty()) {
            EXPECT_TRUE(b.env.logged(c.line)) << c.line;
        }
    }
    EXPECT_TRUE(b.hub.requests().empty());
    EXPECT_TRUE(b.tree().empty());
    ::setenv("REGISTRY_URL", b.hub.baseURL().c_str(), 1);
}

// The G2P models and the model sets come whole from the hub, and only when a
// file is missing; the multilingual bundles one by one, decoder first.
TEST(KokoroDownloaderTest, RepositoryFetchesRunOnlyForWhatIsMissing) {
    namespace D = KokoroAneResourceDownloader;
    Bench b;
    kt::registerStandIns();
    kt::publish(b.hub, kt::lexiconJSON({"hello"}), {{"hello", {"h", "ɛ", "l", "ɔ"}}});
    const std::vector<std::string> inner = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                            "analytics/coremldata.bin"};
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"})
        for (const auto& file : inner) b.hub.addFile(kt::kRepo(), bundle + ("/" + file), bundle + (" " + file));
    const fs::path kokoro = b.models / "kokoro";
    const auto requestsUnder = [&](const std::string& folder) {
        std::size_t n = 0;
        for (const auto& path : b.fetched()) n += path.starts_with(folder);
        return n;
    };

    // English G2P: fetched when one of its three files is missing, then left alone without a line.
    D::ensureG2PAssets(b.models);
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
        EXPECT_TRUE(fs::exists(kokoro / name)) << name;
    EXPECT_EQ(b.logged(LogType::info, "Downloading shared kokoro G2P assets from HuggingFace...").size(), 1u);
    fs::remove(kokoro / "g2p_vocab.json");
    D::ensureG2PAssets(b.models);
    EXPECT_TRUE(fs::exists(kokoro / "g2p_vocab.json"));
    EXPECT_EQ(b.logged(LogType::info, "Downloading shared kokoro G2P assets").size(), 2u);
    b.hub.clearRequests();
    D::ensureG2PAssets(b.models);
    EXPECT_TRUE(b.hub.requests().empty());
    EXPECT_EQ(b.logged(LogType::info, "Downloading shared kokoro G2P assets").size(), 2u);

    // Multilingual bundles: the decoder before the encoder; a bundle lacking one inner file comes again.
    D::ensureMultilingualG2PAssets(b.models);
    const auto first = b.fetched();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.front().starts_with("MultilingualG2PDecoder.mlmodelc/")) << first.front();
    EXPECT_TRUE(first.back().starts_with("MultilingualG2PEncoder.mlmodelc/")) << first.back();
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"})
        for (const auto& file : inner) EXPECT_EQ(test::readAll(kokoro / bundle / file), bundle + (" " + file));
    fs::remove(kokoro / "MultilingualG2PDecoder.mlmodelc/analytics/coremldata.bin");
    b.hub.clearRequests();
    b.env.log().clear();
    D::ensureMultilingualG2PAssets(b.models);
    EXPECT_GT(requestsUnder("MultilingualG2PDecoder.mlmodelc/"), 0u);
    EXPECT_EQ(requestsUnder("MultilingualG2PEncoder.mlmodelc/"), 0u);
    EXPECT_TRUE(fs::exists(kokoro / "MultilingualG2PDecoder.mlmodelc/analytics/coremldata.bin"));
    EXPECT_EQ(b.logged(LogType::info, "Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace...").size(), 1u);
    EXPECT_TRUE(b.logged(LogType::info, "Downloading MultilingualG2PEncoder").empty());

    // The model set: fetched once, then found in the cache without a request.
    const fs::path repo = D::ensureModels(KokoroAneVariant::english, b.models);
    EXPECT_EQ(repo, b.models / "kokoro-82m-coreml/ANE");
    EXPECT_TRUE(b.env.logged("Downloading Kokoro models (english) from HuggingFace..."));
    for (const auto& name : D::requiredModelFiles(KokoroAneVariant::english))
        EXPECT_TRUE(fs::exists(repo / name)) << name;
    b.hub.clearRequests();
    EXPECT_EQ(D::ensureModels(KokoroAneVariant::spanish, b.models), repo);
    EXPECT_TRUE(b.hub.requests().empty());
    EXPECT_EQ(b.logged(LogType::info, "Kokoro models (spanish) found in cache at " + repo.string()).size(), 1u);
    // Mandarin's set counts its polyphone bundle like a stage: without it the set is fetched.
    test::TempDir local;
    kt::writeRepository(local.path() / "ANE-zh");
    fs::remove(local.path() / "ANE-zh/af_heart.bin");
    atomicWriteFile(local.path() / "ANE-zh/voices/zf_001.bin", kt::voicePackBytes(1));
    zov::testing::kokoro::writeBundle(local.path() / "ANE-zh/g2pw/g2pw.mlmodelc",
                                      zov::testing::kokoro::describe("MandarinG2pwAbsent", {}, {}));
    kt::publishFolder(b.hub, local.path() / "ANE-zh", "ANE-zh/");
    const fs::path zh = b.models / kZh;
    fs::create_directories(zh);
    fs::copy(local.path() / "ANE-zh", zh, fs::copy_options::recursive);
    fs::remove_all(zh / "g2pw/g2pw.mlmodelc");
    EXPECT_EQ(D::ensureModels(KokoroAneVariant::mandarin, b.models), zh);
    EXPECT_TRUE(b.env.logged("Downloading Kokoro models (mandarin) from HuggingFace..."));
    EXPECT_TRUE(fs::exists(zh / "g2pw/g2pw.mlmodelc/coremldata.bin"));

    // Offline, the repository fetches fail at once while the lexicon's own fetch still goes out.
    fs::remove_all(kokoro);
    HFClient::setOfflineMode(true);
    b.hub.clearRequests();
    EXPECT_THROW(D::ensureG2PAssets(b.models), DownloadError);
    EXPECT_THROW(D::ensureMultilingualG2PAssets(b.models), DownloadError);
    EXPECT_TRUE(b.hub.requests().empty());
    EXPECT_EQ(D::ensureLexiconCache("us_lexicon_cache.json", b.models), kokoro / "us_lexicon_cache.json");
    EXPECT_EQ(b.fetched(), std::vector<std::string>{"us_lexicon_cache.json"});
}

}  // namespace
}  // namespace zov::speech
