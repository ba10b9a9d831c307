// zov-speech fetch and diarize end to end: the real binary against a loopback
// hub, with a scripted Nemotron 3 executor, media made by ffmpeg and a
// microphone track made by sox.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/diarization/der.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/temp_folder.hpp"

extern char** environ;

namespace zov::test {
namespace {

namespace fs = std::filesystem;

const std::string kRepo = "PexlaInference/nemotron-3-diarization-coreml";
const std::string kBundle = "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc";

struct Turn {
    int slot;
    double start, end;
};
// Slots 3, 1, 3, 0 in time order: output speakers 0, 1, 0, 2.
const std::vector<Turn> kScript = {{3, 0.40, 1.60}, {1, 1.84, 3.20}, {3, 3.44, 4.40}, {0, 4.64, 5.60}};

std::string bundleMetadata() {
    nlohmann::json script = nlohmann::json::array();
    for (const auto& t : kScript) script.push_back({t.slot, t.start, t.end});
    auto f32 = [](const char* name, std::vector<int> shape) {
        return nlohmann::json{{"name", name}, {"type", "multiArray"}, {"dataType", "float32"}, {"shape", shape}};
    };
    auto i32 = [](const char* name) {
        return nlohmann::json{{"name", name}, {"type", "multiArray"}, {"dataType", "int32"}, {"shape", {1}}};
    };
    nlohmann::json meta = {
        {"executor", "nemotron3-script"},
        {"metadata", {{"userDefined", {{"chunk_len", "340"}, {"left_context", "0"}, {"script", script.dump()}}}}},
        {"inputs",
         {f32("chunk", {1, 3040, 128}), i32("chunk_lengths"), f32("spkcache", {1, 264, 512}), i32("spkcache_lengths"),
          f32("fifo", {1, 40, 512}), i32("fifo_lengths")}},
        {"outputs",
         {f32("speaker_preds", {1, 684, 8}), f32("speaker_preds_10ms", {1, 5472, 8}),
          f32("chunk_pre_encode_embs", {1, 380, 512})}},
    };
    return meta.dump();
}

std::string silenceTable(std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
        const float v = 0.001f * static_cast<float>(i / 4 % 7);
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

void sh(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

class DiarizeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zov-diarize-e2e-" + uuidString());
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        models_ = root_ / "models";
        hub_.addBundle(kRepo, kBundle, bundleMetadata());
        hub_.addFile(kRepo, "learnable_sil_emb.bin", silenceTable(2048));
        // Files the offline configuration never needs.
        hub_.addBundle(kRepo, "split/Nemotron3Diarizer_s32_split.mlmodelc", "{}");
        hub_.addFile(kRepo, "pre_encode_proj_t.bin", std::string(64, 'p'));
        hub_.addFile(kRepo, "README.md", "# Nemotron 3", false);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    RunResult run(const std::vector<std::string>& args) {
        const std::string bin = std::string(ZOV_BINARY_DIR) + "/speech/cli/zov-speech";
        const std::string plugin = std::string(ZOV_BINARY_DIR) + "/plugins/libzov_plugin_nemotron3_script.so";
        const std::string tag = uuidString();
        const fs::path outPath = root_ / (tag + ".out"), errPath = root_ / (tag + ".err");
        std::vector<std::string> env = {"REGISTRY_URL=" + hub_.baseURL(), "HOME=" + (root_ / "home").string(),
                                        "TMPDIR=" + (root_ / "tmp").string(), "ZOV_COREML_PLUGINS=" + plugin,
                                        "PATH=/usr/bin:/bin"};
        std::vector<std::string> argv = {bin};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        RunResult r;
        if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, cargv.data(), cenv.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = readFile(outPath);
        r.err = readFile(errPath);
        return r;
    }

    // A short video with speech padded to 6 s of audio.
    fs::path makeMedia() {
        const fs::path speech = root_ / "speech.wav", media = root_ / "media.mp4";
        // Through standard output (grouped, as sh() sends the command's own to
        // /dev/null): espeak-ng keeps only about 200 characters of a file name.
        sh("{ " + test_support::espeakNg() + " --stdout 'Good morning everyone. Thanks for joining the call today.' > '" +
           speech.string() + "'; }");
        sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=5 -i '" + speech.string() +
           "' -af apad -t 6 -c:v mpeg4 -c:a aac '" + media.string() + "'");
        return media;
    }

    // Loud only during the turns of slot 1.
    fs::path makeMic() {
        const fs::path a = root_ / "m1.wav", b = root_ / "m2.wav", c = root_ / "m3.wav", mic = root_ / "mic.wav";
        sh("sox -n -r 16000 -c 1 '" + a.string() + "' trim 0 1.84");
        sh("sox -n -r 16000 -c 1 '" + b.string() + "' synth 1.36 sine 220 vol 0.5");
        sh("sox -n -r 16000 -c 1 '" + c.string() + "' trim 0 2.8");
        sh("sox '" + a.string() + "' '" + b.string() + "' '" + c.string() + "' '" + mic.string() + "'");
        return mic;
    }

    std::vector<std::string> leftoverExports() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
            const std::string name = e.path().filename().string();
            if (name.rfind("zov-speech-", 0) == 0) out.push_back(name);
        }
        return out;
    }

