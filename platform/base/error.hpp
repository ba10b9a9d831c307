#pragma once
// Root of every error the system throws, and the one cancellation type.
#include <stdexcept>
#include <string>

namespace zov {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when an operation stops because it was cancelled. Never a reason to
// purge a cache or retry.
class Cancelled : public Error {
public:
    Cancelled() : Error("cancelled") {}
};

// True when `e` is a cancellation, also when nested through std::nested_exception.
bool isCancellation(const std::exception& e);
bool isCancellation(std::exception_ptr p);

}  // namespace zov
