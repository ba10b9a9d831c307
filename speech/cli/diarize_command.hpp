#pragma once
// `zov-speech diarize <modelsDir> <media> [<mic>]`: who spoke when in a media
// file, and which speaker is the local user when a microphone recording is
// given.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/diarization/nemotron3/config.hpp"
#include "speech/diarization/nemotron3/diarizer.hpp"

namespace zov::speech::cli {

// A temporary file that is removed when the guard goes away (errors ignored).
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// "<temp dir>/zov-speech-<UUID>.m4a".
std::filesystem::path temporaryAudioURL();

// Exports the media's audio track to `to` as AAC in an M4A file. Throws
// PlatformError "No audio exporter" (domain "zov-speech", code 1) when the
// media has no audio to export, or the export's error.
void audioOnly(const std::filesystem::path& media, const std::filesystem::path& to);

// Diarizer slot -> output speaker number, by first appearance.
std::map<std::int64_t, std::int64_t> speakerOrder(const std::vector<Nemotron3Segment>& segments);

// The output speaker whose segments are mostly loud in the microphone
// samples (16 kHz mono), or none.
std::optional<std::int64_t> selfSpeakerFromSamples(std::span<const float> mic,
                                                   const std::vector<Nemotron3Segment>& segments,
                                                   const std::map<std::int64_t, std::int64_t>& order);

// The same from a microphone recording of any media kind; its temporary
// export is removed whatever happens.
std::optional<std::int64_t> selfSpeaker(const std::filesystem::path& mic, const std::vector<Nemotron3Segment>& segments,
                                        const std::map<std::int64_t, std::int64_t>& order);

// {"segments":[{"speaker","start","end"}], "self"?}.
nlohmann::json diarizeOutput(const std::vector<Nemotron3Segment>& segments,
                             const std::map<std::int64_t, std::int64_t>& order, std::optional<std::int64_t> self);

// The whole command without printing: load, export, convert, diarize.
nlohmann::json diarize(const std::filesystem::path& models, const Nemotron3Config& config,
                       const std::filesystem::path& media, const std::optional<std::filesystem::path>& mic);

// Prints the output line and exits 0, or fails with "diarize failed: ...".
[[noreturn]] void runDiarize(const std::filesystem::path& models, const Nemotron3Config& config,
                             const std::filesystem::path& media, const std::optional<std::filesystem::path>& mic);

}  // namespace zov::speech::cli
