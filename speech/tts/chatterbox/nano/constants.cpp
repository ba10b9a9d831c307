#include "speech/tts/chatterbox/nano/constants.hpp"

#include <algorithm>

#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech::ChatterboxNanoCapacity {

namespace {
bool extended(ChatterboxNanoOutputCapacity c) { return c == ChatterboxNanoOutputCapacity::extended; }
}  // namespace

std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity c) { return extended(c) ? 1000 : 500; }
std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity c) { return extended(c) ? 2000 : 1000; }
const std::string& flowFile(ChatterboxNanoOutputCapacity c) {
    return extended(c) ? ModelNames::ChatterboxNano::flowFileExtended : ModelNames::ChatterboxNano::flowFile;
}
const std::string& vocoderFile(ChatterboxNanoOutputCapacity c) {
    return extended(c) ? ModelNames::ChatterboxNano::vocoderFileExtended : ModelNames::ChatterboxNano::vocoderFile;
}
std::optional<std::string> hubVariant(ChatterboxNanoOutputCapacity c) {
    return extended(c) ? std::optional<std::string>("extended") : std::nullopt;
}
std::int64_t generationBudget(ChatterboxNanoOutputCapacity c, std::int64_t promptTokens) {
    return std::max<std::int64_t>(0, flowTokenBucket(c) - promptTokens - ChatterboxNanoConstants::silenceTokenCount);
}

}  // namespace zov::speech::ChatterboxNanoCapacity
