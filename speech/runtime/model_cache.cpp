#include "speech/runtime/model_cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/base/util.hpp"
#include "platform/http/platform_error.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace http = platform::http;

namespace ModelCache {

namespace {

const AppLogger& logger() {
    static const AppLogger l("DownloadUtils");
    return l;
}

bool beginsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool existsNoFollow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

http::PlatformError fileError(long code, const std::string& description, const fs::path& path) {
    return http::PlatformError(http::ErrorDomain::cocoa, code, description, nullptr, path.string());
}

// The local path of a remote path: the sub-path and its "/" cut from the front.
std::string localPath(const std::string& remotePath, const std::optional<std::string>& subPath) {
    if (subPath && beginsWith(remotePath, *subPath + "/")) return remotePath.substr(subPath->size() + 1);
    return remotePath;
}

// The bundle a relative path belongs to: up to the first ".mlmodelc" component.
std::optional<std::string> bundleOf(const std::string& relative) {
    size_t start = 0;
    while (start <= relative.size()) {
        auto slash = relative.find('/', start);
        std::string component = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (endsWith(component, ".mlmodelc"))
            return relative.substr(0, slash == std::string::npos ? relative.size() : slash);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return std::nullopt;
}

void writeMarker(const fs::path& folder, const std::string& revision) {
    atomicWriteFile(folder / revisionMarkerName, revision + "\n");
}

// Hex digest of a file read in 1 MiB pieces; `prefix` is hashed first.
std::string hashFile(const fs::path& path, const EVP_MD* md, const std::string& prefix) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int err = errno;
        throw std::filesystem::filesystem_error("cannot open for hashing", path, std::error_code(err, std::generic_category()));
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    if (!prefix.empty()) EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
    std::vector<char> buffer(1 << 20);
    bool readFailed = false;
    while (true) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0) EVP_DigestUpdate(ctx, buffer.data(), n);
        if (n < buffer.size()) {
            readFailed = std::ferror(f) != 0;
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    if (readFailed) throw std::filesystem::filesystem_error("read failed while hashing", path, std::make_error_code(std::errc::io_error));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Whether the local file has the remote file's content. Errors other than a
// missing file are passed up.
bool contentMatches(const RemoteFile& remote, const fs::path& local) {
    if (!remote.contentID) return false;
    std::error_code ec;
    auto status = fs::symlink_status(local, ec);
    if (ec || !fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("attributes", local, ec);
        return false;
    }
    if (!fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(local, ec);
    if (ec) return false;
    if (remote.size >= 0 && static_cast<std::uintmax_t>(remote.size) != size) return false;
    std::string id = remote.contentID->value;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool lfs = remote.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256;
    if (id.size() != (lfs ? 64u : 40u)) return false;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    try {
        const std::string digest = lfs ? hashFile(local, EVP_sha256(), "")
                                       : hashFile(local, EVP_sha1(), "blob " + std::to_string(size) + std::string(1, '\0'));
        return digest == id;
    } catch (...) {
        if (isMissingFile(std::current_exception())) return false;
        throw;
    }
}

void removeEntry(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("remove", p, ec);
}

}  // namespace

std::string fileSHA256Hex(const fs::path& path) { return hashFile(path, EVP_sha256(), ""); }

std::optional<std::string> readRevisionMarker(const fs::path& folder, bool* notUTF8) {
    if (notUTF8) *notUTF8 = false;
    std::string bytes;
    try {
        bytes = readFile(folder / revisionMarkerName);
    } catch (...) {
        return std::nullopt;
    }
    if (!isValidUTF8(bytes)) {
        if (notUTF8) *notUTF8 = true;
        return std::string();
    }
    return trimWhitespace(bytes);
}

bool isMissingFile(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const http::PlatformError& e) {
            if (e.domain() == http::ErrorDomain::cocoa && (e.code() == 4 || e.code() == 260)) return true;
            if (e.domain() == http::ErrorDomain::posix && e.code() == ENOENT) return true;
            error = e.underlying();
            continue;
        } catch (const std::system_error& e) {
            return e.code() == std::errc::no_such_file_or_directory;
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::vector<std::string> missingModels(const fs::path& folder, const NameSet& models) {
    std::vector<std::string> out;
    for (const auto& name : models)
        if (!existsNoFollow(folder / name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

void validateCompiledModelLayout(const fs::path& bundle, const std::string& name) {
    std::error_code ec;
    auto status = fs::status(bundle, ec);
    if (!fs::exists(status)) throw fileError(4, "Model file not found: " + name, bundle);
    if (!fs::is_directory(status)) throw fileError(259, "Model path is not a directory: " + name, bundle);
    const fs::path data = bundle / "coremldata.bin";
    if (!fs::exists(fs::status(data, ec))) {
        logger().error("Missing coremldata.bin in " + name);
        throw fileError(259, "Missing coremldata.bin in model: " + name, data);
    }
}

std::vector<std::string> incompleteFiles(const fs::path& folder, const NameSet& requiredFiles) {
    std::vector<std::string> out;
    for (const auto& name : requiredFiles) {
        const fs::path p = folder / name;
        if (endsWith(name, ".mlmodelc")) {
            try {
                validateCompiledModelLayout(p, name);
            } catch (...) {
                out.push_back(name);
                continue;
            }
            std::error_code ec;
            bool partial = false;
            for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().extension() == ".partial") {
                    partial = true;
                    break;
                }
            }
            if (partial) out.push_back(name);
        } else if (!existsNoFollow(p)) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath) {
    std::vector<std::string> lines;
    for (const auto& file : remote) {
        if (file.size <= 0) continue;
        const std::string local = localPath(file.path, subPath);
        std::error_code ec;
        std::uintmax_t size = fs::file_size(folder / local, ec);
        if (ec) size = 0;
        if (static_cast<std::int64_t>(size) < file.size)
            lines.push_back(local + " (" + std::to_string(size) + "/" + std::to_string(file.size) + " bytes)");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void prepareForDownload(const fs::path& folder, const std::string& revision) {
    bool notUTF8 = false;
    auto marker = readRevisionMarker(folder, &notUTF8);
    const bool keep = (marker && !notUTF8 && *marker == revision) || (!marker && revision == "main");
    if (keep) {
        fs::create_directories(folder);
        return;
    }
    if (existsNoFollow(folder)) fs::remove_all(folder);
    fs::create_directories(folder);
    if (revision != "main") writeMarker(folder, revision);
}

std::optional<LegacyContents> legacyCacheContents(const fs::path& folder, const std::string& revision) {
    if (revision == "main") return std::nullopt;
    if (existsNoFollow(folder / revisionMarkerName)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec))) return std::nullopt;
    const fs::path root = fs::canonical(folder);
    LegacyContents contents;
    if (root.extension() == ".mlmodelc") contents.bundles.insert("");
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::path& p = it->path();
        const std::string relative = p.lexically_relative(root).generic_string();
        if (p.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            it.disable_recursion_pending();
            continue;
        }
        if (endsWith(relative, ".partial") || endsWith(relative, ".partial.etag")) continue;
        std::error_code sec;
        auto status = fs::symlink_status(p, sec);
        if (sec) {
            if (sec == std::errc::no_such_file_or_directory) continue;
            throw fs::filesystem_error("attributes", p, sec);
        }
        if (fs::is_regular_file(status)) contents.files.insert(relative);
    }
    return contents;
}

void adoptLegacyCache(const fs::path& folder, const std::string& revision, const std::vector<RemoteFile>& files,
                      const std::optional<std::string>& subPath) {
    auto contents = legacyCacheContents(folder, revision);
    if (!contents) return;
    const bool folderIsBundle = contents->bundles.count("") > 0;

    std::set<std::string> expectedFiles, expectedBundles, bundlesToDelete;
    std::vector<std::string> filesToDelete;
    std::vector<std::pair<std::string, std::optional<std::string>>> matching;
    for (const auto& remote : files) {
        const std::string local = localPath(remote.path, subPath);
        // Never look outside the folder for what the hub names.
        if (!HFTreeLister::isSafeRelativePath(local)) continue;
        std::optional<std::string> bundle = folderIsBundle ? std::optional<std::string>("") : bundleOf(local);
        expectedFiles.insert(local);
        if (bundle) expectedBundles.insert(*bundle);
        if (contentMatches(remote, folder / local)) {
            matching.emplace_back(local, bundle);
        } else if (bundle) {
            bundlesToDelete.insert(*bundle);
        } else {
            filesToDelete.push_back(local);
        }
    }
    for (const auto& b : contents->bundles)
        if (!expectedBundles.count(b)) bundlesToDelete.insert(b);
    for (const auto& f : contents->files)
        if (!expectedFiles.count(f)) filesToDelete.push_back(f);

    std::vector<std::string> deletions(bundlesToDelete.begin(), bundlesToDelete.end());
    for (const auto& f : filesToDelete) deletions.push_back(f);
    for (const auto& f : filesToDelete) {
        deletions.push_back(f + ".partial");
        deletions.push_back(f + ".partial.etag");
    }
    for (const auto& [file, bundle] : matching) {
        if (!bundle || !bundlesToDelete.count(*bundle)) {
            deletions.push_back(file + ".partial");
            deletions.push_back(file + ".partial.etag");
        }
    }
    for (const auto& entry : deletions) removeEntry(entry.empty() ? folder : folder / entry);
    fs::create_directories(folder);
    writeMarker(folder, revision);
}

void purgeCorruptedFiles(const std::vector<std::string>& names, const fs::path& folder) {
    for (const auto& name : names) {
        for (const fs::path& p : {folder / name, folder / (name + ".partial"), folder / (name + ".partial.etag")}) {
            if (!existsNoFollow(p)) continue;
            std::error_code ec;
            fs::remove_all(p, ec);
            if (!ec) logger().info("Deleted corrupted cache entry at " + p.string());
            else if (ec != std::errc::no_such_file_or_directory)
                logger().warning("Failed to delete " + p.string() + ": " + ec.message());
        }
    }
}

void purgeCorruptedCache(const fs::path& folder) {
    if (!existsNoFollow(folder)) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) {
        logger().info("Successfully deleted corrupted cache at " + folder.string());
    } else if (ec != std::errc::no_such_file_or_directory) {
        logger().warning("Failed to delete cache: " + ec.message());
        logger().info("Will attempt to overwrite during re-download");
    }
}

void createDirectoryRobustly(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::status(path, ec))) return;
    const fs::path target = fs::absolute(path);
    fs::path current;
    for (const auto& component : target) {
        current = current.empty() ? component : current / component;
        auto status = fs::status(current, ec);
        if (!fs::exists(status)) {
            fs::create_directories(target);
            return;
        }
        if (!fs::is_directory(status)) {
            logger().warning("Removing file blocking directory creation: " + current.string());
            fs::remove(current);
            fs::create_directory(current);
        }
    }
}

}  // namespace ModelCache

// ---- RepositoryLock ----

namespace {

// One entry per locked folder of this process; the flock is held once per
// process and shared by every holder here.
struct LockEntry {
    int depth = 0;
    int fd = -1;
    bool acquired = false;
};

std::mutex& lockMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& lockChanged() {
    static std::condition_variable c;
    return c;
}
std::map<std::string, LockEntry>& lockTable() {
    static std::map<std::string, LockEntry> t;
    return t;
}

}  // namespace

bool lockFileStillNamed(int fd, const std::filesystem::path& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

RepositoryLock::RepositoryLock(const std::filesystem::path& folder, const CancellationToken& cancel) {
    namespace fs = std::filesystem;
    std::string text = fs::absolute(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    key_ = text + ".lock";
    {
        std::unique_lock lock(lockMutex());
        while (true) {
            auto it = lockTable().find(key_);
            if (it == lockTable().end()) {
                lockTable()[key_] = LockEntry{1, -1, false};
                break;
            }
            if (it->second.acquired) {
                ++it->second.depth;
                return;
            }
            // Another thread of this process is taking it.
            lockChanged().wait_for(lock, std::chrono::milliseconds(20));
            if (cancel.isCancelled()) throw zov::Cancelled();
        }
    }
    // Across processes. When no lock file can be made the folder goes unlocked.
    std::error_code ec;
    fs::create_directories(fs::path(key_).parent_path(), ec);
    int fd = ::open(key_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (lockFileStillNamed(fd, key_)) break;
            ::close(fd);
            fd = ::open(key_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            fd = -1;
            break;
        }
        if (cancel.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
            ::close(fd);
            std::lock_guard lock(lockMutex());
            lockTable().erase(key_);
            lockChanged().notify_all();
            throw zov::Cancelled();
        }
    }
    std::lock_guard lock(lockMutex());
    auto& entry = lockTable()[key_];
    entry.fd = fd;
    entry.acquired = true;
    lockChanged().notify_all();
}

RepositoryLock::~RepositoryLock() {
    std::lock_guard lock(lockMutex());
    auto it = lockTable().find(key_);
    if (it == lockTable().end()) return;
    if (--it->second.depth > 0) return;
    if (it->second.fd >= 0) {
        // Removed while still held, so nothing is left beside the folder;
        // whoever waits on it opens a new one (see above).
        ::unlink(key_.c_str());
        ::flock(it->second.fd, LOCK_UN);
        ::close(it->second.fd);
    }
    lockTable().erase(it);
    lockChanged().notify_all();
}

}  // namespace zov::speech
