#pragma once
// The loopback hub with a temporary home folder, so the models root of the
// recognisers ("Library/Application Support/PexlaAudio/Models" under the home
// folder) lies in a scratch folder; and audio files made by ffmpeg.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::test {

class HubHome {
public:
    explicit HubHome(const TestHub& hub) : env_(hub) {
        if (const char* h = std::getenv("HOME")) previous_ = h;
        ::setenv("HOME", (env_.root() / "home").c_str(), 1);
    }
    ~HubHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    HubEnvironment& env() { return env_; }
    std::filesystem::path modelsRoot() const {
        return env_.root() / "home" / "Library" / "Application Support" / "PexlaAudio" / "Models";
    }

private:
    HubEnvironment env_;
    std::optional<std::string> previous_;
};

// The samples written by ffmpeg as a file of `extension` at `rate` Hz, so the
// recogniser's file entry converts them back.
inline std::filesystem::path audioFile(const std::filesystem::path& folder, const std::string& stem,
                                       const std::vector<float>& samples, const std::string& extension = "wav",
                                       int rate = 16000) {
    const auto raw = folder / (stem + ".f32");
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const auto out = folder / (stem + "." + extension);
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f f32le -ar 16000 -ac 1 -i '" + raw.string() +
                                "' -ar " + std::to_string(rate) + " '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    return out;
}

// The message of what `operation` throws; "" when it returns.
inline std::string messageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace zov::test
