#include "computer/app/transcription_engines.hpp"

#include "computer/core/speech_engine.hpp"
#include "platform/media/audio_file.hpp"

#include <condition_variable>
#include <mutex>

namespace zov::computer {

using nlohmann::json;

Transcriber::Engine longFormEngine(std::filesystem::path program) {
    return [program](const std::filesystem::path& sound) {
        json reply = SpeechEngineClient(program).request({{"op", "paragraphs"}, {"path", sound.string()}, {"id", 1}},
                                                         "paragraphs");
        if (reply.value("type", "") == "error") throw zov::Error(reply.value("message", "The speech engine failed."));
        std::vector<json> segments;
        auto number = [](const json& v) { return v.is_number() ? v : json(0); };
        for (const auto& p : reply.value("paragraphs", json::array()))
            if (p.is_object())
                segments.push_back(
                    {{"start", number(p.value("start", json()))}, {"end", number(p.value("end", json()))},
                     {"text", p.value("text", json(""))}});
        return segments;
    };
}

Transcriber::Engine recognizerEngine(std::shared_ptr<SpeechRecognizer> recognizer) {
    return [recognizer](const std::filesystem::path& sound) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<SpeechRecognizer::Authorization> status;
        recognizer->requestAuthorization([&](SpeechRecognizer::Authorization a) {
            std::lock_guard<std::mutex> g(m);
            status = a;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return status.has_value(); });
        }
        if (*status != SpeechRecognizer::Authorization::authorized) throw TranscriberError(2);
        if (!recognizer->isAvailable()) throw TranscriberError(3);
        if (!recognizer->supportsOnDeviceRecognition()) throw TranscriberError(4);

        // The file's samples, mixed to one channel already, are the request.
        platform::media::AudioFile file(sound);
        const auto format = file.processingFormat();
        auto buffer = platform::media::PCMBuffer::make(format, 65536);
        std::vector<float> samples;
        while (std::uint32_t n = file.read(*buffer, 65536)) {
            const float* ch = buffer->floatChannelData()[0];
            samples.insert(samples.end(), ch, ch + n);
        }

        // The handler resumes the job once: the first final result or the first error.
        bool done = false;
        std::optional<SpeechRecognizer::Result> final;
        std::optional<std::string> failure;
        auto task = recognizer->start(true, [&](std::optional<SpeechRecognizer::Result> r, std::optional<std::string> e) {
            std::lock_guard<std::mutex> g(m);
            if (done) return;
            if (e) failure = e;
            else if (r && r->isFinal) final = r;
            else return;
            done = true;
            cv.notify_all();
        });
        if (!task) throw TranscriberError(3);
        task->append(samples, format.sampleRate);
        task->endAudio();
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done; });
        }
        if (failure) throw zov::Error(*failure);
        std::vector<Transcriber::Word> words;
        for (const auto& s : final->segments) words.push_back({s.substring, s.timestamp, s.duration});
        return Transcriber::group(words);
    };
}

void installTranscriptionEngines() {
    Transcriber::Engine longForm;
    if (auto program = SpeechEngineClient::besideThisProgram()) longForm = longFormEngine(*program);
    Transcriber::setEngines(longForm, recognizerEngine(sharedSpeechRecognizer()));
}

}  // namespace zov::computer
