#include "computer/dictation/local_transcriber.hpp"

#include "platform/dispatch/in_flight.hpp"
#include "platform/log/log.hpp"

#include <cctype>
#include <cstdlib>
#include <thread>

namespace zov::computer {

namespace speech = platform::speech;

namespace {

void localTranscriberLine(const std::string& line) {
    static const platform::log::Logger log("company.halvern.zov.computer", "dictation");
    log.write(platform::log::LogType::defaultType, "[local-transcriber] " + line);
}

bool isLanguageCode(const std::string& part) {
    if (part.size() < 2 || part.size() > 3) return false;
    for (unsigned char c : part)
        if (!std::isalpha(c)) return false;
    return true;
}

speech::TranscriberSettings settingsFor(const std::string& locale) {
    return {LocalTranscriber::targetLocale(locale), true};
}

}  // namespace

std::string LocalTranscriber::currentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string id = value;
        // "en_GB.UTF-8@euro" -> "en-GB"
        id = id.substr(0, id.find_first_of(".@"));
        for (auto& c : id)
            if (c == '_') c = '-';
        if (id == "C" || id == "POSIX") return "";
        return id;
    }
    return "";
}

std::string LocalTranscriber::targetLocale(const std::string& locale) {
    std::string id = locale;
    for (auto& c : id)
        if (c == '_') c = '-';
    const std::string language = id.substr(0, id.find('-'));
    return isLanguageCode(language) ? id : "en-US";
}

void LocalTranscriber::isReady(const std::string& locale, std::function<void(bool)> done) {
    auto framework = speech::shared();
    const std::string target = targetLocale(locale);
    auto answer = [framework, target, done](speech::AuthorizationStatus status) {
        if (status != speech::AuthorizationStatus::authorized) return done(false);
        for (const auto& installed : framework->installedLocales())
            if (targetLocale(installed) == target) return done(true);
        done(false);
    };
    const auto status = framework->authorizationStatus();
    if (status == speech::AuthorizationStatus::notDetermined) framework->requestAuthorization(answer);
    else answer(status);
}

void LocalTranscriber::prepare(const std::string& locale) { prepare(locale, speech::shared()); }

void LocalTranscriber::prepare(const std::string& locale, const std::shared_ptr<speech::SpeechFramework>& framework) {
    try {
        auto request = framework->assetInstallationRequest(settingsFor(locale));
        if (request && *request) (*request)();
    } catch (const std::exception&) {
        // The next readiness check still answers false.
    }
}

void LocalTranscriber::start(const std::string& locale, std::vector<std::string> vocabulary,
                             std::function<void(Started)> done) {
    auto self = shared_from_this();
    // The framework's calls may block, so they run on a thread of their own,
    // each in flight until its thread ends (after `done`, or the last results).
    std::thread([self, locale, vocabulary = std::move(vocabulary), done = std::move(done),
                 flight = platform::dispatch::InFlight::make()] {
        std::shared_ptr<speech::Analyzer> analyzer;
        try {
            analyzer = speech::shared()->makeAnalyzer(settingsFor(locale));
        } catch (const std::exception& e) {
            return done(std::string(e.what()));
        }
        if (!vocabulary.empty()) {
            try {
                analyzer->setContext(vocabulary);
            } catch (const std::exception& e) {
                localTranscriberLine(std::string("context rejected: ") + e.what());
            }
        }
        {
            std::lock_guard lock(self->mutex_);
            self->inputFormat_ = analyzer->bestAvailableAudioFormat();
        }
        auto stream = std::make_shared<TranscriberStream>();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        try {
            analyzer->start(
                [stream, cancelled](speech::TranscriptionResult result) {
                    if (!cancelled->load()) stream->yield({std::move(result.text), result.isFinal});
                },
                [stream](std::optional<std::string> error) {
                    if (error) localTranscriberLine("stream ended: " + *error);
                    stream->finish();
                });
        } catch (const std::exception& e) {
            return done(std::string(e.what()));
        }
        {
            std::lock_guard lock(self->mutex_);
            self->analyzer_ = analyzer;
            self->continuation_ = true;
            self->reader_ = stream;
            self->readerCancelled_ = cancelled;
        }
        done(stream);
    }).detach();
}

std::optional<LocalTranscriber::Format> LocalTranscriber::inputFormat() {
    std::lock_guard lock(mutex_);
    return inputFormat_;
}

void LocalTranscriber::append(const float* samples, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!continuation_ || !analyzer_ || frames == 0) return;
    analyzer_->feed(std::vector<float>(samples, samples + frames));
}

void LocalTranscriber::finish() {
    std::shared_ptr<speech::Analyzer> analyzer;
    {
        std::lock_guard lock(mutex_);
        continuation_ = false;
        analyzer = std::move(analyzer_);
        analyzer_.reset();
    }
    // The reader goes on: the last results still arrive, then the stream ends.
    if (analyzer) std::thread([analyzer, flight = platform::dispatch::InFlight::make()] {
            try {
                analyzer->finalizeThroughEndOfInput();
            } catch (const std::exception&) {
            }
        }).detach();
}

void LocalTranscriber::cancel() {
    std::shared_ptr<speech::Analyzer> analyzer;
    {
        std::lock_guard lock(mutex_);
        continuation_ = false;
        if (readerCancelled_) readerCancelled_->store(true);
        if (reader_) reader_->finish();
        reader_.reset();
        analyzer = std::move(analyzer_);
        analyzer_.reset();
    }
    if (analyzer) std::thread([analyzer, flight = platform::dispatch::InFlight::make()] {
            analyzer->cancelAndFinishNow();
        }).detach();
}

}  // namespace zov::computer
