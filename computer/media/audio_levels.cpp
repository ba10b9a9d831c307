#include "computer/media/media.hpp"
#include "platform/base/util.hpp"
#include "platform/media/decoding.hpp"

#include <cmath>
#include <string>

namespace zov::computer {

using namespace platform::media;

std::uint8_t AudioLevels::level(double sumOfSquares) {
    const double v = (10 * std::log10(sumOfSquares / 800 + 1e-12) + 55) / 50;
    if (std::isnan(v)) return 255;
    return static_cast<std::uint8_t>(255 * std::clamp(v, 0.0, 1.0));
}

ComputerOutcome AudioLevels::measure(const std::string& path) {
    try {
        auto asset = Asset::load(path);
        auto sound = asset->tracks(MediaType::audio);
        if (sound.empty()) return ComputerOutcome::success({{"skipped", "no sound"}});
        const int n = sound.front().channels;
        const int channels = n >= 2 ? 2 : 1;
        std::unique_ptr<AudioSource> reader;
        try {
            reader = std::make_unique<AudioSource>(path, sound.front().id - 1, 8000, channels);
        } catch (const PlatformError&) {
            return ComputerOutcome::failure("Can't read this recording's sound.");
        }
        std::vector<std::string> levels(channels);
        std::vector<double> sums(channels, 0.0);
        int counter = 0;
        reader->readAll([&](const float* data, int frames) {
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    const double s = data[static_cast<std::size_t>(i) * channels + c];
                    sums[c] += s * s;
                }
                if (++counter == 800) {
                    for (int c = 0; c < channels; ++c) {
                        levels[c].push_back(static_cast<char>(level(sums[c])));
                        sums[c] = 0;
                    }
                    counter = 0;
                }
            }
        });
        if (channels == 2) {
            bool alike = true;
            for (std::size_t i = 0; i < levels[0].size() && alike; ++i)
                alike = std::abs(static_cast<int>(static_cast<std::uint8_t>(levels[0][i])) -
                                 static_cast<int>(static_cast<std::uint8_t>(levels[1][i]))) <= 2;
            if (alike) levels.pop_back();
        }
        auto list = nlohmann::json::array();
        for (const auto& l : levels) list.push_back(base64Encode(l));
        return ComputerOutcome::success({{"rate", 10}, {"channels", list}});
    } catch (const PlatformError& e) {
        return ComputerOutcome::failure(e.what());
    }
}

}  // namespace zov::computer
