// The manager over the english pack served by the loopback hub (HOME
// temporary): files of speech, defaults, the initialised state, and voices
// cloned from espeak-ng speech and kept as files.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/tts/pockettts/manager.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace pocket_test;
namespace Cloner = PocketTtsVoiceCloner;
const std::string kRepo = "PexlaInference/pocket-tts-coreml";

// The speaker projection the hub serves: 1,024 x 32 each, row-major. Latent 0
// is a row's value 0 (its level) and goes back to value 0 alone, so a clone
// keeps the level it speaks at; every other value comes out a mix of them all.
std::vector<float> recoverPinv() {
    std::vector<float> m(32768, 0.0f);
    m[0] = 1.0f;
    for (std::size_t k = 0; k < 1024; ++k)
        for (std::size_t l = 1; l < 32; ++l) m[k * 32 + l] = float(int((k * 7 + l * 3) % 11) - 5) / 100;
    return m;
}
std::vector<float> speakerProjection() {
    std::vector<float> m(32768, 0.0f);
    m[0] = 1.0f;
    for (std::size_t c = 1; c < 1024; ++c)
        for (std::size_t l = 0; l < 32; ++l) m[c * 32 + l] = float(int((c * 5 + l) % 9) - 4) / 10;
    return m;
}

// Value `col` of frame `f` of `raw` taken through the projection, written out.
double projected(const std::vector<float>& raw, std::size_t f, std::size_t col, const std::vector<float>& pinv,
                 const std::vector<float>& target) {
    double out = 0;
    for (std::size_t l = 0; l < 32; ++l) {
        double latent = 0;
        for (std::size_t k = 0; k < 1024; ++k) latent += double(raw[f * 1024 + k]) * pinv[k * 32 + l];
        out += latent * target[col * 32 + l];
    }
    return out;
}

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// RMS of each 1,920-sample window, as the stand-in encoder tags it.
std::vector<float> windowLevels(const std::vector<float>& x, std::size_t frames) {
    std::vector<float> out;
    for (std::size_t r = 0; r < frames; ++r) {
        double e = 0;
        for (std::size_t n = r * 1920; n < (r + 1) * 1920 && n < x.size(); ++n) e += double(x[n]) * x[n];
        out.push_back(float(std::sqrt(e / 1920)));
    }
    return out;
}

class PocketManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TempDir local;
        writePack(local.path());
        bundles::writeFile(local.path() / "constants_bin/speaker_proj_weight.bin", bundles::floatBytes(speakerProjection()));
        for (const auto& file : test::treeOf(local.path()))
            hub_.addFile(kRepo, "v2.1/english_2026-10/" + file, readFile(local.path() / file));
        hub_.addFile(kRepo, "encoder_recover_pinv.bin", bundles::floatBytes(recoverPinv()));
        hub_.addBundle(kRepo, "mimi_encoderv2.mlmodelc", bundles::mimiEncoder().dump());
    }
    // Speech of exactly `seconds` at 24 kHz mono, padded with silence.
    fs::path speech(double seconds) {
        const fs::path spoken = dir_ / "spoken.wav";
        if (!fs::exists(spoken)) test::speak("Hello there, this is a voice for cloning.", spoken);
        const fs::path out = dir_ / ("speech" + std::to_string(seconds) + ".wav");
        test::run("sox " + test::q(spoken) + " -r 24000 -c 1 -b 16 " + test::q(out) + " pad 0 15 trim 0 " +
                  std::to_string(seconds));
        return out;
    }
    static std::vector<float> samplesOf(const fs::path& wav) {
        const fs::path raw = wav.string() + ".f32";
        test::run("sox " + test::q(wav) + " -t f32 -e floating-point " + test::q(raw));
        return test::readRawFloats(raw);
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    test::ScopedHome home_{env_.root()};
    test::TempDir dir_;
};

