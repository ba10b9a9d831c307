// The Kokoro manager end to end against the loopback hub with HOME in a test
// folder: what it fetches, what the spoken audio says about the phonemes and
// the voice row, long texts in chunks, voices and bad input.
#include "speech/tts/kokoro/manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "speech/runtime/download_types.hpp"
#include "speech/tts/frontend/english_text_normalizer.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace kt = zov::test::kokoro;
using Kind = KokoroAneError::Kind;

const std::string kText = "In 1984 I paid $5.";

// The words of the normalised text, all in the lexicon but "paid" (the G2P model's word).
std::vector<std::string> lexiconWords() {
    std::vector<std::string> out;
    for (const auto& w : text::words(EnglishTextNormalizer::normalizeForFrontend(kText + " hello world again")))
        if (text::toLower(w) != "paid") out.push_back(text::toLower(w));
    return out;
}

template <class F>
KokoroAneError managerErrorOf(F&& fn) {
    try {
        fn();
    } catch (const KokoroAneError& e) {
        return e;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::inputProcessingFailed("none");
}

class KokoroManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kt::registerStandIns();
        kt::publish(hub_, kt::lexiconJSON(lexiconWords()), {{"paid", {"p", "ˈ", "e", "ɪ", "d"}}});
    }

    fs::path repo() const { return home_ / ".cache/pexlaaudio/Models/kokoro-82m-coreml/ANE"; }

    // Frame ids and amplitudes of the result against the encoded phonemes and the voice's row.
    static void expectSpoken(const KokoroAneSynthesisResult& r, const std::string& phonemes, int voiceIndex) {
        const auto ids = kt::vocab().encode(phonemes);
        EXPECT_EQ(r.inputIds(), ids);
        const auto frames = kt::decode(r.samples());
        ASSERT_EQ(kt::idsOf(frames), kt::expectedFrameIds(ids));
        const double amplitude =
            zov::testing::kokoro::amplitudeOf(kt::timbreOf(voiceIndex, int(KokoroAneVocab::phonemeLength(phonemes)) - 1));
        for (const auto& f : frames) ASSERT_NEAR(f.amplitude, amplitude, 2e-3);
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    fs::path home_ = env_.root() / "home";
    test::ScopedHome scopedHome_{home_};
};

TEST_F(KokoroManagerTest, SpeaksEnglishFromAFreshCacheAndThenWithoutRequests) {
    KokoroAneManager manager(KokoroAneVariant::english);
    const auto result = manager.synthesizeDetailed(kText);
    const std::string phonemes = result.phonemes();
    // The fallback word reached the G2P model without initialize() (its files fetched first).
    EXPECT_NE(phonemes.find("ˈeɪd"), std::string::npos) << phonemes;
    EXPECT_EQ(result.normalizedText(), EnglishTextNormalizer::normalizeForFrontend(kText));
    EXPECT_EQ(manager.phonemes(kText), phonemes);
    expectSpoken(result, phonemes, 0);
    EXPECT_EQ(result.sampleRate(), 24000);
    EXPECT_FALSE(result.usedFastVocoder());

    // WAV bytes as soxi reads them: 24 kHz mono 16-bit, Σ durations × 25 ms.
    const auto wav = manager.synthesize(kText);
    test::TempDir out;
    test::writeBytes(out / "a.wav", wav);
    const auto soxi = [&](const std::string& flag) {
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("soxi " + flag + " " + test::q(out / "a.wav")).c_str(), "r"),
                                                pclose);
        char buf[128] = {};
        return p && fgets(buf, sizeof buf, p.get()) ? text::trim(buf) : std::string();
    };
    EXPECT_EQ(soxi("-r"), "24000");
    EXPECT_EQ(soxi("-c"), "1");
    EXPECT_EQ(soxi("-b"), "16");
    std::int64_t frames = 0;
    for (auto d : result.predictedDurations()) frames += d;
    EXPECT_EQ(soxi("-s"), std::to_string(frames * 600));
    EXPECT_EQ(result.acousticFrames(), frames);

    hub_.clearRequests();
    KokoroAneManager again(KokoroAneVariant::english);
    again.initialize();
    EXPECT_EQ(again.synthesizeDetailed(kText).samples(), result.samples());
    EXPECT_TRUE(hub_.requests().empty());
}

