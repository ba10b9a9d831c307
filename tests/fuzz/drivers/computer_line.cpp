#include "computer/app/router.hpp"
#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {

int computerLine(const std::uint8_t* data, std::size_t size) {
    auto request = computer::parseRequest(asText(data, size));
    if (request && request->params) {
        const auto& p = *request->params;
        for (const char* key : {"path", "text", "window", "x", "mode"}) {
            (void)p.rawString(key);
            (void)p.string(key);
            (void)p.int_(key);
            (void)p.bool_(key);
            (void)p.number(key);
            (void)p.unsigned32(key);
        }
    }
    return 0;
}

}  // namespace zov::fuzz
