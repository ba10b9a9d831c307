#pragma once
// What the media jobs share: the guard that keeps an output from replacing
// one of its own inputs, and file removal that ignores failures.
#include "computer/core/params.hpp"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace zov::computer::media_jobs {

inline constexpr const char* kNoExporter = "No exporter for this video.";
inline constexpr const char* kOutIsInput = "The output can't be written over one of its own recordings.";

// True when `out` names an existing file that is one of `inputs` (same
// device and inode), so writing it would destroy the source.
bool outNamesAnInput(const std::string& out, std::initializer_list<std::string> inputs);
bool outNamesAnInput(const std::string& out, const std::vector<std::string>& inputs);

void removeQuietly(const std::string& path);

// A double to a whole number when finite and within range; nullopt otherwise.
std::optional<long long> wholeNumber(double value);

}  // namespace zov::computer::media_jobs
