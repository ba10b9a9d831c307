#pragma once
// Makes sure the LuxTTS folder of a models root holds every file of one build
// variant, fetching the hub repository when a name is missing. Existence is
// the only test, so a complete folder costs no network access.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech::LuxTtsResourceDownloader {

// Root: `directory`, else "Models" of the synthesis cache root. Returns root/"luxtts".
// A variant that is not one plain path component is refused before any disk
// or network access.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});

// True for one plain path component: non-empty, no separator, not "." or "..".
bool isSafeVariant(const std::string& variant);

}  // namespace zov::speech::LuxTtsResourceDownloader
