#include "platform/base/error.hpp"

#include <exception>

namespace zov {

bool isCancellation(const std::exception& e) {
    if (dynamic_cast<const Cancelled*>(&e)) return true;
    if (auto nested = dynamic_cast<const std::nested_exception*>(&e)) {
        if (auto p = nested->nested_ptr()) return isCancellation(p);
    }
    return false;
}

bool isCancellation(std::exception_ptr p) {
    if (!p) return false;
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

}  // namespace zov