// A lexicon word with a sound the model cannot read goes to the word model
// whole; a flap counts as readable because the manager speaks it as "T".
TEST_F(KokoroManagerTest, LexiconWordsWithAnUnreadableSoundGoToTheWordModel) {
    auto vocabulary = nlohmann::json::parse(kt::vocabJSON());
    vocabulary.erase("\u027E");
    hub_.changeFile(kt::kRepo(), "ANE/vocab.json", vocabulary.dump());
    hub_.changeFile(kt::kRepo(), "us_lexicon_cache.json", R"({"lower": {"paid": ["p", "ˈ", "e", "ʏ", "d"],
        "butter": ["b", "ˈ", "ʌ", "ɾ", "ɚ"]}, "caseSensitive": {}})");
    KokoroAneManager manager(KokoroAneVariant::english);
    EXPECT_EQ(manager.phonemes("paid butter"), "pˈeɪd bˈʌTɚ");
}

TEST_F(KokoroManagerTest, LongTextIsSpokenChunkByChunkBackToBack) {
    KokoroAneManager manager(KokoroAneVariant::english);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "hello world again. ";
    const auto whole = manager.phonemes(text);
    ASSERT_GT(KokoroAneVocab::phonemeLength(whole), 510u);
    const auto result = manager.synthesizeDetailed(text);
    EXPECT_EQ(result.phonemes(), whole);

    const auto vocab = kt::vocab();
    std::vector<std::int32_t> ids;
    std::vector<float> samples;
    int chunks = 0;
    for (const auto& chunk : PhonemeChunker::chunk(whole, 510, PhonemeChunker::defaultBoundaryPunctuation(), true)) {
        const auto part = manager.synthesizeFromPhonemesDetailed(chunk);
        ids.insert(ids.end(), part.inputIds().begin(), part.inputIds().end());
        samples.insert(samples.end(), part.samples().begin(), part.samples().end());
        ++chunks;
    }
    EXPECT_GE(chunks, 2);
    EXPECT_EQ(result.inputIds(), ids);
    EXPECT_EQ(result.samples(), samples);
    EXPECT_EQ(result.encoderTokens(), int(ids.size()));

    std::string over(511, 'a');
    EXPECT_STREQ(managerErrorOf([&] { manager.synthesizeFromPhonemes(over); }).what(),
                 "KokoroAne phoneme sequence has 511 characters (max 510).");
}

