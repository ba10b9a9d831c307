#include "speech/runtime/hub_client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"

namespace zov::speech {

namespace http = platform::http;

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& customBase() {
    static std::optional<std::string> v;
    return v;
}
ModelRegistry::OverrideMap& repoMap() {
    static ModelRegistry::OverrideMap m;
    return m;
}
ModelRegistry::OverrideMap& revisionMap() {
    static ModelRegistry::OverrideMap m;
    return m;
}

const AppLogger& registryLogger() {
    static const AppLogger logger("ModelRegistry");
    return logger;
}

const AppLogger& listerLogger() {
    static const AppLogger logger("HFTreeLister");
    return logger;
}

// The first matching key, longest first.
std::optional<std::pair<std::string, std::string>> matchOverride(const ModelRegistry::OverrideMap& map,
                                                                 const std::string& id) {
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [key, value] : entries) {
        if (id == key || id.rfind(key + "/", 0) == 0) return std::make_pair(key, value);
    }
    return std::nullopt;
}

std::string checkedURL(std::string text) {
    if (!http::isValidURL(text)) throw ModelRegistry::Error(text);
    return text;
}

bool isTrimSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimText(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isTrimSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isTrimSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Decodes UTF-8; invalid sequences become U+FFFD when `lossy`, else nullopt.
// Returns the code points.
std::optional<std::u32string> decodeUTF8(std::string_view bytes, bool lossy) {
    std::u32string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        int len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len > 0 && i + static_cast<size_t>(len) <= bytes.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (!ok) {
            if (!lossy) return std::nullopt;
            out.push_back(0xFFFD);
            i += 1;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

std::string encodeUTF8(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool isUnicodeSpace(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trimUnicode(const std::u32string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isUnicodeSpace(s[b])) ++b;
    while (e > b && isUnicodeSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool isValidUTF8(std::string_view bytes) { return decodeUTF8(bytes, false).has_value(); }

std::string trimWhitespace(std::string_view text) {
    if (auto decoded = decodeUTF8(text, false)) return encodeUTF8(trimUnicode(*decoded));
    return trimText(text);
}

// ---- ModelRegistry ----

namespace ModelRegistry {

std::string publicHubURL() { return "https://huggingface.co"; }

std::string baseURL() {
    {
        std::lock_guard lock(registryMutex());
        if (customBase()) return *customBase();
    }
    if (auto v = envString("REGISTRY_URL")) return *v;
    if (auto v = envString("MODEL_REGISTRY_URL")) return *v;
    return publicHubURL();
}

void setBaseURL(std::string url) {
    std::lock_guard lock(registryMutex());
    customBase() = std::move(url);
}

OverrideMap repoOverrides() {
    std::lock_guard lock(registryMutex());
    return repoMap();
}
void setRepoOverrides(OverrideMap overrides) {
    std::lock_guard lock(registryMutex());
    repoMap() = std::move(overrides);
}
OverrideMap revisionOverrides() {
    std::lock_guard lock(registryMutex());
    return revisionMap();
}
void setRevisionOverrides(OverrideMap overrides) {
    std::lock_guard lock(registryMutex());
    revisionMap() = std::move(overrides);
}

std::string mapRepoPath(const std::string& repo) {
    auto match = matchOverride(repoOverrides(), repo);
    if (!match) return repo;
    if (repo == match->first) return match->second;
    return match->second + repo.substr(match->first.size());
}

std::string mapRevision(const std::string& repo, const std::string& defaultRevision) {
    auto match = matchOverride(revisionOverrides(), repo);
    return match ? match->second : defaultRevision;
}

std::string resolveModel(const std::string& repo, const std::string& path, const std::string& revision) {
    return checkedURL(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + revision + "/" + path);
}

std::string apiModels(const std::string& repo, const std::string& path) {
    return checkedURL(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + path);
}

std::string apiDatasets(const std::string& repo, const std::string& path) {
    return checkedURL(baseURL() + "/api/datasets/" + repo + "/" + path);
}

std::string resolveDataset(const std::string& repo, const std::string& path, const std::string& revision) {
    return checkedURL(baseURL() + "/datasets/" + repo + "/resolve/" + revision + "/" + path);
}

std::string resolveDatasetBase(const std::string& repo, const std::string& revision) {
    return baseURL() + "/datasets/" + repo + "/resolve/" + revision;
}

http::SessionConfiguration proxySettingsFromEnvironment() {
    http::SessionConfiguration config;
    auto parse = [](const std::string& value, const std::string& kind) -> std::optional<http::ProxyEndpoint> {
        auto parts = http::parseURL(value);
        if (!parts || parts->host.empty() || !parts->port) {
            registryLogger().warning("Invalid " + kind + " proxy URL: " + value);
            return std::nullopt;
        }
        registryLogger().info("Configured " + kind + " proxy: " + parts->host + ":" + std::to_string(*parts->port));
        return http::ProxyEndpoint{parts->host, *parts->port};
    };
    if (auto v = envString("https_proxy")) config.httpsProxy = parse(*v, "HTTPS");
    if (auto v = envString("http_proxy")) config.httpProxy = parse(*v, "HTTP");
    return config;
}

}  // namespace ModelRegistry

// ---- HFClient ----

namespace HFClient {

namespace {
std::atomic<bool> offlineFlag{false};
}

const http::Session& session() {
    static const http::Session shared(ModelRegistry::proxySettingsFromEnvironment());
    return shared;
}

std::optional<std::string> huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (auto v = envString(name)) return v;
    return std::nullopt;
}

http::Request authorizedRequest(const std::string& url, double timeout) {
    http::Request r;
    r.url = url;
    r.method = "GET";
    r.timeout = timeout;
    if (auto token = huggingFaceToken()) r.headers.set("Authorization", "Bearer " + *token);
    return r;
}

bool offlineMode() { return offlineFlag.load(); }
void setOfflineMode(bool on) { offlineFlag.store(on); }

std::optional<std::string> nextPageURL(const http::Response& response) {
    auto header = response.headers.value("Link");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    while (true) {
        auto lt = rest.find('<');
        if (lt == std::string_view::npos) return std::nullopt;
        auto gt = rest.find('>', lt + 1);
        if (gt == std::string_view::npos) return std::nullopt;
        std::string url(rest.substr(lt + 1, gt - lt - 1));
        std::string_view afterUrl = rest.substr(gt + 1);
        auto comma = afterUrl.find(',');
        std::string params(afterUrl.substr(0, comma));
        std::transform(params.begin(), params.end(), params.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto relPos = params.find("rel=");
        if (relPos != std::string::npos) {
            std::string value = params.substr(relPos + 4);
            auto semi = value.find(';');
            if (semi != std::string::npos) value = value.substr(0, semi);
            value = trimText(value);
            while (!value.empty() && value.front() == '"') value.erase(0, 1);
            while (!value.empty() && value.back() == '"') value.pop_back();
            size_t start = 0;
            while (start < value.size()) {
                auto space = value.find(' ', start);
                std::string piece = value.substr(start, space == std::string::npos ? std::string::npos : space - start);
                if (piece == "next") {
                    if (http::isValidURL(url)) return url;
                    return std::nullopt;
                }
                if (space == std::string::npos) break;
                start = space + 1;
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = afterUrl.substr(comma + 1);
    }
}

bool looksLikeHTML(std::string_view body) {
    auto decoded = decodeUTF8(body.substr(0, std::min<size_t>(512, body.size())), true);
    std::u32string text = trimUnicode(*decoded);
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    auto begins = [&](const char* p) {
        std::u32string prefix;
        for (const char* q = p; *q; ++q) prefix.push_back(static_cast<unsigned char>(*q));
        return text.compare(0, prefix.size(), prefix) == 0;
    };
    return begins("<!doctype html") || begins("<html") || begins("<?xml");
}

void validateJSONResponse(std::string_view body, const std::string& path) {
    auto head = body.substr(0, std::min<size_t>(512, body.size()));
    std::u32string text;
    if (auto decoded = decodeUTF8(head, false)) {
        text = trimUnicode(*decoded);
        if (text.empty() || text.front() != U'<') return;
    } else {
        if (!looksLikeHTML(body)) return;
    }
    throw DownloadError::htmlErrorResponse(path, encodeUTF8(text.substr(0, 100)));
}

std::optional<double> retryAfter(const http::Response& response) {
    auto header = response.headers.value("Retry-After");
    if (!header) return std::nullopt;
    const std::string& v = *header;
    if (!v.empty() && !std::isspace(static_cast<unsigned char>(v.front()))) {
        char* end = nullptr;
        const double number = std::strtod(v.c_str(), &end);
        if (end == v.c_str() + v.size()) {
            if (std::isnan(number) || number < 0) return 0.0;
            return number;
        }
    }
    std::tm tm{};
    const char* rest = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (rest) {
        std::string zone = trimText(rest);
        if (zone == "GMT" || zone == "UTC" || zone == "Z") {
            const std::time_t when = timegm(&tm);
            const double seconds = std::difftime(when, std::time(nullptr));
            return seconds > 0 ? seconds : 0.0;
        }
    }
    return std::nullopt;
}

}  // namespace HFClient

// ---- HFTreeLister ----

namespace HFTreeLister {

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (seg.find('\0') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

namespace {

std::int64_t sizeRule(const nlohmann::json& entry) {
    auto it = entry.find("size");
    if (it == entry.end()) return -1;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
            return static_cast<std::int64_t>(u);
        }
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    return -1;
}

std::optional<RemoteFile::ContentID> contentIdRule(const nlohmann::json& entry) {
    auto lfs = entry.find("lfs");
    if (lfs != entry.end()) {
        if (lfs->is_object()) {
            auto oid = lfs->find("oid");
            if (oid != lfs->end() && oid->is_string()) return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
        }
        return std::nullopt;
    }
    auto oid = entry.find("oid");
    if (oid != entry.end() && oid->is_string()) return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
    return std::nullopt;
}

}  // namespace

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const Include& include, const Fetch& fetch) {
    std::string suffix = "tree/" + revision;
    if (!startingAt.empty()) suffix += "/" + startingAt;
    const std::string firstPage = ModelRegistry::apiModels(repoRemotePath, suffix);
    const std::string where = startingAt.empty() ? "repo root" : startingAt;

    std::vector<RemoteFile> collected;
    std::set<std::string> requested;
    std::optional<std::string> next = firstPage;
    while (next) {
        if (requested.count(*next)) {
            listerLogger().warning("Pagination cursor for " + where + " repeats " + *next + "; stopping after " +
                                   std::to_string(requested.size()) + " page(s).");
            break;
        }
        requested.insert(*next);
        auto [body, response] = fetch(*next);
        if (response.statusCode == 429 || response.statusCode == 503) {
            const std::string what = startingAt.empty() ? "listing files" : "listing files in " + startingAt;
            throw DownloadError::rateLimited(static_cast<int>(response.statusCode),
                                             "Rate limited while " + what + " (HTTP " +
                                                 std::to_string(response.statusCode) + ")");
        }
        HFClient::validateJSONResponse(body, startingAt);
        const nlohmann::json page = nlohmann::json::parse(body);
        if (!page.is_array()) throw DownloadError::invalidResponse();
        for (const auto& entry : page)
            if (!entry.is_object()) throw DownloadError::invalidResponse();

        for (const auto& entry : page) {
            auto pathIt = entry.find("path");
            if (pathIt == entry.end() || !pathIt->is_string()) continue;
            auto typeIt = entry.find("type");
            if (typeIt == entry.end() || !typeIt->is_string()) continue;
            const std::string path = pathIt->get<std::string>();
            const std::string type = typeIt->get<std::string>();
            if (type != "directory" && type != "file") continue;
            // Only plain relative paths below the folder being listed: anything
            // else could escape the destination or list the same folder forever.
            const bool below = startingAt.empty() || path.rfind(startingAt + "/", 0) == 0;
            if (!isSafeRelativePath(path) || !below) {
                listerLogger().warning("Refusing hub entry outside " + where + ": " + path);
                continue;
            }
            if (type == "directory") {
                if (!include(path, true)) continue;
                auto children = listTree(repoRemotePath, revision, path, include, fetch);
                collected.insert(collected.end(), std::make_move_iterator(children.begin()),
                                 std::make_move_iterator(children.end()));
            } else {
                if (!include(path, false)) continue;
                collected.push_back(RemoteFile{path, sizeRule(entry), contentIdRule(entry)});
            }
        }
        next = HFClient::nextPageURL(response);
    }
    return collected;
}

Fetch fetch(const http::Session& session, CancellationToken cancel) {
    return [&session, cancel](const std::string& url) -> FetchResult {
        if (HFClient::offlineMode()) {
            auto parts = http::parseURL(url);
            throw DownloadError::networkDisabled("listTree(" + (parts ? parts->path : url) + ")");
        }
        auto request = HFClient::authorizedRequest(url, 1800);
        return session.data(request, cancel);
    };
}

}  // namespace HFTreeLister

}  // namespace zov::speech
