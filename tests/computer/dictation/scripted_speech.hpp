#pragma once
// An on-device recogniser scripted by the test: authorisation and its prompt,
// installed locales and asset installs, and analyzers whose results the test
// sends and whose input it reads.
#include "platform/base/error.hpp"
#include "platform/speech/speech.hpp"

#include <atomic>
#include <mutex>

namespace zov::computer::speech_test {

namespace speech = platform::speech;

class ScriptedAnalyzer : public speech::Analyzer {
public:
    void setContext(const std::vector<std::string>& words) override {
        std::lock_guard lock(mutex);
        if (refuseContext) throw zov::Error("context too large");
        context = words;
    }
    std::optional<speech::AudioFormat> bestAvailableAudioFormat() override { return format; }
    void start(std::function<void(speech::TranscriptionResult)> r, std::function<void(std::optional<std::string>)> e) override {
        if (failStart) throw zov::Error("analyzer busy");
        std::lock_guard lock(mutex);
        onResult = std::move(r);
        onEnd = std::move(e);
        started = true;
    }
    void feed(std::vector<float> samples) override {
        std::lock_guard lock(mutex);
        fed.insert(fed.end(), samples.begin(), samples.end());
    }
    void finalizeThroughEndOfInput() override {
        for (const auto& words : lastWords) result(words, true);
        end();
    }
    void cancelAndFinishNow() override {
        std::lock_guard lock(mutex);
        cancelled = true;
    }

    // The test's side.
    void result(const std::string& text, bool isFinal) {
        std::function<void(speech::TranscriptionResult)> r;
        {
            std::lock_guard lock(mutex);
            r = onResult;
        }
        if (r) r({text, isFinal});
    }
    void end(std::optional<std::string> error = std::nullopt) {
        std::function<void(std::optional<std::string>)> e;
        {
            std::lock_guard lock(mutex);
            e = std::move(onEnd);
            onEnd = nullptr;
        }
        if (e) e(error);
    }
    std::size_t fedCount() {
        std::lock_guard lock(mutex);
        return fed.size();
    }

    std::mutex mutex;
    std::optional<speech::AudioFormat> format = speech::AudioFormat{16000, 1};
    bool refuseContext = false, failStart = false, started = false;
    std::atomic<bool> cancelled{false};
    std::vector<std::string> context, lastWords;
    std::vector<float> fed;
    std::function<void(speech::TranscriptionResult)> onResult;
    std::function<void(std::optional<std::string>)> onEnd;
};

class ScriptedSpeech : public speech::SpeechFramework {
public:
    bool available() override { return isAvailable; }
    speech::AuthorizationStatus authorizationStatus() override { return status; }
    void requestAuthorization(std::function<void(speech::AuthorizationStatus)> done) override {
        ++prompts;
        status = answer;
        done(answer);
    }
    std::vector<std::string> installedLocales() override { return installed; }
    std::optional<std::function<void()>> assetInstallationRequest(const speech::TranscriberSettings& s) override {
        if (requestFails) throw zov::Error("no network");
        for (auto& l : installed)
            if (l == s.locale) return std::nullopt;
        return [this, s] {
            std::lock_guard lock(mutex);
            installs.push_back(s.locale);
        };
    }
    std::shared_ptr<speech::Analyzer> makeAnalyzer(const speech::TranscriberSettings& s) override {
        std::lock_guard lock(mutex);
        settings.push_back(s);
        return analyzer;
    }
    std::vector<std::string> installedNow() {
        std::lock_guard lock(mutex);
        return installs;
    }

    std::mutex mutex;
    bool isAvailable = true, requestFails = false;
    speech::AuthorizationStatus status = speech::AuthorizationStatus::authorized;
    speech::AuthorizationStatus answer = speech::AuthorizationStatus::authorized;
    int prompts = 0;
    std::vector<std::string> installed{"en-US"};
    std::vector<std::string> installs;
    std::vector<speech::TranscriberSettings> settings;
    std::shared_ptr<ScriptedAnalyzer> analyzer = std::make_shared<ScriptedAnalyzer>();
};

}  // namespace zov::computer::speech_test