// Slow speech makes a full-length chunk longer than the models' 2000 frames:
// both chains cut it again at its last word boundary under the cap instead
// of failing the text.
TEST_F(KokoroManagerTest, AChunkPastTheFrameCapIsSpokenInPiecesCutAtWords) {
    kt::ScopedPins pins(kt::publishV3(hub_));
    std::string text;
    for (int i = 0; i < 30; ++i) text += "hello world again. ";
    for (auto version : {KokoroAneVersion::legacy, KokoroAneVersion::v3}) {
        SCOPED_TRACE(version == KokoroAneVersion::v3 ? "v3" : "legacy");
        KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt,
                                 KokoroAneComputeUnits::defaultUnits(), nullptr, version);
        const auto whole = manager.phonemes(text);
        const auto chunks = PhonemeChunker::chunk(whole, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
        ASSERT_GE(KokoroAneVocab::phonemeLength(chunks.front()), 500u);
        const auto r = manager.synthesizeDetailed(text, std::nullopt, 0.4f);
        EXPECT_EQ(r.phonemes(), whole);

        // The pieces between boundary ids: each under the cap, each ending at a word's end.
        const auto& ids = r.inputIds();
        const auto& durations = r.predictedDurations();
        ASSERT_EQ(durations.size(), ids.size());
        const std::int32_t space = kt::vocab().map().at(" ");
        std::int64_t total = 0;
        std::vector<std::vector<std::int32_t>> pieces;  // ids between the boundaries
        std::map<std::int32_t, std::int64_t> framesOf;  // the stand-in's duration of each id
        for (std::size_t start = 0; start < ids.size();) {
            ASSERT_EQ(ids[start], 0);
            std::size_t end = start + 1;
            while (ids[end] != 0) ++end;
            std::int64_t frames = 0;
            for (std::size_t i = start; i <= end; ++i) {
                frames += durations[i];
                framesOf[ids[i]] = durations[i];
            }
            EXPECT_LE(frames, 2000) << pieces.size();
            EXPECT_NE(ids[end - 1], space) << pieces.size();
            pieces.emplace_back(ids.begin() + std::ptrdiff_t(start) + 1, ids.begin() + std::ptrdiff_t(end));
            total += frames;
            start = end + 1;
        }
        EXPECT_GT(pieces.size(), chunks.size());

        // Each cut is the last word boundary under the cap: a piece that two
        // more words of its chunk follow could not have taken the next one too.
        std::size_t piece = 0;
        for (const auto& chunk : chunks) {
            const auto encoded = kt::vocab().encode(chunk);
            const std::vector<std::int32_t> sounds(encoded.begin() + 1, encoded.end() - 1);
            for (std::size_t at = 0;; ++at) {
                ASSERT_LT(piece, pieces.size());
                const auto& p = pieces[piece++];
                ASSERT_LE(at + p.size(), sounds.size());
                ASSERT_TRUE(std::equal(p.begin(), p.end(), sounds.begin() + std::ptrdiff_t(at))) << piece;
                at += p.size();
                if (at == sounds.size()) break;
                ASSERT_EQ(sounds[at], space) << piece;
                std::int64_t withNextWord = framesOf[0] + framesOf[space];
                for (auto id : p) withNextWord += framesOf[id];
                std::size_t next = at + 1;
                while (next < sounds.size() && sounds[next] != space) withNextWord += framesOf[sounds[next++]];
                if (next < sounds.size()) EXPECT_GE(withNextWord, 2000) << "piece " << piece;
            }
        }
        EXPECT_EQ(piece, pieces.size());
        EXPECT_EQ(r.acousticFrames(), total);
        EXPECT_EQ(r.samples().size(), static_cast<std::size_t>(total) * 600);

        // Nothing but the spaces at the cuts is lost.
        auto sounds = [&](std::vector<std::int32_t> v) {
            std::erase_if(v, [&](std::int32_t id) { return id == 0 || id == space; });
            return v;
        };
        std::vector<std::int32_t> chunkIds;
        for (const auto& chunk : chunks) {
            const auto encoded = kt::vocab().encode(chunk);
            chunkIds.insert(chunkIds.end(), encoded.begin(), encoded.end());
        }
        EXPECT_EQ(sounds(ids), sounds(chunkIds));
    }
}

