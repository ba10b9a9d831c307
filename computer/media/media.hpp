#pragma once
// Recording and video edits as the router reaches them: one entry per media
// action.
#include "computer/core/params.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

struct Transcriber {
    static ComputerOutcome transcribe(const std::string& path);
};
struct VideoCutter {
    static ComputerOutcome keep(const std::string& path, const std::string& out,
                                const std::vector<std::vector<double>>& ranges);
};
struct AudioLevels {
    static ComputerOutcome measure(const std::string& path);
    // One window's level byte from the sum of its 800 squared samples.
    static std::uint8_t level(double sumOfSquares);
};
struct AudioDownmixer {
    static ComputerOutcome mono(const std::string& path, const std::string& out);
    // mono[i] = mean of frame i's channels.
    static void meanOfChannels(const float* interleaved, int frames, int channels, std::vector<float>& mono);
};
struct GifMaker {
    static ComputerOutcome make(const std::string& path, const std::string& out, double startMs);
    static ComputerOutcome make(const std::vector<std::string>& frames, const std::string& out);
};
struct CameraBaker {
    static ComputerOutcome bake(const std::string& path, const std::string& camera, const std::string& out,
                                double offsetMs, const std::vector<std::vector<double>>& places,
                                std::optional<double> corner);
};
struct EditBaker {
    static ComputerOutcome bake(const std::string& json);
};

}  // namespace zov::computer