    fs::path repoFolder() const { return models_ / "nemotron-3-diarization"; }

    TestHub hub_;
    fs::path root_, models_;
};

TEST_F(DiarizeEndToEnd, FetchPlacesTheFilesOnceAndReplacesAnotherRelease) {
    auto first = run({"fetch", models_.string(), "ignored"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "{\"ok\":true}\n");
    EXPECT_EQ(first.err, "");
    const auto files = treeOf(repoFolder());
    EXPECT_TRUE(files.count(kBundle + "/coremldata.bin"));
    EXPECT_TRUE(files.count(kBundle + "/metadata.json"));
    EXPECT_TRUE(files.count("learnable_sil_emb.bin"));
    EXPECT_FALSE(files.count("pre_encode_proj_t.bin"));
    EXPECT_FALSE(files.count("README.md"));
    EXPECT_EQ(readFile(repoFolder() / ".pexlaaudio-nemotron3-weights"), "ga-2026-09-23\n");

    hub_.clearRequests();
    auto second = run({"fetch", models_.string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "{\"ok\":true}\n");
    EXPECT_TRUE(hub_.requests().empty());

    // A folder from another release is thrown away and fetched again.
    atomicWriteFile(repoFolder() / ".pexlaaudio-nemotron3-weights", "ga-2025-01-01\n");
    atomicWriteFile(repoFolder() / "stale.bin", "old");
    auto third = run({"fetch", models_.string()});
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_FALSE(fs::exists(repoFolder() / "stale.bin"));
    EXPECT_FALSE(hub_.resolveRequests().empty());
    EXPECT_EQ(readFile(repoFolder() / ".pexlaaudio-nemotron3-weights"), "ga-2026-09-23\n");
}

// A folder whose model fails to load keeps its files and its marker: the
// next fetch loads it again without downloading anything.
TEST_F(DiarizeEndToEnd, AFailedLoadKeepsTheFolderAndItsMarker) {
    // The bundle in the form the hub carries, for which this platform has no executor.
    const std::string compiled = R"J([{"specificationVersion": 9,
      "inputSchema": [{"dataType": "Float32", "shape": "[1, 3040, 128]", "name": "chunk", "type": "MultiArray"}],
      "outputSchema": [{"dataType": "Float32", "shape": "[1, 684, 8]", "name": "speaker_preds", "type": "MultiArray"}]}])J";
    const std::string described = (repoFolder() / kBundle / "metadata.json").string();
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"no executor", [&] { hub_.addBundle(kRepo, kBundle, compiled); },
              "fetch failed: no executor for Nemotron3Diarizer_offline on this platform\n"},
             {"silence table of the wrong size", [&] { hub_.changeFile(kRepo, "learnable_sil_emb.bin", silenceTable(2044)); },
              "fetch failed: Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, "
              "expected 512\n"},
             // A description nested 100,000 deep, and one whose shapes are emptied.
             {"deep description",
              [&] {
                  hub_.addBundle(kRepo, kBundle,
                                 "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + ", " +
                                     bundleMetadata().substr(1));
              },
              "fetch failed: model description " + described + " nests deeper than 64 levels\n"},
             {"emptied shapes",
              [&] {
                  auto m = nlohmann::json::parse(bundleMetadata());
                  for (const char* list : {"inputs", "outputs"})
                      for (auto& f : m[list]) f["shape"] = nlohmann::json::array();
                  hub_.addBundle(kRepo, kBundle, m.dump());
              },
              "fetch failed: model description " + described + ": \"speaker_preds\" declares no speaker dimension\n"},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repoFolder());
        c.spoil();
        auto first = run({"fetch", models_.string()});
        EXPECT_EQ(first.status, 1);
        EXPECT_EQ(first.out, "");
        EXPECT_EQ(first.err, c.error);
        EXPECT_EQ(readFile(repoFolder() / ".pexlaaudio-nemotron3-weights"), "ga-2026-09-23\n");
        const auto files = treeOf(repoFolder());

        hub_.clearRequests();
        auto second = run({"fetch", models_.string()});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, c.error);
        EXPECT_EQ(hub_.requests().size(), 0u);
        EXPECT_EQ(treeOf(repoFolder()), files);

        hub_.addBundle(kRepo, kBundle, bundleMetadata());
        hub_.changeFile(kRepo, "learnable_sil_emb.bin", silenceTable(2048));
    }
}

