#include "computer/app/transcription_engines.hpp"

#include "computer/core/speech_engine.hpp"
#include "platform/media/audio_file.hpp"
#include "platform/text/text.hpp"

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
        for (const auto& p : reply.value("paragraphs", json::array())) {
            if (!p.is_object()) continue;
            const json t = p.value("text", json(""));
            // Trimmed of every kind of white space; a paragraph of none left is dropped.
            const std::string trimmed = t.is_string() ? text::trim(t.get<std::string>()) : std::string();
            if (!trimmed.empty())
                segments.push_back({{"start", number(p.value("start", json()))},
                                    {"end", number(p.value("end", json()))},
                                    {"text", trimmed}});
        }
        return segments;
    };
}

Transcriber::Engine recognizerEngine(std::shared_ptr<SpeechRecognizer> recognizer) {
    return [recognizer](const std::filesystem::path& sound) {
        // The recogniser may call back on any thread and after the job has
        // ended, so what its callbacks touch lives in a shared box.
        struct Box {
            std::mutex m;
            std::condition_variable cv;
            std::optional<SpeechRecognizer::Authorization> status;
            bool done = false;
            std::optional<SpeechRecognizer::Result> final;
            std::optional<std::string> failure;
        };
        auto box = std::make_shared<Box>();
        recognizer->requestAuthorization([box](SpeechRecognizer::Authorization a) {
            std::lock_guard<std::mutex> g(box->m);
            box->status = a;
            box->cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(box->m);
            box->cv.wait(lock, [&] { return box->status.has_value(); });
        }
        if (*box->status != SpeechRecognizer::Authorization::authorized) throw TranscriberError(2);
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
        auto task = recognizer->start(true, [box](std::optional<SpeechRecognizer::Result> r,
                                                  std::optional<std::string> e) {
            std::lock_guard<std::mutex> g(box->m);
            if (box->done) return;
            if (e) box->failure = e;
            else if (r && r->isFinal) box->final = r;
            else return;
            box->done = true;
            box->cv.notify_all();
        });
        if (!task) throw TranscriberError(3);
        task->append(samples, format.sampleRate);
        task->endAudio();
        {
            std::unique_lock<std::mutex> lock(box->m);
            box->cv.wait(lock, [&] { return box->done; });
        }
        if (box->failure) throw zov::Error(*box->failure);
        std::vector<Transcriber::Word> words;
        for (const auto& s : box->final->segments) words.push_back({s.substring, s.timestamp, s.duration});
        return Transcriber::group(words);
    };
}

void installTranscriptionEngines() {
    Transcriber::Engine longForm;
    if (auto program = SpeechEngineClient::besideThisProgram()) longForm = longFormEngine(*program);
    Transcriber::setEngines(longForm, recognizerEngine(sharedSpeechRecognizer()));
}

}  // namespace zov::computer
