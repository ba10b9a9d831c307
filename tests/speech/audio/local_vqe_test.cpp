#include "speech/audio/local_vqe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <future>
#include <thread>

#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace coreml = platform::coreml;
namespace fs = std::filesystem;

// Stand-in enhancer: output = (mic - ref / 2) delayed by 256 samples, the
// delay carried in the state "delay". A gate lets a test hold a call open.
std::atomic<int> calls{0};
std::atomic<bool> gateOpen{true};
std::atomic<bool> dropEnhanced{false};

std::map<std::string, coreml::MLFeatureValue> enhancer(const std::map<std::string, coreml::MLFeatureValue>& in) {
    ++calls;
    while (!gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto mic = *in.at("mic").multiArrayValue();
    const auto ref = *in.at("ref").multiArrayValue();
    const auto delay = *in.at("in_delay").multiArrayValue();
    const std::int64_t n = mic.count();
    std::vector<float> combined;
    for (std::int64_t i = 0; i < 256; ++i) combined.push_back(delay[i].floatValue());
    for (std::int64_t i = 0; i < n; ++i) combined.push_back(mic[i].floatValue() - 0.5f * ref[i].floatValue());
    coreml::MLMultiArray enhanced({1, n}, coreml::MLMultiArrayDataType::float32);
    coreml::MLMultiArray next({1, 256}, coreml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) enhanced[i] = combined[static_cast<std::size_t>(i)];
    for (std::int64_t i = 0; i < 256; ++i) next[i] = combined[static_cast<std::size_t>(n + i)];
    coreml::MLMultiArray extra({1}, coreml::MLMultiArrayDataType::float32);
    std::map<std::string, coreml::MLFeatureValue> out{{"out_delay", next}, {"extra", extra}};
    if (!dropEnhanced) out["enhanced"] = enhanced;
    return out;
}

std::string metadata(int block, bool states = true, int refBlock = 0, bool withEnhanced = true) {
    const std::string shape = "[1, " + std::to_string(block) + "]";
    const std::string refShape = refBlock ? "[" + std::to_string(refBlock) + ", 1]" : shape;
    std::string inputs = R"({"name": "mic", "dataType": "float32", "shape": )" + shape + R"(},
        {"name": "ref", "dataType": "float32", "shape": )" + refShape + "}";
    std::string outputs = R"({"name": "extra", "dataType": "float32", "shape": [1]})";
    if (withEnhanced) outputs += R"(, {"name": "enhanced", "dataType": "float32", "shape": )" + shape + "}";
    if (states) {
        // Declared half precision: zero states are float32 all the same.
        inputs += R"(, {"name": "in_delay", "dataType": "float16", "shape": [1, 256]})";
        outputs += R"(, {"name": "out_delay", "dataType": "float32", "shape": [1, 256]})";
    }
    return R"({"executor": "test_vqe", "inputs": [)" + inputs + R"(], "outputs": [)" + outputs + "]}";
}

class LocalVqeTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls = 0;
        gateOpen = true;
        dropEnhanced = false;
        coreml::registerExecutor("test_vqe", "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
                                     return enhancer(in);
                                 }));
    }
    void TearDown() override { coreml::unregisterExecutor("test_vqe", "*"); }

    coreml::MLModel model(const std::string& name, const std::string& md) {
        const fs::path p = dir_ / (name + ".mlmodelc");
        fs::create_directories(p);
        zov::atomicWriteFile(p / "metadata.json", md);
        zov::atomicWriteFile(p / "coremldata.bin", "x");
        return coreml::MLModel::load(p);
    }

    static std::vector<float> signal(int n, float scale, int phase = 0) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * float(i + phase));
        return v;
    }
    static void expectEnhanced(const std::vector<float>& out, const std::vector<float>& mic,
                               const std::vector<float>& ref, std::size_t from = 0) {
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], mic[from + i] - 0.5f * ref[from + i], 1e-3) << i;  // the state is half precision
    }

    test::TempDir dir_;
};

