#include "speech/tts/kokoro/v3/assets.hpp"

#include <cmath>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"

namespace zov::speech::KokoroAneV3Assets {

namespace {

using Json = nlohmann::json;
const std::string kRepo = "PexlaInference/kokoro-82m-coreml";
// The hub's listing is paged; a listing that never ends is refused.
constexpr int kMaxListingPages = 1000;

std::mutex& pinsMutex() {
    static std::mutex m;
    return m;
}
std::optional<KokoroAneV3Pins>& pinsOverride() {
    static std::optional<KokoroAneV3Pins> p;
    return p;
}

KokoroAneError failed(const std::string& text) { return KokoroAneError::downloadFailed(text); }

struct Language {
    std::string code, prefix, baseDirectory;
    std::vector<std::string> voicePrefixes;
};

Language languageOf(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return {"en", "ANE-v3", "ANE", {"af_", "am_", "bf_", "bm_"}};
        case KokoroAneVariant::mandarin: return {"zh", "ANE-v3/zh", "ANE-zh", {"zf_", "zm_"}};
        case KokoroAneVariant::japanese: return {"ja", "ANE-v3/ja", "ANE", {"jf_", "jm_"}};
        default: throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
    }
}

const std::string& manifestDigest(KokoroAneVariant variant) {
    const auto& p = pins();
    return variant == KokoroAneVariant::english    ? p.manifestDigestEnglish
           : variant == KokoroAneVariant::mandarin ? p.manifestDigestMandarin
                                                   : p.manifestDigestJapanese;
}

std::optional<std::string> readIfPresent(const fs::path& p) {
    try {
        return readFile(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string remoteURL(const std::string& path, const std::string& revision) {
    validatePath(path);
    const std::string text = ModelRegistry::baseURL() + "/" + kRepo + "/resolve/" + revision + "/" + path;
    if (!platform::http::parseURL(text)) throw failed("Invalid asset URL");
    return text;
}

std::string fetch(const std::string& path, const std::string& revision, const CancellationToken& cancel) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + path, 4, 1.0, cancel);
}

void writeAtomically(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    atomicWriteFile(p, bytes);
}

// The compiled bundle that stands in for a package path ("x.mlpackage/..."), if present.
bool coveredByCompiledBundle(const fs::path& root, const std::string& path) {
    const auto at = path.find(".mlpackage/");
    if (at == std::string::npos) return false;
    return isCompiledBundle(root / (path.substr(0, at) + ".mlmodelc"));
}

Json treeJSON(const TreeFile& f) {
    Json j = {{"type", f.type}, {"path", f.path}};
    if (f.size) j["size"] = *f.size;
    if (f.oid) j["oid"] = *f.oid;
    if (f.lfsOid) j["lfs"] = {{"oid", *f.lfsOid}};
    return j;
}

TreeFile treeFileOf(const Json& j) {
    TreeFile f;
    f.type = j.at("type").get<std::string>();
    f.path = j.at("path").get<std::string>();
    if (j.contains("size") && !j["size"].is_null()) f.size = j["size"].get<std::int64_t>();
    if (j.contains("oid") && !j["oid"].is_null()) f.oid = j["oid"].get<std::string>();
    if (j.contains("lfs") && j["lfs"].is_object()) f.lfsOid = j["lfs"].at("oid").get<std::string>();
    return f;
}

std::vector<TreeFile> treeFilesOf(const std::string& body) {
    const auto json = Json::parse(body);
    if (!json.is_array()) throw Json::type_error::create(302, "listing is not an array", &json);
    std::vector<TreeFile> out;
    for (const auto& e : json) out.push_back(treeFileOf(e));
    return out;
}

// The base package prefixes ("ANE/KokoroAlbert.mlpackage/", ...).
std::vector<std::string> basePrefixes(const std::string& baseDirectory) {
    std::vector<std::string> out;
    for (std::string name : originalBaseModels()) {
        if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
        const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                              (baseDirectory == "ANE-zh" && name == "KokoroNoise_v2");
        out.push_back(baseDirectory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"));
    }
    return out;
}

std::vector<TreeFile> baseIndex(const Language& language, const fs::path& root, const CancellationToken& cancel) {
    std::vector<TreeFile> listing;
    bool fromFile = false;
    if (const auto cached = readIfPresent(root / "base-index-v3.json")) {
        try {
            listing = treeFilesOf(*cached);
            fromFile = true;
        } catch (const std::exception&) {
            listing.clear();
        }
    }
    if (!fromFile) {
        std::optional<std::string> url = ModelRegistry::apiModels(
            kRepo, "tree/" + pins().baseRevision + "/" + language.baseDirectory + "?recursive=true&limit=1000");
        const std::string allowed = ModelRegistry::baseURL() + "/api/models/" + kRepo + "/";
        std::set<std::string> seen;
        int pages = 0;
        while (url) {
            if (!seen.insert(*url).second) throw failed("Repeated asset listing page");
            if (++pages > kMaxListingPages) throw failed("Unable to list pinned base packages");
            auto [body, response] = ModelHub::fetchWithAuth(*url, cancel);
            if (response.statusCode != 200) throw failed("Unable to list pinned base packages");
            for (auto& f : treeFilesOf(body)) listing.push_back(std::move(f));
            url = HFClient::nextPageURL(response);
            if (url && url->rfind(allowed, 0) != 0) throw failed("Invalid pagination URL");
        }
    }
    const auto prefixes = basePrefixes(language.baseDirectory);
    std::vector<TreeFile> kept;
    for (auto& f : listing) {
        if (f.type != "file") continue;
        for (const auto& p : prefixes)
            if (f.path.rfind(p, 0) == 0) {
                kept.push_back(f);
                break;
            }
    }
    for (const auto& f : kept) validatePath(f.path);
    std::set<std::string> paths;
    for (const auto& f : kept) paths.insert(f.path);
    bool complete = !kept.empty();
    for (const auto& p : prefixes) {
        const bool compiled = p.ends_with(".mlmodelc/");
        const std::vector<std::string> required =
            compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                     : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                "Data/com.apple.CoreML/weights/weight.bin"};
        for (const auto& r : required) complete = complete && paths.count(p + r);
    }
    if (!complete) throw failed("Pinned base packages are incomplete");
    Json array = Json::array();
    for (const auto& f : kept) array.push_back(treeJSON(f));
    writeAtomically(root / "base-index-v3.json", array.dump());
    return kept;
}

template <class Producer, class Predicate>
void ensureFile(const std::string& localPath, const fs::path& root, Producer&& produce, Predicate&& ok,
                const CancellationToken& cancel) {
    cancel.checkCancelled();
    if (coveredByCompiledBundle(root, localPath)) return;
    if (const auto bytes = readIfPresent(root / localPath); bytes && ok(*bytes)) return;
    const std::string bytes = produce();
    if (!ok(bytes)) throw failed("Checksum mismatch: " + localPath);
    writeAtomically(root / localPath, bytes);
}

void validateVoice(const std::string& voice, KokoroAneVariant variant) {
    if (variant != KokoroAneVariant::english && variant != KokoroAneVariant::mandarin &&
        variant != KokoroAneVariant::japanese)
        throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
    bool ok = false;
    for (const auto& p : languageOf(variant).voicePrefixes) ok = ok || voice.rfind(p, 0) == 0;
    for (char c : voice) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw KokoroAneError::invalidVoicePack("Voice '" + voice + "' does not belong to " +
                                               std::string(variant.rawValue()));
}

}  // namespace

const KokoroAneV3Pins& pins() {
    std::lock_guard lock(pinsMutex());
    static const KokoroAneV3Pins defaults;
    return pinsOverride() ? *pinsOverride() : defaults;
}

void setPins(std::optional<KokoroAneV3Pins> p) {
    std::lock_guard lock(pinsMutex());
    pinsOverride() = std::move(p);
}

const std::set<std::string>& originalBaseModels() {
    static const std::set<std::string> names = {"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                                "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return names;
}

void validateVariant(KokoroAneVariant variant) { (void)languageOf(variant); }

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    return KokoroAneResourceDownloader::modelsDirectory(directory) / "kokoro-82m-coreml/ANE-v3" /
           pins().assetRevision / languageOf(variant).code;
}

void validatePath(const std::string& path) {
    bool bad = path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string::npos;
    std::size_t start = 0;
    while (!bad) {
        const auto end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bad = part.empty() || part == "." || part == "..";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (bad) throw failed("Unsafe asset path: " + path);
}

bool isCompiledBundle(const fs::path& url) {
    std::error_code ec;
    return fs::is_directory(url, ec) && fs::exists(url / "coremldata.bin", ec);
}

bool matches(const std::string& bytes, const File& file) {
    return std::int64_t(bytes.size()) == file.bytes && sha256Hex(bytes) == file.sha256;
}

bool matches(const std::string& bytes, const TreeFile& file) {
    if (!file.size || *file.size != std::int64_t(bytes.size())) return false;
    if (file.lfsOid) return *file.lfsOid == sha256Hex(bytes);
    if (file.oid) return *file.oid == sha1Hex("blob " + std::to_string(bytes.size()) + std::string(1, '\0') + bytes);
    return false;
}

std::string decodeEnglishVoice(const std::string& text) {
    const auto json = Json::parse(text);
    if (!json.is_object()) throw Json::type_error::create(302, "voice is not an object", &json);
    std::string out;
    out.reserve(522240);
    for (int row = 1; row <= 510; ++row) {
        const auto it = json.find(std::to_string(row));
        bool ok = it != json.end() && it->is_array() && it->size() == 256;
        if (ok)
            for (const auto& v : *it) ok = ok && v.is_number() && std::isfinite(v.get<float>());
        if (!ok) throw KokoroAneError::invalidVoicePack("Invalid English voice row " + std::to_string(row));
        for (const auto& v : *it) {
            const float f = v.get<float>();
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
        }
    }
    return out;
}

std::vector<File> selectedFiles(const std::string& manifestJSON) {
    const auto json = Json::parse(manifestJSON);
    if (json.at("schema_version").get<std::int64_t>() != 1) throw failed("Unsupported v3 manifest");
    std::vector<File> all;
    for (const auto& f : json.at("files"))
        all.push_back({f.at("path").get<std::string>(), f.at("bytes").get<std::int64_t>(), f.at("sha256").get<std::string>()});
    for (const auto& f : all) validatePath(f.path);
    std::vector<File> selected;
    std::set<std::string> paths;
    for (const auto& f : all) {
        const bool package = (f.path.rfind("fast/", 0) == 0 || f.path.rfind("decoder/", 0) == 0) &&
                             f.path.find(".mlpackage/") != std::string::npos;
        const bool keep = package || f.path == "fast/native-source.json" || f.path == "vocab.json" ||
                          (f.path.find('/') == std::string::npos && f.path.ends_with(".bin"));
        if (!keep) continue;
        if (!paths.insert(f.path).second) throw failed("Incomplete v3 manifest");
        selected.push_back(f);
    }
    std::vector<std::string> required = {"fast/native-source.json"};
    for (const char* p : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                          "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"})
        required.push_back(std::string(p) + ".mlpackage/Manifest.json");
    for (const auto& r : required)
        if (!paths.count(r)) throw failed("Incomplete v3 manifest");
    return selected;
}

fs::path ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory, const CancellationToken& cancel) {
    const Language language = languageOf(variant);
    const fs::path root = cacheDirectory(variant, directory);
    fs::create_directories(root);
    const auto p = pins();

    std::string manifest = readIfPresent(root / "manifest.json").value_or("");
    if (sha256Hex(manifest) != manifestDigest(variant)) manifest = fetch(language.prefix + "/manifest.json", p.assetRevision, cancel);
    if (sha256Hex(manifest) != manifestDigest(variant)) throw failed("Invalid pinned v3 manifest checksum");

    const auto files = selectedFiles(manifest);
    const auto json = Json::parse(manifest);
    const auto& base = json.at("base");
    std::set<std::string> models;
    for (const auto& m : base.at("models")) models.insert(m.get<std::string>());
    if (json.at("language").get<std::string>() != language.code || base.at("repo_id").get<std::string>() != kRepo ||
        base.at("revision").get<std::string>() != p.baseRevision ||
        base.at("directory").get<std::string>() != language.baseDirectory || models != originalBaseModels())
        throw failed("Unexpected v3 checkpoint dependencies");

    for (const auto& f : files) {
        cancel.checkCancelled();
        if (coveredByCompiledBundle(root, f.path)) continue;
        if (const auto bytes = readIfPresent(root / f.path); bytes && matches(*bytes, f)) continue;
        const std::string bytes = fetch(language.prefix + "/" + f.path, p.assetRevision, cancel);
        if (!matches(bytes, f)) throw failed("Checksum mismatch: " + f.path);
        writeAtomically(root / f.path, bytes);
    }

    for (const auto& entry : baseIndex(language, root, cancel)) {
        const std::string local = "base/" + entry.path.substr(language.baseDirectory.size() + 1);
        ensureFile(
            local, root, [&] { return fetch(entry.path, p.baseRevision, cancel); },
            [&](const std::string& bytes) { return matches(bytes, entry); }, cancel);
    }

    if (variant == KokoroAneVariant::english) {
        const std::string vocab = readIfPresent(root / "vocab.json").value_or("");
        const auto pinned = [&](const std::string& b) {
            return b.size() == p.englishVocabBytes && sha256Hex(b) == p.englishVocabDigest;
        };
        if (!pinned(vocab)) {
            const std::string fetched = fetch("ANE/vocab.json", p.baseRevision, cancel);
            if (!pinned(fetched)) throw failed("Invalid English vocab checksum");
            writeAtomically(root / "vocab.json", fetched);
        }
    }
    (void)ensureVoice(std::string(variant.defaultVoice()), variant, root, cancel);
    writeAtomically(root / "manifest.json", manifest);
    return root;
}

fs::path ensureVoice(const std::string& voice, KokoroAneVariant variant, const fs::path& root,
                     const CancellationToken& cancel) {
    validateVoice(voice, variant);
    const std::string file = voice + ".bin";
    for (const fs::path& candidate : {root / file, root / "voices" / file})
        if (const auto bytes = readIfPresent(candidate); bytes && KokoroAneVoicePack::isUsableBinary(*bytes)) return candidate;
    const std::string revision = pins().baseRevision;
    std::string bytes;
    if (variant == KokoroAneVariant::mandarin) {
        bytes = fetch("ANE-zh/voices/" + file, revision, cancel);
    } else if (variant == KokoroAneVariant::japanese) {
        bytes = fetch("ANE-ja/voices/" + file, revision, cancel);
    } else if (voice == "af_heart") {
        bytes = fetch("ANE/af_heart.bin", revision, cancel);
    } else {
        bytes = decodeEnglishVoice(fetch("voices/" + voice + ".json", revision, cancel));
    }
    if (!KokoroAneVoicePack::isUsableBinary(bytes)) throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
    writeAtomically(root / "voices" / file, bytes);
    return root / "voices" / file;
}

}  // namespace zov::speech::KokoroAneV3Assets
