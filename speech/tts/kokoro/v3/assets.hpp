#pragma once
// The pinned v3 asset set: a per-language manifest accepted only with its
// pinned digest, the v3 files it lists (size and SHA-256), the base
// checkpoint's packages found through the hub's tree listing (size and git
// blob id or large-file digest), the English vocabulary and the voice packs.
// Nothing is accepted unless a pinned value vouches for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

// The compiled-in values the asset set is checked against. The published
// values are not known to this build: the defaults accept no manifest.
struct KokoroAneV3Pins {
    std::string assetRevision = std::string(40, '0');
    std::string baseRevision = std::string(40, '0');
    std::string manifestDigestEnglish = std::string(64, '0');
    std::string manifestDigestMandarin = std::string(64, '0');
    std::string manifestDigestJapanese = std::string(64, '0');
    std::size_t englishVocabBytes = 1416;
    std::string englishVocabDigest = std::string(64, '0');
};

namespace KokoroAneV3Assets {

namespace fs = std::filesystem;

struct File {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
};

struct TreeFile {
    std::string type;
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::string> oid;
    std::optional<std::string> lfsOid;
};

const KokoroAneV3Pins& pins();
// Tests replace the pins; none restores the defaults.
void setPins(std::optional<KokoroAneV3Pins> pins);

const std::set<std::string>& originalBaseModels();

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                const CancellationToken& cancel = {});
fs::path ensureVoice(const std::string& voice, KokoroAneVariant variant, const fs::path& root,
                     const CancellationToken& cancel = {});

void validateVariant(KokoroAneVariant variant);
fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory);
void validatePath(const std::string& path);
bool isCompiledBundle(const fs::path& url);
bool matches(const std::string& bytes, const File& file);
bool matches(const std::string& bytes, const TreeFile& file);
std::string decodeEnglishVoice(const std::string& json);
// The v3 files to keep, in manifest order (checks schema, paths and completeness).
std::vector<File> selectedFiles(const std::string& manifestJSON);

}  // namespace KokoroAneV3Assets
}  // namespace zov::speech
