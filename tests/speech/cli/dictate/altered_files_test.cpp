// zov-speech dictate against a loopback hub that serves one damaged or
// hostile file among the stand-in models: the program neither crashes nor
// allocates what the file asks for, and every refusal names the file.
#include <gtest/gtest.h>

#include <functional>

#include "dictation_fixture.hpp"
#include "speech_process.hpp"
#include "tests/temp_folder.hpp"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
namespace d = dictation;
namespace tone = zov::testing::tone;
using json = nlohmann::json;

const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

// The published path of the TDT bundle file whose name holds `part`.
std::string recogniserFile(const std::string& part) {
    tone::RepositorySpec spec;
    spec.vocabulary = d::tdtPieces();
    for (const auto& [path, content] : tone::repositoryFiles(spec))
        if (path.find(part) != std::string::npos) return path;
    ADD_FAILURE() << "no recogniser file holding " << part;
    return "";
}

std::string tdtRepo() { return speech::AsrModelVersion(speech::AsrModelVersion::v3).repo().remotePath(); }
std::string tdtPrefix() {
    const auto sub = speech::AsrModelVersion(speech::AsrModelVersion::v3).repo().subPath();
    return sub ? *sub + "/" : "";
}

// A description with six states of 8 GiB each added, in either form.
std::string withHugeStates(const std::string& metadata) {
    json m = json::parse(metadata);
    json& target = m.is_array() ? m[0] : m;
    json states = json::array();
    for (int i = 0; i < 6; ++i)
        states.push_back(m.is_array() ? json{{"name", "s" + std::to_string(i)}, {"type", "State"},
                                             {"dataType", "Float32"}, {"shape", "[2147483648]"}}
                                      : json{{"name", "s" + std::to_string(i)}, {"dataType", "float32"},
                                             {"shape", {2147483648LL}}});
    target[m.is_array() ? "stateSchema" : "states"] = states;
    return m.dump();
}

// A description with every shape emptied.
std::string withEmptiedShapes(const std::string& metadata) {
    json m = json::parse(metadata);
    for (const char* list : {"inputs", "outputs"})
        for (auto& f : m[list]) f["shape"] = json::array();
    return m.dump();
}

std::string audioLines(const std::vector<float>& audio) {
    std::string lines;
    for (std::size_t i = 0; i < audio.size(); i += 4096)
        lines += R"({"op":"audio","pcm":")" + d::base64Of(audio, i, std::min(audio.size(), i + 4096)) + "\"}\n";
    return lines;
}

struct Altered {
    const char* name;
    std::string repo, path;                                     // the file served altered
    std::function<std::string(const std::string&)> alter;       // its altered content from the published one
    std::string says;                                           // what every refusal says of it
    bool dictationGoesOn = false;                               // only vocabulary boosting is lost
};

// How a message names a file: the bundle and "metadata.json", or the file's name.
std::string named(const std::string& path) {
    const auto last = path.rfind('/');
    if (last == std::string::npos) return path;
    if (path.substr(last + 1) != "metadata.json") return path.substr(last + 1);
    const auto bundle = path.rfind('/', last - 1);
    return bundle == std::string::npos ? path : path.substr(bundle + 1);
}

TEST(DictateAlteredFiles, EachIsRefusedNamingTheFile) {
    const std::string encoder = recogniserFile("Encoder");
    const std::string encoderMetadata = encoder.substr(0, encoder.find(".mlmodelc/") + 10) + "metadata.json";
    const std::vector<Altered> rows = {
        {"deep recogniser description", tdtRepo(), tdtPrefix() + encoderMetadata,
         [](const std::string&) { return kDeep; }, "nests deeper than 64 levels"},
        {"deep voice-activity description", "PexlaInference/silero-vad-coreml",
         "silero-vad-unified-256ms-v6.2.1.mlmodelc/metadata.json",
         [](const std::string& original) { return "{\"deep\": " + kDeep + ", " + original.substr(1); },
         "nests deeper than 64 levels"},
        {"states of gigabytes", tdtRepo(), tdtPrefix() + recogniserFile("Decoder.mlmodelc/metadata.json"),
         withHugeStates, "beyond the 512 MiB one model may hold"},
        {"random tokenizer", d::kCtcRepo, "tokenizer.json",
         [](const std::string&) {
             std::string bytes(4096, '\0');
             for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
             return bytes;
         },
         "vocabulary boosting unavailable", true},
        {"emptied shapes", d::kCtcRepo, "AudioEncoder.mlmodelc/metadata.json", withEmptiedShapes,
         "vocabulary boosting unavailable", true},
        // Refused by the fetch (after its retries), or read and refused once fetched again.
        {"empty vocabulary", tdtRepo(), tdtPrefix() + "parakeet_vocab.json", [](const std::string&) { return ""; },
         "is invalid (empty file)"},
        {"unreadable vocabulary", tdtRepo(), tdtPrefix() + "parakeet_vocab.json",
         [](const std::string&) { return "{\"0\": "; }, "cannot be read"},
    };
    auto audio = d::silence(2 * 1280);
    d::append(audio, d::speak("kubernetes", 1));
    d::append(audio, d::silence(32000));
    // Three requests that each need the models.
    const std::string request = "{\"op\":\"start\",\"vocabulary\":[\"Kubernetes\"]}\n" + audioLines(audio) +
                                "{\"op\":\"finish\"}\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestHub hub;
        d::publishRecogniser(hub);
        d::publishVoiceActivity(hub);
        d::publishCtc(hub);
        hub.changeFile(row.repo, row.path, row.alter(hub.content(row.repo, row.path)));
        test_support::TempFolder home;
        const ProcessOutcome p = runProcess(
            std::string(ZOV_BINARY_DIR) + "/speech/cli/zov-speech", {"dictate"},
            {"REGISTRY_URL=" + hub.baseURL(), "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
             "ZOV_COREML_PLUGINS=" + d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad") + ":" +
                 d::pluginPath("ctc_tone_executors")},
            request + request + request);
        ASSERT_TRUE(p.started);
        EXPECT_EQ(p.status, 0) << p.err;  // -1 is a signal
        std::vector<std::string> messages;
        for (std::size_t start = 0; start < p.out.size();) {
            const std::size_t end = p.out.find('\n', start);
            const json line = json::parse(p.out.substr(start, end - start), nullptr, false);
            if (line.is_object() && line.contains("message")) messages.push_back(line["message"]);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        ASSERT_FALSE(messages.empty()) << p.out;
        for (const auto& m : messages) {
            if (m.starts_with("vocabulary: ")) continue;  // a replacement, not a refusal
            EXPECT_NE(m.find(named(row.path)), std::string::npos) << m;
            EXPECT_NE(m.find(row.says), std::string::npos) << m;
        }
        std::size_t finals = 0;
        for (std::size_t at = p.out.find("\"type\":\"final\""); at != std::string::npos;
             at = p.out.find("\"type\":\"final\"", at + 1))
            ++finals;
        EXPECT_EQ(finals, row.dictationGoesOn ? 3u : 0u) << p.out;
        // The first download, then at most one fetch per load (each request
        // loads again here): an unusable answer is not asked for again and again.
        std::size_t fetches = 0;
        for (const auto& r : hub.resolveRequests())
            if (r.path.ends_with("/" + row.path)) ++fetches;
        EXPECT_LE(fetches, 4u);
    }
}

}  // namespace
}  // namespace zov::test