// A cached pack cut short, or holding a value that is not finite, is no
// pack: it is fetched again, and a whole one is used as it is.
TEST_F(KokoroManagerTest, ACachedPackCutShortOrNotFiniteIsFetchedAgain) {
    const std::string good = kt::voicePackBytes(0);
    std::string nan = good, infinite = good;
    const float bad[] = {NAN, INFINITY};
    std::memcpy(nan.data() + 4 * 1000, &bad[0], 4);
    std::memcpy(infinite.data() + 4 * 130559, &bad[1], 4);
    const struct {
        const char* name;
        std::string cached;
        bool fetched;
    } cases[] = {{"whole", good, false}, {"cut short", good.substr(0, good.size() - 4), true},
                 {"NaN", nan, true}, {"infinity", infinite, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        atomicWriteFile(repo() / "af_heart.bin", c.cached);
        hub_.clearRequests();
        EXPECT_EQ(KokoroAneResourceDownloader::ensureVoicePack("af_heart", repo(), KokoroAneVariant::english),
                  repo() / "af_heart.bin");
        EXPECT_EQ(!hub_.requests().empty(), c.fetched);
        EXPECT_EQ(test::readAll(repo() / "af_heart.bin"), good);
    }
}

TEST_F(KokoroManagerTest, VoicesComeFromBinaryOrJsonPacksAndBadNamesFail) {
    KokoroAneManager manager(KokoroAneVariant::english);
    const std::string phonemes = "hɛlɔ wɔrld";
    expectSpoken(manager.synthesizeFromPhonemesDetailed(phonemes, "am_adam"), phonemes, 1);
    EXPECT_EQ(fs::file_size(repo() / "am_adam.bin"), 522240u);

    // A binary pack one byte short is not taken; the JSON pack is.
    hub_.addFile(kt::kRepo(), "ANE/bf_emma.bin", kt::voicePackBytes(2).substr(1));
    hub_.addFile(kt::kRepo(), "voices/bf_emma.json", kt::voicePackJSON(2), false);
    expectSpoken(manager.synthesizeFromPhonemesDetailed(phonemes, "bf_emma"), phonemes, 2);

    hub_.clearRequests();
    const auto bad = managerErrorOf([&] { manager.synthesizeFromPhonemes(phonemes, "--"); });
    EXPECT_EQ(bad.kind(), Kind::downloadFailed);
    EXPECT_STREQ(bad.what(), "KokoroAne download failed: Invalid voice name: --");
    EXPECT_TRUE(hub_.requests().empty());
    const auto unknown = managerErrorOf([&] { manager.synthesizeFromPhonemes(phonemes, "zz_none"); });
    EXPECT_EQ(unknown.kind(), Kind::voiceNotFound);

    // Japanese packs have no JSON form: a short pack is no voice at all.
    hub_.addFile(kt::kRepo(), "ANE-ja/voices/jf_short.bin", std::string(522239, '\0'));
    const auto ja = managerErrorOf([&] {
        KokoroAneResourceDownloader::ensureVoicePack("jf_short", home_ / "ja", KokoroAneVariant::japanese);
    });
    EXPECT_EQ(ja.kind(), Kind::voiceNotFound);
    EXPECT_EQ(ja.available().size(), 5u);
    EXPECT_FALSE(fs::exists(home_ / "ja/voices/jf_short.bin"));
}

TEST_F(KokoroManagerTest, BadInputFailsWithTheFamilysErrors) {
    KokoroAneManager english(KokoroAneVariant::english);
    EXPECT_EQ(managerErrorOf([&] { english.synthesize(""); }).kind(), Kind::inputProcessingFailed);

    KokoroAneManager spanish(KokoroAneVariant::spanish);
    EXPECT_STREQ(managerErrorOf([&] { spanish.synthesize("¿?!"); }).what(),
                 "KokoroAne input processing failed: G2P produced no phonemes for '¿?!'.");
}

TEST_F(KokoroManagerTest, CleanupCancelsALoadWaitingOnItsDownload) {
    hub_.failNext(kt::kRepo(), "ANE/vocab.json", {.stallMs = 600000, .stallAfter = 4});
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy);
    bool cancelled = false;
    std::string failure = "none";
    std::thread loader([&] {
        try {
            store.loadIfNeeded();
        } catch (const std::exception& e) {
            // A cancelled transfer surfaces as the transfer's own cancellation error.
            cancelled = RetryPolicy::isCancellation(std::current_exception());
            failure = e.what();
        }
    });
    const auto stalled = [&] {
        for (const auto& r : hub_.requests())
            if (r.path.ends_with("ANE/vocab.json")) return true;
        return false;
    };
    while (!stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    store.cleanup();
    loader.join();
    EXPECT_TRUE(cancelled) << failure;
    EXPECT_FALSE(store.isLoaded());
    // The next load starts afresh and completes.
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
}

// What a caller of a shared load came away with.
struct LoadOutcome {
    std::string error = "none";
    bool cancelled = false;
};

std::future<LoadOutcome> loadInBackground(KokoroAneModelStore& store, const CancellationToken& token) {
    return std::async(std::launch::async, [&store, token] {
        LoadOutcome o;
        try {
            store.loadIfNeeded(token);
        } catch (const std::exception& e) {
            o.error = e.what();
            o.cancelled = RetryPolicy::isCancellation(std::current_exception());
        }
        return o;
    });
}

// The store's shared-load events as they come, and a test's wait for them.
class LoadEvents {
public:
    using Event = KokoroAneModelStore::LoadEvent;
    void operator()(Event e) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(e);
            if (e == Event::left && onFirstLeave_) hook = std::exchange(onFirstLeave_, nullptr);
        }
        changed_.notify_all();
        if (hook) hook();
    }
    // Waits until `n` events of any of `kinds` were seen; answers every event seen.
    std::vector<Event> waitFor(std::initializer_list<Event> kinds, std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return std::size_t(std::count_if(seen_.begin(), seen_.end(), [&](Event e) {
                       return std::find(kinds.begin(), kinds.end(), e) != kinds.end();
                   })) >= n;
        });
        return seen_;
    }
    // Runs on the thread of the first caller to stop waiting, between its
    // leaving and whatever its leaving sets off.
    void onFirstLeave(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onFirstLeave_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> seen_;
    std::function<void()> onFirstLeave_;
};

