#pragma once
// The legacy seven-stage chain: Albert, PostAlbert, Alignment, Prosody,
// Noise, Vocoder and Tail, run in order on one encoded phoneme chunk.
#include <cstdint>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

class KokoroAneModelStore;

namespace KokoroAneSynthesizer {

KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore& store,
                                    const CancellationToken& cancel = {});

// Rounds half away from zero and clamps to 1...2000; a non-finite value
// throws nonFiniteModelOutput("postAlbert", "duration").
std::vector<std::int32_t> predictedDurations(const std::vector<float>& values);

}  // namespace KokoroAneSynthesizer
}  // namespace zov::speech
