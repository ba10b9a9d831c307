#pragma once
// Helpers of the end-to-end diarizer tests: recordings of the test voices
// encoded by ffmpeg, the reference turns and a timeline's segments as error
// rate inputs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/timeline.hpp"
#include "tests/plugins/tone_voices.hpp"

namespace zov::speech::test {

// The turns rendered at 16 kHz and encoded by ffmpeg as `extension` (m4a, mp3).
inline std::filesystem::path encodedRecording(const std::vector<zov::test::voices::Turn>& turns, double seconds,
                                              const std::filesystem::path& folder,
                                              const std::string& extension = "m4a") {
    const auto samples = zov::test::voices::render(turns, seconds);
    const auto raw = folder / ("voices-" + uuidString() + ".f32");
    const auto encoded = folder / (raw.stem().string() + "." + extension);
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f f32le -ar 16000 -ac 1 -i '" + raw.string() +
                                "' -b:a 128k '" + encoded.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    std::filesystem::remove(raw);
    return encoded;
}

inline std::vector<DERSpeakerSegment> referenceOf(const std::vector<zov::test::voices::Turn>& turns) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& t : turns) out.push_back({"voice" + std::to_string(t.voice), t.start, t.end});
    return out;
}

// Finalized segments of every speaker, labelled by name or else by slot.
inline std::vector<DERSpeakerSegment> hypothesisOf(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& [index, speaker] : timeline.speakers()) {
        const std::string label = speaker->name().value_or("slot" + std::to_string(index));
        for (const auto& s : speaker->finalizedSegments()) out.push_back({label, s.startTime(), s.endTime()});
    }
    return out;
}

// (slot, start frame, end frame) of every finalized segment, ordered.
inline std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> framesOf(const DiarizerTimeline& timeline) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    for (const auto& [index, speaker] : timeline.speakers())
        for (const auto& s : speaker->finalizedSegments()) out.emplace_back(index, s.startFrame, s.endFrame);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zov::speech::test
