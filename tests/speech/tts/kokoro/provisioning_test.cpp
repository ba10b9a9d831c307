// The store's language front ends: the Spanish lexicon's retry window on the
// store's clock, and the refusals of a front end asked of another variant or
// before the models are loaded.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/log/log.hpp"
#include "speech/tts/kokoro/model_store.hpp"
#include "tests/speech/tts/kokoro/fixtures.hpp"

namespace zov::speech {
namespace {

namespace kt = zov::test::kokoro;
using namespace std::chrono_literals;

TEST(KokoroProvisioningTest, SpanishLexiconFailureWaitsFiveMinutesBeforeTheNextTry) {
    test::TestHub hub;
    test::HubEnvironment env{hub};
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    KokoroAneModelStore store(env.root() / "models", KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::spanish,
                              KokoroAneVersion::legacy);
    std::chrono::steady_clock::time_point now{};
    store.setClockForTesting([&] { return now; });
    auto fetches = [&] {
        std::size_t n = 0;
        for (const auto& r : hub.requests()) n += r.path.ends_with("es_lexicon_cache.json");
        return n;
    };

    // Not on the hub: the rules alone, one warning, and no further try for 300 s.
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    const std::size_t tried = fetches();
    EXPECT_GT(tried, 0u);
    const auto warnings = sink->matching("Spanish lexicon unavailable (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].message.ends_with("); using spelling rules only")) << warnings[0].message;
    hub.addFile(kt::kRepo(), "es_lexicon_cache.json", kt::lexiconJSON({"hola", "adios"}), false);
    now += 299s;
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(fetches(), tried);
    EXPECT_EQ(sink->matching("Spanish lexicon unavailable (").size(), 1u);

    // From 300 s on it tries again; once loaded it is kept and never fetched again.
    now += 1s;
    EXPECT_EQ(store.spanishLexicon().lower.size(), 2u);
    EXPECT_EQ(sink->matching("Loaded Spanish lexicon (2 exceptions)").size(), 1u);
    const std::size_t loaded = fetches();
    EXPECT_GT(loaded, tried);
    now += 3600s;
    EXPECT_EQ(store.spanishLexicon().lower.size(), 2u);
    EXPECT_EQ(fetches(), loaded);

    // cleanup() drops the lexicon and the retry time: the next request reads the cached file again.
    store.cleanup();
    EXPECT_EQ(store.spanishLexicon().lower.size(), 2u);
}

TEST(KokoroProvisioningTest, FrontEndsOfAnotherVariantOrBeforeLoadingAreRefused) {
    test::TestHub hub;
    test::HubEnvironment env{hub};
    auto refusal = [](auto&& call) -> std::pair<KokoroAneError::Kind, std::string> {
        try {
            call();
        } catch (const KokoroAneError& e) {
            return {e.kind(), e.texts().empty() ? "" : e.texts()[0]};
        }
        return {KokoroAneError::Kind::modelNotLoaded, "no error"};
    };
    auto store = [&](KokoroAneVariant variant) {
        return std::make_unique<KokoroAneModelStore>(env.root() / "models", KokoroAneComputeUnits::cpuOnly(), variant,
                                                     KokoroAneVersion::legacy);
    };
    using K = KokoroAneError::Kind;
    for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        auto s = store(variant);
        EXPECT_EQ(refusal([&] { s->mandarinG2PPipeline(); }),
                  std::make_pair(K::inputProcessingFailed, std::string("Mandarin G2P requested on a non-mandarin store")));
        EXPECT_EQ(refusal([&] { s->japaneseG2PPipeline(); }),
                  std::make_pair(K::inputProcessingFailed, std::string("Japanese G2P requested on a non-japanese store")));
    }
    EXPECT_EQ(refusal([&] { store(KokoroAneVariant::japanese)->frenchG2PPipeline(); }),
              std::make_pair(K::inputProcessingFailed, std::string("French G2P requested on a non-french store")));
    EXPECT_EQ(refusal([&] { store(KokoroAneVariant::mandarin)->mandarinG2PPipeline(); }),
              std::make_pair(K::modelNotLoaded, std::string("Mandarin G2P (repo not initialized)")));
    // Nothing was fetched for any of them.
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
}  // namespace zov::speech