TEST_F(LocalVqeTest, SmallBlocksRemoveTheDelayExactly) {
    LocalVqeStream stream(model("small", metadata(256)), 256);
    EXPECT_EQ(stream.samplesPerCall(), 256);
    EXPECT_EQ(stream.stateCount(), 1);
    const auto mic = signal(512, 0.5f), ref = signal(512, 0.2f, 77);
    EXPECT_TRUE(stream.enhance({}, {}).empty());
    EXPECT_EQ(calls, 0);
    std::vector<float> out;
    auto push = [&](std::size_t from, std::size_t n) {
        auto got = stream.enhance(std::span(mic).subspan(from, n), std::span(ref).subspan(from, n));
        out.insert(out.end(), got.begin(), got.end());
        return got.size();
    };
    EXPECT_EQ(push(0, 100), 0u);
    EXPECT_EQ(push(100, 156), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(push(256, 256), 256u);
    const auto rest = stream.flush();
    EXPECT_EQ(rest.size(), 256u);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), 512u);
    expectEnhanced(out, mic, ref);

    // A new clip behaves like a new stream; an empty flush runs nothing.
    const int before = calls;
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_EQ(calls, before);
    EXPECT_EQ(push(0, 256), 0u);
    stream.reset();
    EXPECT_EQ(push(0, 256), 0u);

    try {
        stream.enhance(std::vector<float>(300), std::vector<float>(299));
        FAIL();
    } catch (const LocalVqeError& e) {
        EXPECT_EQ(e.kind(), LocalVqeError::Case::lengthMismatch);
        EXPECT_STREQ(e.what(), "LocalVQE mic (300) and reference (299) sample counts differ");
    }
}

