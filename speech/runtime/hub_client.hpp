#pragma once
// Where the model hub is and how a request to it is made (ModelRegistry,
// HFClient), and how a repository's files are learnt (HFTreeLister).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);
// Trims white space and line breaks from both ends.
std::string trimWhitespace(std::string_view text);

namespace ModelRegistry {

class Error : public zov::Error {
public:
    // The joined URL text that failed to parse.
    explicit Error(std::string text) : zov::Error("Invalid URL construction: " + text), text_(std::move(text)) {}
    const std::string& invalidURL() const { return text_; }

private:
    std::string text_;
};

// The custom base URL when set, else REGISTRY_URL, else MODEL_REGISTRY_URL,
// else the public hub. Read afresh on every call.
std::string baseURL();
// Sets the custom base URL for the rest of the process.
void setBaseURL(std::string url);
// The public hub's base URL.
std::string publicHubURL();

using OverrideMap = std::map<std::string, std::string>;
OverrideMap repoOverrides();
void setRepoOverrides(OverrideMap overrides);
OverrideMap revisionOverrides();
void setRevisionOverrides(OverrideMap overrides);

std::string mapRepoPath(const std::string& repo);
std::string mapRevision(const std::string& repo, const std::string& defaultRevision);

// URL builders; throw ModelRegistry::Error when the joined text is not a URL.
std::string resolveModel(const std::string& repo, const std::string& path, const std::string& revision);
std::string apiModels(const std::string& repo, const std::string& path);
std::string apiDatasets(const std::string& repo, const std::string& path);
std::string resolveDataset(const std::string& repo, const std::string& path, const std::string& revision);
std::string resolveDatasetBase(const std::string& repo, const std::string& revision);

// Proxy settings from https_proxy and http_proxy (logs what it configures or rejects).
platform::http::SessionConfiguration proxySettingsFromEnvironment();

}  // namespace ModelRegistry

namespace HFClient {

// The shared session, built once on first use with the proxy settings of that moment.
const platform::http::Session& session();
// HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN.
std::optional<std::string> huggingFaceToken();
// GET with the bearer token when one exists, and no other header.
platform::http::Request authorizedRequest(const std::string& url, double timeout);

// The process-wide offline switch.
bool offlineMode();
void setOfflineMode(bool on);

std::optional<std::string> nextPageURL(const platform::http::Response& response);
bool looksLikeHTML(std::string_view body);
// Throws DownloadError::htmlErrorResponse for a body that is markup.
void validateJSONResponse(std::string_view body, const std::string& path);
std::optional<double> retryAfter(const platform::http::Response& response);

}  // namespace HFClient

// One file of a hub repository as the hub lists it.
struct RemoteFile {
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind;
        std::string value;
        static ContentID lfsSHA256(std::string v) { return {Kind::lfsSHA256, std::move(v)}; }
        static ContentID gitBlobSHA1(std::string v) { return {Kind::gitBlobSHA1, std::move(v)}; }
        bool operator==(const ContentID&) const = default;
    };

    std::string path;
    std::int64_t size = -1;
    std::optional<ContentID> contentID;
    bool operator==(const RemoteFile&) const = default;
};

namespace HFTreeLister {

using FetchResult = std::pair<std::string, platform::http::Response>;
// One GET for one page.
using Fetch = std::function<FetchResult(const std::string& url)>;
// (entry path, is directory) -> admit.
using Include = std::function<bool(const std::string& path, bool isDirectory)>;

// The admitted files below `startingAt` (empty for the root), page by page and
// depth first, in the hub's order.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const Include& include, const Fetch& fetch);

// The standard fetch over a session: offline check, authorised request with
// an 1800 s time-out, the body and response whatever the status.
Fetch fetch(const platform::http::Session& session, CancellationToken cancel = CancellationToken());

// Whether a path from the hub is a plain relative path: not absolute, no
// empty, "." or ".." segments.
bool isSafeRelativePath(std::string_view path);

}  // namespace HFTreeLister

}  // namespace zov::speech