TEST_F(PocketManagerTest, SpeaksToFilesOnceInitialised) {
    PocketTtsManager manager;  // english, "alba", the default cache folder
    const fs::path out = dir_ / "out.wav";
    bundles::writeFile(out, "old audio");
    EXPECT_EQ(errorOf([&] { manager.synthesizeToFile("Hi there.", out); }),
              "Model PocketTTS model not initialized not found");
    EXPECT_EQ(errorOf([&] { manager.makeSession(); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(readFile(out), "old audio");
    EXPECT_TRUE(hub_.resolveRequests().empty());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.isVoiceCloningAvailable());

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    const std::string text = "Hi there, friend.";
    manager.synthesizeToFile(text, out);
    EXPECT_EQ(shell("soxi -r " + test::q(out)), "24000");
    EXPECT_EQ(shell("soxi -c " + test::q(out)), "1");
    EXPECT_EQ(shell("soxi -b " + test::q(out)), "16");
    const auto samples = samplesOf(out);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.size() % 1920, 0u);
    EXPECT_NEAR(std::stod(shell("soxi -D " + test::q(out))), double(samples.size() / 1920) * 0.08, 1e-6);

    // The tones name the text's tokens, two frames each.
    const auto c = constants();
    const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(text, c.tokenizer, 509, 50, 2,
                                                                    PocketTtsLanguage::english, 512);
    ASSERT_EQ(chunks.size(), 1u);
    const auto tokens = c.tokenizer.encode(
        PocketTtsSynthesizer::normalizeText(chunks[0].text, false, PocketTtsLanguage::english).text);
    ASSERT_GE(samples.size() / 1920, 2 * tokens.size());
    for (std::size_t t = 0; t < tokens.size(); ++t)
        EXPECT_EQ(tones::decode(&samples[2 * t * 1920]).symbol, int(tokens[t] % tones::kSymbols)) << t;

    // The default voice applies to later calls; cleanup keeps the models.
    auto level = [&] {
        const auto r = manager.synthesizeDetailed("Go.");
        return tones::decode(r.samples.data()).amplitude;
    };
    EXPECT_NEAR(level(), tones::amplitudeForVoice(0.5f), 0.01f);
    manager.setDefaultVoice("bria");
    EXPECT_NEAR(level(), tones::amplitudeForVoice(2.5f), 0.01f);
    const auto requests = hub_.resolveRequests().size();
    manager.cleanup();
    EXPECT_THROW(level(), PocketTTSError);
    manager.initialize();
    EXPECT_NEAR(level(), tones::amplitudeForVoice(2.5f), 0.01f);
    EXPECT_EQ(hub_.resolveRequests().size(), requests);

    // A failing call keeps the file it would have replaced.
    const auto before = readFile(out);
    EXPECT_THROW(manager.synthesizeToFile("Hi.", out, std::string("nobody")), std::exception);
    EXPECT_EQ(readFile(out), before);
}

TEST_F(PocketManagerTest, ClonesVoicesFromSpeech) {
    PocketTtsManager manager;
    manager.initialize();
    EXPECT_EQ(errorOf([&] { manager.cloneVoice(speech(0.99)); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");

    const fs::path oneSecond = speech(1.0);
    const auto voice = manager.cloneVoice(oneSecond);
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    ASSERT_EQ(voice.promptLength, 13);
    ASSERT_EQ(voice.audioPrompt.size(), 13u * 1024);
    EXPECT_FALSE(voice.cacheSnapshot.has_value());
    // The recording's samples clone to the same voice as its file.
    const auto fromSamples = manager.modelStore().cloneVoice(samplesOf(oneSecond));
    EXPECT_EQ(fromSamples.promptLength, voice.promptLength);
    EXPECT_EQ(fromSamples.audioPrompt, voice.audioPrompt);
    const auto levels = windowLevels(samplesOf(oneSecond), 13);
    for (std::size_t r = 0; r < 13; ++r) EXPECT_NEAR(voice.audioPrompt[r * 1024], levels[r], 1e-4) << r;
    EXPECT_GT(levels[3], 0.01f);  // speech, not silence

    const fs::path file = dir_ / "voice.bin";
    bundles::writeFile(file, "an older voice");
    const auto saved = manager.cloneVoiceToFile(speech(12.0), file);
    EXPECT_EQ(saved.promptLength, 125);
    EXPECT_EQ(fs::file_size(file), 4096u * 125);
    const auto loaded = manager.loadClonedVoice(file);
    EXPECT_EQ(loaded.audioPrompt, saved.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 125);

    // The clone speaks at its own level: the tag of its last frame.
    const auto spoken = manager.synthesize("Go.", voice);
    const auto wavSamples = [&] {
        const fs::path wav = dir_ / "clone.wav";
        test::writeBytes(wav, spoken);
        return samplesOf(wav);
    }();
    const auto detailed = PocketTtsSynthesizer::synthesize({&manager.modelStore(), {}}, "Go.", voice, std::nullopt, 1,
                                                          false, 512, PocketTtsLanguage::english);
    EXPECT_NEAR(tones::decode(detailed.samples.data()).amplitude,
                tones::amplitudeForVoice(voice.audioPrompt[12 * 1024]), 0.005f);
    EXPECT_EQ(tones::decode(wavSamples.data()).symbol, tones::decode(detailed.samples.data()).symbol);

    // Silence clones to zero rows.
    const fs::path silence = dir_ / "silence.wav";
    test::run("sox -D -n -r 24000 -c 1 -b 16 " + test::q(silence) + " trim 0 2");
    const auto quiet = manager.cloneVoice(silence);
    EXPECT_EQ(quiet.promptLength, 25);
    for (float v : quiet.audioPrompt) ASSERT_EQ(v, 0.0f);  // finite, and nothing from nothing
}

// Samples handed over in memory go through the speaker projection the same
// way a recording's file does.
TEST_F(PocketManagerTest, ClonesFromSamplesThroughTheSpeakerProjection) {
    PocketTtsManager manager;
    manager.initialize();
    const fs::path recording = speech(1.5);
    const auto samples = samplesOf(recording);
    const auto voice = manager.cloneVoice(samples);
    ASSERT_EQ(voice.promptLength, 19);
    EXPECT_EQ(voice.audioPrompt, manager.cloneVoice(recording).audioPrompt);

    test::TempDir dir;
    const auto raw = Cloner::cloneVoice(samples, loadBundle(dir.path(), "raw", bundles::mimiEncoder()), std::nullopt);
    ASSERT_EQ(raw.audioPrompt.size(), voice.audioPrompt.size());
    const auto pinv = recoverPinv(), target = speakerProjection();
    for (std::size_t f : {0u, 6u, 18u})
        for (std::size_t col : {0u, 1u, 2u, 700u, 1023u})
            EXPECT_NEAR(voice.audioPrompt[f * 1024 + col], projected(raw.audioPrompt, f, col, pinv, target), 1e-3)
                << f << ", " << col;
}

TEST_F(PocketManagerTest, BadRecordingsAndVoiceFiles) {
    PocketTtsManager manager;
    const fs::path empty = dir_ / "empty.wav";
    bundles::writeFile(empty, "");
    EXPECT_EQ(errorOf([&] { manager.cloneVoice(empty); }).rfind("Processing failed: Failed to load audio file: ", 0),
              0u);

    const struct {
        std::size_t bytes;
        std::string error;
        std::int64_t frames;
    } files[] = {
        {4000, "Processing failed: Invalid voice file size: 4000 bytes (not divisible by embedding dim 1024)", 0},
        {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)", 0},
        {4096 * 126, "Processing failed: Voice file too large: 126 frames (max 125)", 0},
        {4096 * 125, "", 125},
        {4099, "", 1},
    };
    for (const auto& f : files) {
        const fs::path file = dir_ / ("voice" + std::to_string(f.bytes));
        bundles::writeFile(file, std::string(f.bytes, '\0'));
        if (f.error.empty()) {
            EXPECT_EQ(manager.loadClonedVoice(file).promptLength, f.frames);
        } else {
            EXPECT_EQ(errorOf([&] { manager.loadClonedVoice(file); }), f.error);
        }
    }
    // A prompt that could not be read back is never written.
    const fs::path kept = dir_ / "kept.bin";
    bundles::writeFile(kept, "keep");
    PocketTtsVoiceData odd{std::vector<float>(1000, 0.5f), 1, std::nullopt};
    EXPECT_THROW(manager.saveClonedVoice(odd, kept), PocketTTSError);
    EXPECT_EQ(readFile(kept), "keep");
}

// Encoder outputs in other layouts and widths, straight through the cloner.
TEST(PocketVoiceCloner, EncoderLayoutsWidthsAndProjection) {
    test::TempDir dir;
    std::vector<float> recording(30000);
    for (std::size_t n = 0; n < recording.size(); ++n) recording[n] = 0.3f * std::sin(0.05f * float(n)) * float(n % 7) / 7;

    const auto dense = Cloner::cloneVoice(recording, loadBundle(dir.path(), "dense", bundles::mimiEncoder()), std::nullopt);
    const auto half = Cloner::cloneVoice(
        recording, loadBundle(dir.path(), "half", bundles::mimiEncoder("float16", true)), std::nullopt);
    ASSERT_EQ(dense.promptLength, 16);  // ceil(30000 / 1920)
    ASSERT_EQ(half.audioPrompt.size(), dense.audioPrompt.size());
    for (std::size_t i = 0; i < dense.audioPrompt.size(); ++i)
        ASSERT_NEAR(half.audioPrompt[i], dense.audioPrompt[i], 2e-3) << i;

    // Reprojection equals the two products written out.
    std::vector<float> pinv(32768), target(32768);
    for (std::size_t i = 0; i < pinv.size(); ++i) {
        pinv[i] = float((i * 7) % 13) / 13 - 0.5f;
        target[i] = float((i * 5) % 11) / 11 - 0.5f;
    }
    const Cloner::SpeakerProjection projection{pinv, target};
    const auto reprojected = Cloner::cloneVoice(
        recording, loadBundle(dir.path(), "dense2", bundles::mimiEncoder()), projection);
    ASSERT_EQ(reprojected.audioPrompt.size(), 16u * 1024);
    for (std::size_t f : {0u, 15u})
        for (std::size_t col : {0u, 513u, 1023u})
            EXPECT_NEAR(reprojected.audioPrompt[f * 1024 + col], projected(dense.audioPrompt, f, col, pinv, target), 1e-4);

    // A narrower encoder keeps its width, but cannot be projected or saved.
    const auto narrowModel = loadBundle(dir.path(), "narrow", bundles::mimiEncoder("float32", false, 512));
    EXPECT_EQ(Cloner::cloneVoice(recording, narrowModel, std::nullopt).audioPrompt.size(), 16u * 512);
    EXPECT_EQ(errorOf([&] { Cloner::cloneVoice(recording, narrowModel, projection); }),
              "Processing failed: Encoder conditioning is 512 wide; the speaker projection needs 1024");
    // Doubles are refused rather than read as floats.
    EXPECT_EQ(errorOf([&] {
                  Cloner::cloneVoice(recording, loadBundle(dir.path(), "wide", bundles::mimiEncoder("float64")),
                                     std::nullopt);
              }),
              "Processing failed: Encoder conditioning is float64, expected 32-bit or 16-bit floats");
}

}  // namespace
}  // namespace zov::speech
