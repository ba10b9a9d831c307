#pragma once
// Pieces the two download forms share; not part of the package's interface.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech::hubdetail {

// The listed path with the sub-path and its "/" cut from the front.
std::string localPathFor(const std::string& listedPath, const std::optional<std::string>& subPath);
// `root` joined with a hub-supplied relative path; refuses anything that could
// land outside `root`.
std::filesystem::path checkedDestination(const std::filesystem::path& root, const std::string& relative);

// The hub entries of a folder filled before revision markers existed; empty
// when there is nothing to adopt.
std::vector<RemoteFile> filesForLegacyAdoption(const std::filesystem::path& folder, Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch,
                                               const std::vector<RemoteFile>& wantedListing);
// The listing's entries, then each extra entry whose path is not present yet.
std::vector<RemoteFile> mergeListings(const std::vector<RemoteFile>& listing, const std::vector<RemoteFile>& extra);

// Fetches one listed file into `destination` (through "<destination>.partial").
void placeFile(Repo repo, const RemoteFile& entry, const std::filesystem::path& destination,
               const std::string& revision, ByteProgress liveCallback, const DownloadConfig& config,
               const std::optional<platform::http::SessionConfiguration>& configuration,
               const CancellationToken& cancel);
void createEmptyFile(const std::filesystem::path& destination);

}  // namespace zov::speech::hubdetail
