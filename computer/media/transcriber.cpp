#include "computer/media/media.hpp"
#include "platform/base/util.hpp"
#include "platform/media/asset_io.hpp"
#include "platform/media/audio_file.hpp"
#include "platform/media/export.hpp"
#include "platform/text/text.hpp"

#include <mutex>

namespace zov::computer {

using nlohmann::json;
using namespace platform::media;

namespace {

std::mutex engines;
Transcriber::Engine longFormEngine, recognizerEngine;

// A temporary file named for this call, removed when the call ends.
struct TemporaryFile {
    std::filesystem::path path;
    explicit TemporaryFile(const char* extension)
        : path(std::filesystem::temp_directory_path() / ("zov-transcribe-" + uuidString() + extension)) {}
    ~TemporaryFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

}  // namespace

const char* TranscriberError::describe(int code) {
    switch (code) {
    case 1: return "No audio exporter";
    case 2: return "Speech Recognition is off for Zov. Turn it on in System Settings \u203a Privacy & Security.";
    case 3: return "Speech recognition isn't available right now.";
    case 4: return "This Mac can't transcribe on the device for this language, and recordings never leave the Mac to be "
                   "transcribed.";
    default: return "No buffer for the sound";
    }
}

void Transcriber::setEngines(Engine longForm, Engine recognizer) {
    std::lock_guard<std::mutex> guard(engines);
    longFormEngine = std::move(longForm);
    recognizerEngine = std::move(recognizer);
}

void Transcriber::extractAudio(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto session = AudioExportSession::make(from);
    if (!session) throw TranscriberError(1);
    session->exportTo(to);
}

std::filesystem::path Transcriber::mixToMono(const std::filesystem::path& source, const std::filesystem::path& into) {
    AudioFile file(source);
    const AudioFormat format = file.processingFormat();
    if (format.channelCount <= 1) return source;
    constexpr std::uint32_t kFrames = 65536;
    auto input = PCMBuffer::make(format, kFrames);
    auto monoFormat = AudioFormat::standard(format.sampleRate, 1);
    if (!input || !monoFormat) throw TranscriberError(5);
    AssetWriter writer(into, "caf", false);
    const int in = writer.addAudioInput(AudioCodec::float32, static_cast<int>(format.sampleRate), 1);
    writer.startWriting();
    std::vector<float> mono(kFrames);
    for (;;) {
        const std::uint32_t n = file.read(*input, kFrames);
        const float* const* channels = input->floatChannelData();
        if (n == 0 || !channels) break;
        for (std::uint32_t i = 0; i < n; ++i) {
            float sum = 0;
            for (std::uint32_t c = 0; c < format.channelCount; ++c) sum += channels[c][i];
            mono[i] = sum / static_cast<float>(format.channelCount);
        }
        writer.appendAudio(in, mono.data(), static_cast<int>(n));
    }
    writer.finishWriting();
    return into;
}

std::vector<json> Transcriber::group(const std::vector<Word>& words) {
    std::vector<json> segments;
    std::vector<const Word*> current;
    auto flush = [&] {
        if (current.empty()) return;
        std::string text;
        for (const Word* w : current) text += (text.empty() ? "" : " ") + w->text;
        segments.push_back({{"start", current.front()->timestamp},
                            {"end", current.back()->timestamp + current.back()->duration},
                            {"text", text}});
        current.clear();
    };
    for (const auto& w : words) {
        if (!current.empty()) {
            const Word& last = *current.back();
            if (w.timestamp - (last.timestamp + last.duration) > 1 || w.timestamp - current.front()->timestamp > 20)
                flush();
        }
        current.push_back(&w);
    }
    flush();
    return segments;
}

ComputerOutcome Transcriber::transcribe(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return ComputerOutcome::failure("The recording's file is missing.");
    const std::string prefix = "Couldn't read the recording's sound: ";
    TemporaryFile m4a(".m4a");
    try {
        extractAudio(path, m4a.path);
    } catch (const std::exception& e) {
        return ComputerOutcome::failure(prefix + e.what());
    }
    TemporaryFile caf(".caf");
    std::filesystem::path sound;
    try {
        sound = mixToMono(m4a.path, caf.path);
    } catch (const std::exception& e) {
        return ComputerOutcome::failure(prefix + e.what());
    }
    Engine engine;
    {
        std::lock_guard<std::mutex> guard(engines);
        engine = longFormEngine ? longFormEngine : recognizerEngine;
    }
    std::vector<json> segments;
    try {
        if (!engine) throw TranscriberError(3);
        segments = engine(sound);
    } catch (const std::exception& e) {
        return ComputerOutcome::failure(e.what());
    }
    auto kept = json::array();
    for (auto& s : segments) {
        auto t = s.find("text");
        if (t != s.end() && t->is_string() && !text::trim(t->get<std::string>()).empty()) kept.push_back(s);
    }
    return ComputerOutcome::success({{"segments", kept}});
}

}  // namespace zov::computer
