#pragma once
// An in-process model hub on loopback: the tree listing
// (/api/models/<repo>/tree/<rev>[/<path>], paged with Link when asked) and file
// resolve (/<repo>/resolve/<rev>/<path>) with ETag, Last-Modified, Range and
// If-Range, plus fault knobs queued per file. It records every request.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/log/log.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/platform/http/loopback_server.hpp"

namespace zov::test {

struct HubFault {
    int status = 0;                          // answer this status instead
    std::optional<std::string> retryAfter = std::nullopt;   // with a Retry-After header
    bool htmlBody = false;                   // 200 with an HTML page
    std::optional<size_t> cutAfter = std::nullopt;          // cut the connection after K body bytes
    int stallMs = 0;                         // stall mid-body
    size_t stallAfter = 0;
    std::optional<long long> contentLength = std::nullopt;  // announce a wrong length
    std::optional<long long> rangeStart = std::nullopt;     // 206 starting elsewhere than asked
    bool redirect = false;                   // answer with a redirect to the same file
    std::function<void()> hold = nullptr;    // runs before the answer goes out, outside the hub's lock
};

struct HubFile {
    std::string content;
    bool lfs = true;
    bool validators = true;
    int version = 1;
    // A listing entry of our own making (hostile paths, odd sizes).
    std::optional<nlohmann::json> rawEntry = std::nullopt;
    // The SHA-256 the listing gives instead of the content's (a corrupt upload).
    std::optional<std::string> listedSha256 = std::nullopt;
    // Digests of `content`, made on first use (large files are hashed once).
    mutable std::optional<std::string> sha1, sha256, blob;
};

class TestHub {
public:
    TestHub() : server_([this](const HttpRequest& r) { return handle(r); }) {}

    std::string baseURL() const { return server_.baseURL(); }

    void addFile(const std::string& repo, const std::string& path, std::string content, bool lfs = true) {
        std::lock_guard lock(mutex_);
        auto& f = repos_[repo][path];
        f.content = std::move(content);
        f.sha1.reset();
        f.sha256.reset();
        f.blob.reset();
        f.lfs = lfs;
        f.version += 1;
    }
    void changeFile(const std::string& repo, const std::string& path, std::string content) {
        addFile(repo, path, std::move(content), repos_[repo][path].lfs);
    }
    void setValidators(const std::string& repo, const std::string& path, bool on) {
        std::lock_guard lock(mutex_);
        repos_[repo][path].validators = on;
    }
    void removeFile(const std::string& repo, const std::string& path) {
        std::lock_guard lock(mutex_);
        repos_[repo].erase(path);
    }
    void setListedSha256(const std::string& repo, const std::string& path, std::string digest) {
        std::lock_guard lock(mutex_);
        repos_[repo][path].listedSha256 = std::move(digest);
    }
    // Adds an entry to the listing only (nothing to resolve).
    void addRawEntry(const std::string& repo, const std::string& key, nlohmann::json entry) {
        std::lock_guard lock(mutex_);
        repos_[repo][key].rawEntry = std::move(entry);
    }
    // Adds a compiled bundle: coremldata.bin, metadata.json and a weight file.
    void addBundle(const std::string& repo, const std::string& bundlePath, const std::string& metadata,
                   size_t weightBytes = 3000) {
        addFile(repo, bundlePath + "/coremldata.bin", "coreml-data:" + bundlePath);
        addFile(repo, bundlePath + "/metadata.json", metadata, false);
        std::string weights(weightBytes, '\0');
        for (size_t i = 0; i < weightBytes; ++i) weights[i] = static_cast<char>((i * 131 + bundlePath.size()) & 0xFF);
        addFile(repo, bundlePath + "/weights/weight.bin", weights);
    }
    std::string content(const std::string& repo, const std::string& path) {
        std::lock_guard lock(mutex_);
        return repos_[repo][path].content;
    }
    // The SHA-256 of a file's content (hashed once however large).
    std::string sha256Of(const std::string& repo, const std::string& path) {
        std::lock_guard lock(mutex_);
        return contentSha256(repos_[repo][path]);
    }

    void failNext(const std::string& repo, const std::string& path, HubFault fault) {
        std::lock_guard lock(mutex_);
        faults_[repo + "/" + path].push_back(fault);
    }
    void clearFaults() {
        std::lock_guard lock(mutex_);
        faults_.clear();
        listingFaults_.clear();
    }
    void failListing(HubFault fault) {
        std::lock_guard lock(mutex_);
        listingFaults_.push_back(fault);
    }
    void setPageSize(size_t n) { pageSize_ = n; }

