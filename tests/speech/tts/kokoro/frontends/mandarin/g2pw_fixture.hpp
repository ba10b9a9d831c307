#pragma once
// A polyphone-model folder made by the tests: a small vocabulary, a catalogue
// of a few polyphones and a stand-in bundle whose table reads 行 after 银 as
// ㄏㄤˊ and 好 before 奇 as ㄏㄠˋ.
#include <memory>
#include <unistd.h>

#include "platform/coreml/executor.hpp"
#include "speech/tts/kokoro/frontends/mandarin/g2pw_model.hpp"
#include "tests/plugins/g2pw_stand_in.hpp"
#include "tests/speech/tts/kokoro/frontends/mandarin/mandarin_fixture.hpp"

namespace zov::speech::test {

struct G2pwFixture {
    // "ㄝ" is a label no syllable decodes to.
    static constexpr const char* catalogText =
        "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n好\tㄏㄠˇ\n好\tㄏㄠˋ\n中\tㄓㄨㄥ\n中\tㄓㄨㄥˋ\n了\tㄌㄜ˙\n了\tㄝ\n";
    static constexpr const char* vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n好\n银\n行\n走\n中\n国\n奇\n了\n";

    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zov_g2pw_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    MandarinPolyphoneCatalog catalog{catalogText};

    G2pwFixture() {
        platform::coreml::registerExecutor("g2pw", "*", zov::test::g2pw::executor);
        writeFile(dir / "vocab.txt", vocabText);
        writeFile(dir / "POLYPHONIC_CHARS.txt", catalogText);
    }
    ~G2pwFixture() { std::filesystem::remove_all(dir); }

    int label(const std::string& reading) const {
        const auto& l = catalog.labels();
        return static_cast<int>(std::find(l.begin(), l.end(), reading) - l.begin());
    }

    nlohmann::json table(const std::string& variant = "") const {
        return {{"variant", variant},
                {"rules", nlohmann::json::array({{{"char", 7}, {"before", 6}, {"label", label("ㄏㄤˊ")}},
                                                 {{"char", 5}, {"after", 11}, {"label", label("ㄏㄠˋ")}},
                                                 {{"char", 12}, {"label", label("ㄝ")}}})}};
    }

    platform::coreml::MLModel load(const std::string& variant = "", std::int64_t length = 512,
                                   std::optional<std::int64_t> declaredLabels = {}) const {
        const auto bundle = zov::test::g2pw::writeG2pwBundle(dir, static_cast<std::int64_t>(catalog.labels().size()),
                                                              table(variant), length, declaredLabels);
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
        return platform::coreml::MLModel::load(bundle, configuration);
    }

    // Loaded from the folder as the model store does.
    std::shared_ptr<MandarinG2pwModel> model(const std::string& variant = "", std::int64_t length = 512) const {
        load(variant, length);
        return MandarinG2pwModel::load(dir);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

}  // namespace zov::speech::test
