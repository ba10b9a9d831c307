#include "platform/speech/speech.hpp"

#include "platform/base/error.hpp"

#include <mutex>

namespace zov::platform::speech {

namespace {

// No on-device recogniser on this platform: never authorised, nothing installed.
class UnavailableSpeech : public SpeechFramework {
public:
    bool available() override { return false; }
    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::restricted; }
    void requestAuthorization(std::function<void(AuthorizationStatus)> done) override {
        if (done) done(AuthorizationStatus::restricted);
    }
    std::vector<std::string> installedLocales() override { return {}; }
    std::optional<std::function<void()>> assetInstallationRequest(const TranscriberSettings&) override {
        throw zov::Error("on-device speech recognition is not available on this platform");
    }
    std::shared_ptr<Analyzer> makeAnalyzer(const TranscriberSettings&) override {
        throw zov::Error("on-device speech recognition is not available on this platform");
    }
};

std::mutex frameworkMutex;
std::shared_ptr<SpeechFramework>& current() {
    static std::shared_ptr<SpeechFramework> framework = std::make_shared<UnavailableSpeech>();
    return framework;
}

}  // namespace

std::shared_ptr<SpeechFramework> shared() {
    std::lock_guard lock(frameworkMutex);
    return current();
}

void setShared(std::shared_ptr<SpeechFramework> framework) {
    std::lock_guard lock(frameworkMutex);
    current() = framework ? std::move(framework) : std::make_shared<UnavailableSpeech>();
}

}  // namespace zov::platform::speech