    std::vector<HttpRequest> requests() const { return server_.requests(); }
    void clearRequests() { server_.clearRequests(); }
    std::vector<HttpRequest> resolveRequests() const {
        std::vector<HttpRequest> out;
        for (const auto& r : requests())
            if (r.path.find("/resolve/") != std::string::npos) out.push_back(r);
        return out;
    }
    std::vector<HttpRequest> listingRequests() const {
        std::vector<HttpRequest> out;
        for (const auto& r : requests())
            if (r.path.rfind("/api/models/", 0) == 0) out.push_back(r);
        return out;
    }

    static std::string etagOf(const HubFile& f) {
        if (!f.sha1) f.sha1 = sha1Hex(f.content);
        return "\"" + *f.sha1 + "\"";
    }

private:
    static std::string decode(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // Splits "<org>/<name>/<rest>" against the known repositories.
    bool splitRepo(const std::string& text, std::string& repo, std::string& rest) {
        for (const auto& [id, _] : repos_) {
            if (text.rfind(id + "/", 0) == 0) {
                repo = id;
                rest = text.substr(id.size() + 1);
                return true;
            }
        }
        return false;
    }

    static std::string gitBlob(const HubFile& f) {
        if (!f.blob) f.blob = sha1Hex("blob " + std::to_string(f.content.size()) + std::string(1, '\0') + f.content);
        return *f.blob;
    }
    static std::string contentSha256(const HubFile& f) {
        if (!f.sha256) f.sha256 = sha256Hex(f.content);
        return *f.sha256;
    }

    HttpReply handle(const HttpRequest& r) {
        std::lock_guard lock(mutex_);
        const std::string path = decode(r.path);
        if (path.rfind("/api/models/", 0) == 0) return listing(r, path.substr(12));
        std::string repo, rest;
        if (path.rfind("/cdn/", 0) == 0 && splitRepo(path.substr(5), repo, rest)) return resolve(r, repo, rest, true);
        if (splitRepo(path.substr(1), repo, rest) && rest.rfind("resolve/", 0) == 0) {
            rest = rest.substr(8);
            return resolve(r, repo, rest.substr(rest.find('/') + 1), false);
        }
        return HttpReply{404, {{"Content-Type", "application/json"}}, "{\"error\":\"Repository not found\"}"};
    }

    HttpReply listing(const HttpRequest& r, const std::string& afterPrefix) {
        if (!listingFaults_.empty()) {
            HubFault f = listingFaults_.front();
            listingFaults_.pop_front();
            if (f.htmlBody) return HttpReply{200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html><html>busy</html>"};
            HttpReply reply{f.status, {}, "{\"error\":\"busy\"}"};
            return reply;
        }
        std::string repo, rest;
        if (!splitRepo(afterPrefix, repo, rest) || rest.rfind("tree/", 0) != 0)
            return HttpReply{404, {}, "{\"error\":\"Repository not found\"}"};
        rest = rest.substr(5);
        auto slash = rest.find('/');
        const std::string dir = slash == std::string::npos ? "" : rest.substr(slash + 1);
        nlohmann::json entries = nlohmann::json::array();
        std::set<std::string> dirs;
        // "recursive=true" lists every file below the folder instead of its sub-folders.
        const bool recursive = r.target.find("recursive=true") != std::string::npos;
        for (const auto& [p, f] : repos_[repo]) {
            if (f.rawEntry) {
                if (dir.empty()) entries.push_back(*f.rawEntry);
                continue;
            }
            if (!dir.empty() && p.rfind(dir + "/", 0) != 0) continue;
            const std::string tail = dir.empty() ? p : p.substr(dir.size() + 1);
            auto s = tail.find('/');
            if (s != std::string::npos && !recursive) {
                const std::string child = (dir.empty() ? "" : dir + "/") + tail.substr(0, s);
                if (dirs.insert(child).second)
                    entries.push_back({{"type", "directory"}, {"path", child}, {"oid", "tree"}, {"size", 0}});
                continue;
            }
            nlohmann::json e = {{"type", "file"}, {"path", p}, {"size", f.content.size()}, {"oid", gitBlob(f)}};
            if (f.lfs) e["lfs"] = {{"oid", f.listedSha256 ? *f.listedSha256 : contentSha256(f)}, {"size", f.content.size()}};
            entries.push_back(e);
        }
        // Paging by a cursor in the query.
        size_t start = 0;
        if (auto q = r.target.find("?cursor="); q != std::string::npos) start = std::stoul(r.target.substr(q + 8));
        HttpReply reply{200, {{"Content-Type", "application/json"}}, ""};
        if (pageSize_ > 0 && entries.size() > start + pageSize_) {
            nlohmann::json page(entries.begin() + static_cast<long>(start),
                                entries.begin() + static_cast<long>(start + pageSize_));
            reply.body = page.dump();
            reply.header("Link", "<" + baseURL() + r.path + "?cursor=" + std::to_string(start + pageSize_) + (recursive ? "&recursive=true" : "") +
                                     ">; rel=\"next\"");
        } else {
            nlohmann::json page(entries.begin() + static_cast<long>(std::min(start, entries.size())), entries.end());
            reply.body = page.dump();
        }
        return reply;
    }

    HttpReply resolve(const HttpRequest& r, const std::string& repo, const std::string& file, bool viaCdn) {
        auto& files = repos_[repo];
        auto it = files.find(file);
        if (it == files.end() || it->second.rawEntry) return HttpReply{404, {}, "Entry not found"};
        const HubFile& f = it->second;
        std::optional<HubFault> fault;
        auto& queue = faults_[repo + "/" + file];
        if (!viaCdn && !queue.empty()) {
            fault = queue.front();
            queue.pop_front();
        }
        auto held = [&](HttpReply reply) {
            if (fault && fault->hold) reply.beforeHead = fault->hold;
            return reply;
        };
        if (fault && fault->redirect) return held(HttpReply{302, {{"Location", "/cdn/" + repo + "/" + file}}, ""});
        if (fault && fault->status) {
            HttpReply reply{fault->status, {}, "{\"error\":\"fault\"}"};
            if (fault->retryAfter) reply.header("Retry-After", *fault->retryAfter);
            return held(reply);
        }
        if (fault && fault->htmlBody)
            return held(HttpReply{200, {{"Content-Type", "text/html; charset=UTF-8"}}, "<!DOCTYPE html><p>limit</p>"});
        HttpReply reply{200, {}, f.content};
        if (f.validators) {
            reply.header("ETag", etagOf(f));
            reply.header("Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT");
        }
        auto range = r.header("range");
        auto ifRange = r.header("if-range");
        const bool validatorMatches = ifRange && f.validators && *ifRange == etagOf(f);
        if (range && (!ifRange || validatorMatches)) {
            long long from = std::stoll(range->substr(range->find('=') + 1));
            const long long size = static_cast<long long>(f.content.size());
            if (from >= size) {
                HttpReply bad{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, ""};
                return bad;
            }
            if (fault && fault->rangeStart) from = *fault->rangeStart;
            reply.status = 206;
            reply.body = f.content.substr(static_cast<size_t>(from));
            reply.header("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
        }
        if (fault) {
            reply.cutAfter = fault->cutAfter;
            reply.stallMs = fault->stallMs;
            reply.stallAfter = fault->stallAfter;
            reply.contentLength = fault->contentLength;
        }
        return held(reply);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, HubFile>> repos_;
    std::map<std::string, std::deque<HubFault>> faults_;
    std::deque<HubFault> listingFaults_;
    size_t pageSize_ = 0;
    LoopbackServer server_;
};

// Points the hub at a TestHub, records retry waits instead of sleeping, and
// records log entries.
class HubEnvironment {
public:
    explicit HubEnvironment(const TestHub& hub)
        : sink_(std::make_shared<platform::log::RecordingSink>()), scoped_(sink_) {
        ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
        ::unsetenv("HF_TOKEN");
        ::unsetenv("HUGGING_FACE_HUB_TOKEN");
        ::unsetenv("HUGGINGFACEHUB_API_TOKEN");
        speech::RetryPolicy::setSleeper([this](double seconds, const CancellationToken& cancel) {
            {
                std::lock_guard lock(mutex_);
                waits_.push_back(seconds);
            }
            cancel.checkCancelled();
        });
        speech::HFClient::setOfflineMode(false);
        root_ = std::filesystem::temp_directory_path() / ("zov-hub-test-" + uuidString());
        std::filesystem::create_directories(root_);
    }
    ~HubEnvironment() {
        speech::RetryPolicy::setSleeper({});
        speech::HFClient::setOfflineMode(false);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    platform::log::RecordingSink& log() { return *sink_; }
    bool logged(const std::string& needle) const { return !sink_->matching(needle).empty(); }

private:
    std::shared_ptr<platform::log::RecordingSink> sink_;
    platform::log::ScopedSink scoped_;
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    std::filesystem::path root_;
};

// HOME pointed at a test folder for this object's life (the default models
// folder lives below it).
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        if (const char* h = std::getenv("HOME")) previous_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> previous_;
};

inline std::string readAll(const std::filesystem::path& p) { return readFile(p); }
// Compares by digest so a failure never prints megabytes.
inline std::string digestOf(const std::filesystem::path& p) { return sha256Hex(readFile(p)); }

// Every file below `root` (relative paths), hidden ones included.
inline std::set<std::string> treeOf(const std::filesystem::path& root) {
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).generic_string());
    return out;
}

}  // namespace zov::test
