#include "speech/runtime/asset_downloader.hpp"

#include "platform/base/util.hpp"

namespace zov::speech::AssetDownloader {

namespace http = platform::http;
namespace fs = std::filesystem;

Error::Error(std::string description, long statusCode)
    : zov::Error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, long statusCode) {
    return Error(std::move(description), statusCode);
}

const DataWriter& defaultDataWriter() {
    static const DataWriter writer = [](const std::string& bytes, const fs::path& destination) {
        atomicWriteFile(destination, bytes);
    };
    return writer;
}

const FileMover& defaultFileMover() {
    static const FileMover mover = [](const fs::path& temporary, const fs::path& destination) {
        if (fs::exists(fs::symlink_status(destination))) fs::remove_all(destination);
        try {
            fs::rename(temporary, destination);
        } catch (const fs::filesystem_error& e) {
            // Across file systems a rename cannot work; copy instead.
            if (e.code() != std::errc::cross_device_link) throw;
            fs::copy_file(temporary, destination, fs::copy_options::overwrite_existing);
            fs::remove(temporary);
        }
    };
    return mover;
}

namespace {
http::Request plainGet(const std::string& url) {
    http::Request r;
    r.url = url;
    r.timeout = 60;
    return r;
}
}  // namespace

fs::path ensure(const Descriptor& d, const http::Session& session, const AppLogger& logger,
                const CancellationToken& cancel) {
    std::error_code ec;
    if (d.skipIfExists && fs::exists(fs::symlink_status(d.destinationURL, ec))) return d.destinationURL;
    fs::create_directories(d.destinationURL.parent_path());
    logger.info("Downloading " + d.description + "\u2026");
    if (d.transferMode.kind == TransferMode::Kind::data) {
        auto [body, response] = session.data(plainGet(d.remoteURL), cancel);
        if (response.statusCode < 200 || response.statusCode > 299)
            throw Error::invalidResponse(d.description, response.statusCode);
        d.transferMode.writer(body, d.destinationURL);
    } else {
        auto [temporary, response] = session.download(plainGet(d.remoteURL), cancel);
        if (response.statusCode < 200 || response.statusCode > 299) {
            fs::remove(temporary, ec);
            throw Error::invalidResponse(d.description, response.statusCode);
        }
        try {
            d.transferMode.mover(temporary, d.destinationURL);
        } catch (...) {
            fs::remove(temporary, ec);
            throw;
        }
        fs::remove(temporary, ec);
    }
    logger.info("Cached " + d.description + " at " + d.destinationURL.string());
    return d.destinationURL;
}

std::string fetchData(const std::string& url, const std::string& description, const http::Session& session,
                      const AppLogger& logger, const CancellationToken& cancel) {
    logger.debug("Fetching " + description + " from " + url);
    auto [body, response] = session.data(plainGet(url), cancel);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw Error::invalidResponse(description, response.statusCode);
    return std::move(body);
}

}  // namespace zov::speech::AssetDownloader