TEST_F(LocalVqeTest, LargeBlocksAndWholeSignals) {
    auto m = model("large", metadata(4096));
    LocalVqeStream stream(m, 4096);
    const auto mic = signal(10000, 0.5f), ref = signal(10000, 0.3f, 5);
    auto first = stream.enhance(mic, ref);
    EXPECT_EQ(first.size(), 7936u);
    auto rest = stream.flush();
    EXPECT_EQ(rest.size(), 2064u);
    first.insert(first.end(), rest.begin(), rest.end());
    expectEnhanced(first, mic, ref);

    LocalVqeManager manager(LocalVqeConfig::defaultConfig(), m);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(manager.process(std::vector<float>{}, std::vector<float>{}).empty());
    calls = 0;
    EXPECT_EQ(manager.process(signal(1000, 0.4f)).size(), 1000u);
    EXPECT_EQ(calls, 1);
    calls = 0;
    const auto whole = manager.process(signal(4096, 0.4f));
    EXPECT_EQ(whole.size(), 4096u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(manager.process(signal(4096, 0.4f)), whole);  // nothing carries over

    // Concurrent batch calls each get their own stream.
    auto a = std::async(std::launch::async, [&] { return manager.process(mic, ref); });
    auto b = std::async(std::launch::async, [&] { return manager.process(ref, mic); });
    expectEnhanced(a.get(), mic, ref);
    expectEnhanced(b.get(), ref, mic);

    // Files: a missing reference is silence, a longer one is cut, a shorter one padded.
    test::run("sox -n -r 16000 -c 1 -b 16 " + test::q(dir_ / "mic.wav") + " synth 1 sine 300");
    test::run("sox -n -r 16000 -c 1 -b 16 " + test::q(dir_ / "long.wav") + " synth 2 sine 500");
    test::run("sox -n -r 16000 -c 1 -b 16 " + test::q(dir_ / "short.wav") + " synth 0.5 sine 500");
    const auto micSamples = AudioConverter().resampleAudioFile(dir_ / "mic.wav");
    EXPECT_EQ(manager.process(dir_ / "mic.wav", std::nullopt), manager.process(micSamples));
    auto longRef = AudioConverter().resampleAudioFile(dir_ / "long.wav");
    longRef.resize(micSamples.size());
    EXPECT_EQ(manager.process(dir_ / "mic.wav", dir_ / "long.wav"), manager.process(micSamples, longRef));
    auto shortRef = AudioConverter().resampleAudioFile(dir_ / "short.wav");
    shortRef.resize(micSamples.size(), 0.0f);
    EXPECT_EQ(manager.process(dir_ / "mic.wav", dir_ / "short.wav"), manager.process(micSamples, shortRef));
}

TEST_F(LocalVqeTest, ContractAndLoadingErrors) {
    auto message = [](auto make) {
        try {
            make();
        } catch (const LocalVqeError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { LocalVqeStream s(model("nostate", metadata(256, false)), 256); }),
              "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors");
    const auto file = [&](const std::string& name) { return (dir_ / (name + ".mlmodelc/metadata.json")).string(); };
    EXPECT_EQ(message([&] { LocalVqeStream s(model("refshape", metadata(4096, true, 4096)), 4096); }),
              "Failed to load LocalVQE model: " + file("refshape") + ": model consumes 4096 samples per call, expected 4096");
    LocalVqeConfig realtime;
    realtime.chunk = LocalVqeChunk::realtime16ms;
    LocalVqeManager mismatched(realtime, model("big", metadata(4096)));
    EXPECT_EQ(message([&] { mismatched.makeStream(); }),
              "Failed to load LocalVQE model: " + file("big") + ": model consumes 4096 samples per call, expected 256");
    EXPECT_EQ(message([&] { mismatched.process(std::vector<float>(10)); }),
              "Failed to load LocalVQE model: " + file("big") + ": model consumes 4096 samples per call, expected 256");

    // Sizes from the description are checked before anything is allocated:
    // a product that would wrap to the block size, and states of gigabytes.
    const auto described = [](const std::string& mic, const std::string& states) {
        return R"({"executor": "test_vqe", "inputs": [{"name": "mic", "dataType": "float32", "shape": )" + mic +
               R"(}, {"name": "ref", "dataType": "float32", "shape": )" + mic + "}" + states +
               R"(], "outputs": [{"name": "enhanced", "dataType": "float32", "shape": [1, 256]},
                                 {"name": "out_a", "dataType": "float32", "shape": [1]},
                                 {"name": "out_b", "dataType": "float32", "shape": [1]}]})";
    };
    const struct {
        const char* name;
        std::string metadata;
        std::string says;
    } refused[] = {
        {"wraps", described("[1, 1099511627776, 1099511627776]", R"(, {"name": "in_a", "dataType": "float32", "shape": [1]})"),
         "model consumes an uncountable number of samples per call, expected 256"},
        {"gigabyte", described("[1, 256]", R"(, {"name": "in_a", "dataType": "float32", "shape": [268435456]})"),
         "asks for 1073741824 bytes for state \"in_a\", beyond the 512 MiB one model may hold"},
        {"together", described("[1, 256]", R"(, {"name": "in_a", "dataType": "float32", "shape": [100000000]},
                                                {"name": "in_b", "dataType": "float32", "shape": [100000000]})"),
         "for state \"in_b\", beyond the 512 MiB"},
    };
    for (const auto& r : refused) {
        const std::string got = message([&] { LocalVqeStream s(model(r.name, r.metadata), 256); });
        EXPECT_TRUE(got.starts_with("Failed to load LocalVQE model: ")) << got;
        EXPECT_NE(got.find(file(r.name)), std::string::npos) << got;
        EXPECT_NE(got.find(r.says), std::string::npos) << got;
    }
    LocalVqeManager none(LocalVqeConfig::defaultConfig(), coreml::MLModel{});
    EXPECT_EQ(message([&] { none.makeStream(); }), "LocalVQE not initialized");
    const std::string missing = message([&] { LocalVqeManager m(LocalVqeConfig::defaultConfig(), dir_.path()); });
    EXPECT_TRUE(missing.starts_with("Failed to load LocalVQE model: " + (dir_ / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": "))
        << missing;

    // A folder holding the configured bundle loads.
    model("localvqe-v1.2-1.3M-16ms", metadata(256));
    LocalVqeConfig small{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, coreml::MLComputeUnits::cpuOnly};
    LocalVqeManager fromFolder(small, dir_.path());
    EXPECT_EQ(fromFolder.makeStream()->samplesPerCall(), 256);

    // A failed call ends the clip: what was buffered is dropped.
    LocalVqeStream stream(model("flaky", metadata(256, true, 0, false)), 256);
    stream.enhance(std::vector<float>(100, 0.1f), std::vector<float>(100, 0.0f));
    dropEnhanced = true;
    EXPECT_EQ(message([&] { stream.enhance(std::vector<float>(300, 0.1f), std::vector<float>(300, 0.0f)); }),
              "LocalVQE processing failed: missing 'enhanced' output");
    dropEnhanced = false;
    EXPECT_TRUE(stream.flush().empty());
}

TEST_F(LocalVqeTest, OperationsQueueAndWaitersCanBeCancelled) {
    LocalVqeStream stream(model("gated", metadata(256)), 256);
    gateOpen = false;
    auto holder = std::async(std::launch::async, [&] {
        return stream.enhance(std::vector<float>(512, 0.2f), std::vector<float>(512, 0.0f));
    });
    while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CancellationToken token;
    auto waiter = std::async(std::launch::async, [&] { return stream.flush(token); });
    auto next = std::async(std::launch::async, [&] {
        // Queued after the cancelled waiter; receives the slot in its turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return stream.flush();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
    EXPECT_THROW(waiter.get(), Cancelled);
    gateOpen = true;
    EXPECT_EQ(holder.get().size(), 256u);
    EXPECT_EQ(next.get().size(), 256u);  // saw the buffers exactly as the holder left them

    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(stream.reset(cancelled), Cancelled);
    stream.reset();
}

}  // namespace
}  // namespace zov::speech
