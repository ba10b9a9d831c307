#pragma once
// `zov-speech fetch <modelsDir>`: download and load the diarization models.
#include <filesystem>

#include "speech/diarization/nemotron3/config.hpp"

namespace zov::speech::cli {

// Prints {"ok":true} and exits 0, or fails with "fetch failed: ...".
[[noreturn]] void runFetch(const std::filesystem::path& models, const Nemotron3Config& config);

}  // namespace zov::speech::cli