TEST_F(DiarizeEndToEnd, ConcurrentFetchesIntoOneFolderBothSucceed) {
    RunResult a, b;
    std::thread ta([&] { a = run({"fetch", models_.string()}); });
    std::thread tb([&] { b = run({"fetch", models_.string()}); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(repoFolder() / kBundle / "metadata.json"), bundleMetadata());
}

TEST_F(DiarizeEndToEnd, DiarizeFollowsTheScriptAndFindsTheLocalSpeaker) {
    const fs::path media = makeMedia();
    const fs::path mic = makeMic();
    auto r = run({"diarize", models_.string(), media.string(), mic.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    const auto out = nlohmann::json::parse(r.out);

    std::vector<speech::DERSpeakerSegment> ref, hyp;
    for (const auto& t : kScript) ref.push_back({"slot" + std::to_string(t.slot), t.start, t.end});
    std::vector<int> speakers;
    for (const auto& s : out.at("segments")) {
        speakers.push_back(s.at("speaker").get<int>());
        const double start = s.at("start").get<double>(), end = s.at("end").get<double>();
        // Times are the 32-bit seconds widened exactly.
        EXPECT_EQ(start, static_cast<double>(static_cast<float>(start)));
        EXPECT_EQ(end, static_cast<double>(static_cast<float>(end)));
        hyp.push_back({std::to_string(speakers.back()), start, end});
    }
    EXPECT_EQ(speakers, (std::vector<int>{0, 1, 0, 2}));
    const auto der = speech::DiarizationDER::compute(ref, hyp, 0.01, 0);
    EXPECT_EQ(der.der, 0.0);
    EXPECT_EQ(der.mapping, (std::map<std::string, std::string>{{"0", "slot3"}, {"1", "slot1"}, {"2", "slot0"}}));
    ASSERT_TRUE(out.contains("self"));
    EXPECT_EQ(out.at("self").get<int>(), 1);
    EXPECT_TRUE(leftoverExports().empty());

    // A microphone path that does not exist only drops "self".
    auto noMic = run({"diarize", models_.string(), media.string(), (root_ / "missing.wav").string()});
    ASSERT_EQ(noMic.status, 0) << noMic.err;
    const auto plain = nlohmann::json::parse(noMic.out);
    EXPECT_FALSE(plain.contains("self"));
    EXPECT_EQ(plain.at("segments"), out.at("segments"));
    EXPECT_TRUE(leftoverExports().empty());
}

TEST_F(DiarizeEndToEnd, FailuresAreOneLineOnStandardError) {
    const fs::path video = root_ / "silent.mp4";
    sh("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mpeg4 '" + video.string() + "'");
    struct Case {
        std::vector<std::string> args;
        std::string errPrefix;
        bool exact;
    };
    const std::vector<Case> cases = {
        {{}, "usage: zov-speech fetch <modelsDir> | diarize <modelsDir> <media>\n", true},
        {{"fetch"}, "usage: zov-speech fetch <modelsDir> | diarize <modelsDir> <media>\n", true},
        {{"diarize", models_.string()}, "usage: zov-speech diarize <modelsDir> <media>\n", true},
        {{"Fetch", models_.string()}, "unknown command Fetch\n", true},
        {{"diarize", models_.string(), (root_ / "nothing.mp4").string()}, "diarize failed: ", false},
        {{"diarize", models_.string(), video.string()}, "diarize failed: No audio exporter\n", true},
    };
    for (const auto& c : cases) {
        hub_.clearRequests();
        auto r = run(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0] + " x" + std::to_string(c.args.size());
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.out, "") << label;
        if (c.exact)
            EXPECT_EQ(r.err, c.errPrefix) << label;
        else
            EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << label << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label;
        if (c.args.size() < 3) {
            EXPECT_TRUE(hub_.requests().empty()) << label;
        }
    }
    EXPECT_TRUE(leftoverExports().empty());
}

}  // namespace
}  // namespace zov::test
