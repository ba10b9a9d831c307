#pragma once
// Errors shaped like the platform's: a domain, a numeric code, a description,
// an optional underlying error and an optional file path. URL-loading failures
// carry the URL error codes callers classify (time-outs, lost connections,
// cancellation ...).
#include <exception>
#include <string>

#include "platform/base/error.hpp"

namespace zov::platform::http {

namespace ErrorDomain {
inline constexpr const char* url = "NSURLErrorDomain";
inline constexpr const char* cocoa = "NSCocoaErrorDomain";
inline constexpr const char* posix = "NSPOSIXErrorDomain";
inline constexpr const char* http = "HTTP";
}  // namespace ErrorDomain

class PlatformError : public zov::Error {
public:
    PlatformError(std::string domain, long code, std::string description,
                  std::exception_ptr underlying = nullptr, std::string filePath = {});

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    // The error this one wraps (the user-info underlying error), if any.
    std::exception_ptr underlying() const { return underlying_; }
    const std::string& filePath() const { return filePath_; }

private:
    std::string domain_;
    long code_;
    std::exception_ptr underlying_;
    std::string filePath_;
};

// URL-loading error codes.
enum URLErrorCode : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
};

class URLError : public PlatformError {
public:
    explicit URLError(long code, std::string failingURL = {});
    URLError(long code, std::string description, std::string failingURL);
    const std::string& failingURL() const { return failingURL_; }
    static std::string describe(long code);

private:
    std::string failingURL_;
};

// A platform error of domain "HTTP" whose code is an HTTP status.
PlatformError httpStatusError(long status);

}  // namespace zov::platform::http
