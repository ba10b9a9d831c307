#pragma once
// Frame-based diarization error rate: missed speech, false alarm and speaker
// confusion, with a forgiveness collar around reference boundaries and an
// optimal one-to-one mapping of hypothesis to reference labels.
#include <map>
#include <string>
#include <vector>

namespace zov::speech {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;  // not after start: no speech
    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label -> reference label
};

namespace DiarizationDER {

// Throws zov::Error for a frame step that is not a positive finite number or
// a collar that is negative or not finite.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

// One entry per frame, true where the frame is scored.
std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames, double frameStep,
                             double collar);

}  // namespace DiarizationDER

}  // namespace zov::speech
