#pragma once
// One described asset fetched to its destination unless it is already there,
// and a plain GET that accepts only a 2xx answer. No token, no offline check:
// the caller chooses the session.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech::AssetDownloader {

class Error : public zov::Error {
public:
    // statusCode is -1 when the answer was not an HTTP response.
    static Error invalidResponse(std::string description, long statusCode);
    const std::string& description() const { return description_; }
    long statusCode() const { return statusCode_; }

private:
    Error(std::string description, long statusCode);
    std::string description_;
    long statusCode_;
};

using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

struct TransferMode {
    enum class Kind { data, file };
    Kind kind = Kind::data;
    DataWriter writer;
    FileMover mover;
    static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
    static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
};

struct Descriptor {
    Descriptor(std::string description, std::string remoteURL, std::filesystem::path destinationURL, bool skipIfExists,
               TransferMode transferMode)
        : description(std::move(description)),
          remoteURL(std::move(remoteURL)),
          destinationURL(std::move(destinationURL)),
          skipIfExists(skipIfExists),
          transferMode(std::move(transferMode)) {}
    std::string description;
    std::string remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists;
    TransferMode transferMode;
};

// Writes the bytes atomically.
const DataWriter& defaultDataWriter();
// Deletes what is at the destination, then moves the temporary file there.
const FileMover& defaultFileMover();

std::filesystem::path ensure(const Descriptor& descriptor, const platform::http::Session& session,
                             const AppLogger& logger, const CancellationToken& cancel = CancellationToken());
std::string fetchData(const std::string& url, const std::string& description, const platform::http::Session& session,
                      const AppLogger& logger, const CancellationToken& cancel = CancellationToken());

}  // namespace zov::speech::AssetDownloader
