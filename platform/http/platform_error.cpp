#include "platform/http/platform_error.hpp"

#include <utility>

namespace zov::platform::http {

PlatformError::PlatformError(std::string domain, long code, std::string description,
                             std::exception_ptr underlying, std::string filePath)
    : zov::Error(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      underlying_(std::move(underlying)),
      filePath_(std::move(filePath)) {}

std::string URLError::describe(long code) {
    switch (code) {
    case cancelled: return "cancelled";
    case badURL: return "unsupported URL";
    case timedOut: return "The request timed out.";
    case unsupportedURL: return "unsupported URL";
    case cannotFindHost: return "A server with the specified hostname could not be found.";
    case cannotConnectToHost: return "Could not connect to the server.";
    case networkConnectionLost: return "The network connection was lost.";
    case dnsLookupFailed: return "The DNS lookup failed.";
    case httpTooManyRedirects: return "too many HTTP redirects";
    case resourceUnavailable: return "The requested resource is unavailable.";
    case notConnectedToInternet: return "The Internet connection appears to be offline.";
    case badServerResponse: return "The server returned a bad response.";
    case secureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case serverCertificateUntrusted: return "The certificate for this server is invalid.";
    default: return "An unknown error occurred.";
    }
}

URLError::URLError(long code, std::string failingURL)
    : URLError(code, describe(code), std::move(failingURL)) {}

URLError::URLError(long code, std::string description, std::string failingURL)
    : PlatformError(ErrorDomain::url, code, std::move(description)), failingURL_(std::move(failingURL)) {}

PlatformError httpStatusError(long status) {
    return PlatformError(ErrorDomain::http, status,
                         "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)");
}

}  // namespace zov::platform::http
