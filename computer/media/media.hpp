#pragma once
// Recording and video edits as the router reaches them: one entry per media
// action.
#include "computer/core/params.hpp"
#include "platform/base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

// Failures of file transcription's own steps; what() is the host's text.
class TranscriberError : public zov::Error {
public:
    explicit TranscriberError(int code) : zov::Error(describe(code)), code_(code) {}
    int code() const { return code_; }
    static const char* describe(int code);

private:
    int code_;
};

struct Transcriber {
    // A recognition engine: a sound file to segments {"start", "end",
    // "text"}; throws an error whose text reaches the host.
    using Engine = std::function<std::vector<nlohmann::json>(const std::filesystem::path& sound)>;
    // The long-form engine when there is one, else the older recogniser;
    // with neither, transcription answers code 3.
    static void setEngines(Engine longForm, Engine recognizer);

    static ComputerOutcome transcribe(const std::string& path);
    static void extractAudio(const std::filesystem::path& from, const std::filesystem::path& to);
    // The sound to recognise: `source` itself when it has one channel, else
    // `into` holding the mean of its channels.
    static std::filesystem::path mixToMono(const std::filesystem::path& source, const std::filesystem::path& into);

    struct Word {
        std::string text;
        double timestamp = 0, duration = 0;
    };
    // Words into segments: a new one after a gap of more than 1 s, or when a
    // word starts more than 20 s after the segment's first.
    static std::vector<nlohmann::json> group(const std::vector<Word>& words);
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
    static constexpr double seconds = 4.0;
    static constexpr double fps = 8.0;
    static constexpr int widths[] = {960, 640, 480};
    static constexpr std::int64_t maxBytes = 8388608;

    static ComputerOutcome make(const std::string& path, const std::string& out, double startMs);
    static ComputerOutcome make(const std::vector<std::string>& frames, const std::string& out);

    // The size limit the widths are tried against, and who is told each
    // attempt's width and file size as it is written. The host action uses
    // `maxBytes` and tells no one.
    struct Ladder {
        std::int64_t limit = maxBytes;
        std::function<void(int width, std::int64_t bytes)> tried;
    };
    static ComputerOutcome make(const std::string& path, const std::string& out, double startMs,
                                const Ladder& ladder);
    static ComputerOutcome make(const std::vector<std::string>& frames, const std::string& out,
                                const Ladder& ladder);

    // The stretch of a video taken: its length and start in seconds and the
    // number of frames.
    struct Clip {
        double length = 0;
        int frames = 0;
        double start = 0;
    };
    static Clip clip(double duration, double startMs);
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