// A legacy store whose vocabulary answer the test holds back: a load is in
// flight from the request until release().
struct HeldLoad {
    HeldLoad(test::TestHub& hub, const fs::path& repo) {
        hub.failNext(kt::kRepo(), "ANE/vocab.json", {.hold = [this] {
                         reached.set_value();
                         released.wait();
                     }});
        fs::remove_all(repo / "vocab.json");
        store.setLoadObserverForTesting(std::ref(events));
    }
    ~HeldLoad() { release(); }
    void release() {
        std::call_once(once, [this] { releaser.set_value(); });
    }

    std::promise<void> reached, releaser;
    std::shared_future<void> released = releaser.get_future().share();
    std::once_flag once;
    LoadEvents events;
    KokoroAneModelStore store{std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy};
};

// A load shared by two callers: each sees only its own cancellation, and the
// load goes on while anyone still waits for it.
TEST_F(KokoroManagerTest, ASharedLoadEndsOnlyWhenEveryWaiterHasGone) {
    using Event = LoadEvents::Event;
    for (const bool creatorCancels : {false, true}) {
        SCOPED_TRACE(creatorCancels ? "the caller that started it cancels" : "a caller that joined it cancels");
        HeldLoad held(hub_, repo());
        CancellationToken creator, joiner;
        auto first = loadInBackground(held.store, creator);
        held.reached.get_future().wait();
        auto second = loadInBackground(held.store, joiner);
        // The second caller joins the load in flight before anyone cancels.
        EXPECT_EQ(held.events.waitFor({Event::started, Event::joined}, 2),
                  (std::vector<Event>{Event::started, Event::joined}));
        auto& leaving = creatorCancels ? first : second;
        auto& staying = creatorCancels ? second : first;
        (creatorCancels ? creator : joiner).cancel();
        // One that joined leaves at once, while the load still waits for its answer.
        if (!creatorCancels) leaving.wait();
        const bool loadedMeanwhile = held.store.isLoaded();
        held.release();
        EXPECT_FALSE(loadedMeanwhile);
        const LoadOutcome left = leaving.get(), stayed = staying.get();
        EXPECT_TRUE(left.cancelled) << left.error;
        EXPECT_EQ(stayed.error, "none");
        EXPECT_TRUE(held.store.isLoaded());
    }
}

// A caller that asks just as the last waiter leaves either keeps the load
// going or starts its own; it never receives the leaver's cancellation.
TEST_F(KokoroManagerTest, ACallerArrivingAsTheLastWaiterLeavesIsNotCancelled) {
    using Event = LoadEvents::Event;
    HeldLoad held(hub_, repo());
    CancellationToken creator, latecomer;
    std::future<LoadOutcome> late;
    held.events.onFirstLeave([&] {
        late = loadInBackground(held.store, latecomer);
        held.events.waitFor({Event::joined, Event::started}, 2);
    });
    auto first = loadInBackground(held.store, creator);
    held.reached.get_future().wait();
    creator.cancel();
    held.release();
    const LoadOutcome left = first.get(), arrived = late.get();
    EXPECT_TRUE(left.cancelled) << left.error;
    EXPECT_EQ(arrived.error, "none");
    EXPECT_FALSE(latecomer.isCancelled());
    EXPECT_TRUE(held.store.isLoaded());
}

}  // namespace
}  // namespace zov::speech
