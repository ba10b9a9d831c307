#include "computer/bridge/speaker.hpp"

#include "computer/core/main_thread.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace zov::computer {

Speaker::Speaker(std::shared_ptr<SpeechSynthesizer> synth) : synth_(std::move(synth)) {}

Speaker& Speaker::shared() {
    static Speaker* speaker = [] {
        auto mode = envString("ZOV_SPEECH_OUTPUT");
        return new Speaker(mode && *mode == "hold" ? makeHoldingSynthesizer() : makeEspeakSynthesizer());
    }();
    return *speaker;
}

void Speaker::speak(const std::string& text, std::function<void()> done) {
    std::string trimmed = text::trim(text);
    if (trimmed.empty()) {
        if (done) done();
        return;
    }
    std::uint64_t id = next_++;
    waiting_[id] = std::move(done);
    auto voice = bestVoice(*synth_, preferredLanguages());
    std::weak_ptr<bool> alive = alive_;
    synth_->speak(id, trimmed, voice, defaultSpeechRate * 1.04, [this, alive](std::uint64_t utterance, bool) {
        onMainThread([this, alive, utterance] {
            if (alive.lock()) ended(utterance);
        });
    });
}

void Speaker::ended(std::uint64_t utterance) {
    auto it = waiting_.find(utterance);
    if (it == waiting_.end()) return;  // a stop already resumed it
    auto done = std::move(it->second);
    waiting_.erase(it);
    if (done) done();
}

void Speaker::stop() {
    synth_->stopSpeaking();
    auto all = std::move(waiting_);
    waiting_.clear();
    for (auto& [id, done] : all)
        if (done) done();
}

std::vector<std::string> Speaker::preferredLanguages() {
    std::vector<std::string> out;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = envString(name);
        if (!v || v->empty()) continue;
        std::string first = v->substr(0, v->find(':'));
        first = first.substr(0, first.find('.'));
        first = first.substr(0, first.find('@'));
        if (first.empty() || first == "C" || first == "POSIX") continue;
        out.push_back(first);
        break;
    }
    return out;
}

std::optional<SpeechVoice> Speaker::bestVoice(SpeechSynthesizer& synth, const std::vector<std::string>& preferred) {
    std::string tag = preferred.empty() ? std::string("en-US") : preferred.front();
    std::replace(tag.begin(), tag.end(), '_', '-');
    std::string code = tag.substr(0, tag.find('-'));
    auto installed = synth.voices();
    std::vector<const SpeechVoice*> candidates;
    for (const auto& v : installed)
        if (text::equalsIgnoringCase(v.language, tag)) candidates.push_back(&v);
    if (candidates.empty())
        for (const auto& v : installed)
            if (v.language.rfind(code, 0) == 0) candidates.push_back(&v);
    if (candidates.empty()) return synth.voiceForLanguage(tag);
    auto rank = [](const SpeechVoice& v) {
        if (text::toLower(v.identifier).find("siri") != std::string::npos) return 0;
        switch (v.quality) {
            case SpeechVoice::Quality::premium: return 1;
            case SpeechVoice::Quality::enhanced: return 2;
            default: return 3;
        }
    };
    const SpeechVoice* best = candidates.front();
    for (const auto* c : candidates)
        if (rank(*c) < rank(*best)) best = c;
    return *best;
}

// ---------------------------------------------------------------------------

namespace {

class HoldingSynthesizer : public SpeechSynthesizer {
public:
    void speak(std::uint64_t utterance, const std::string&, const std::optional<SpeechVoice>&, double,
               Ended ended) override {
        std::lock_guard lock(mutex_);
        queued_.emplace_back(utterance, std::move(ended));
    }
    void stopSpeaking() override {
        std::deque<std::pair<std::uint64_t, Ended>> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(queued_);
        }
        for (auto& [id, ended] : all) ended(id, true);
    }
    std::vector<SpeechVoice> voices() override { return {}; }
    std::optional<SpeechVoice> voiceForLanguage(const std::string&) override { return std::nullopt; }

private:
    std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, Ended>> queued_;
};

// espeak-ng keeps global state, so one worker thread owns every call into it.
class EspeakSynthesizer : public SpeechSynthesizer {
public:
    EspeakSynthesizer() : worker_([this] { loop(); }) { worker_.detach(); }

    void speak(std::uint64_t utterance, const std::string& text, const std::optional<SpeechVoice>& voice, double rate,
               Ended ended) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{utterance, text, voice, rate, std::move(ended)});
        wake_.notify_all();
    }

    void stopSpeaking() override {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(queue_);
            abort_ = true;  // the utterance being synthesised ends at its next block
        }
        for (auto& job : dropped) job.ended(job.utterance, true);
    }

    // The installed voices, listed once when the worker has started; never waits
    // for an utterance being synthesised.
    std::vector<SpeechVoice> voices() override { return voiceList_.get(); }

    std::optional<SpeechVoice> voiceForLanguage(const std::string&) override { return std::nullopt; }

private:
    struct Job {
        std::uint64_t utterance;
        std::string text;
        std::optional<SpeechVoice> voice;
        double rate;
        Ended ended;
    };

    static int discard(short*, int, espeak_EVENT*) { return instance()->abort_.load() ? 1 : 0; }
    static EspeakSynthesizer*& instance() {
        static EspeakSynthesizer* self = nullptr;
        return self;
    }

    void loop() {
        instance() = this;
        bool ready = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, 0) > 0;
        if (ready) espeak_SetSynthCallback(&EspeakSynthesizer::discard);
        std::vector<SpeechVoice> voiceList;
        if (ready)
            if (const espeak_VOICE** list = espeak_ListVoices(nullptr))
                for (; *list; ++list) {
                    const espeak_VOICE* v = *list;
                    // languages: a priority byte, a language name, repeated; ends with a zero byte
                    std::string language = v->languages && v->languages[0] ? std::string(v->languages + 1) : "";
                    voiceList.push_back(SpeechVoice{v->identifier ? v->identifier : "", v->name ? v->name : "",
                                                    language, SpeechVoice::Quality::standard});
                }
        voicesReady_.set_value(voiceList);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
                abort_ = false;
            }
            if (ready) {
                if (job.voice && !job.voice->name.empty()) espeak_SetVoiceByName(job.voice->name.c_str());
                int wpm = std::clamp(static_cast<int>(espeakRATE_NORMAL * job.rate / Speaker::defaultSpeechRate),
                                     espeakRATE_MINIMUM, espeakRATE_MAXIMUM);
                espeak_SetParameter(espeakRATE, wpm, 0);
                espeak_Synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                             nullptr);
            }
            job.ended(job.utterance, abort_.load());
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::atomic<bool> abort_{false};
    std::promise<std::vector<SpeechVoice>> voicesReady_;
    std::shared_future<std::vector<SpeechVoice>> voiceList_ = voicesReady_.get_future().share();
    std::thread worker_;
};

}  // namespace

std::shared_ptr<SpeechSynthesizer> makeEspeakSynthesizer() {
    static auto* synth = new std::shared_ptr<EspeakSynthesizer>(new EspeakSynthesizer());  // one per process
    return *synth;
}

std::shared_ptr<SpeechSynthesizer> makeHoldingSynthesizer() { return std::make_shared<HoldingSynthesizer>(); }

}  // namespace zov::computer
