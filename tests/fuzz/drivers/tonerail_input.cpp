#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tonerail/watch.hpp"

namespace zov::fuzz {

int toneRailInput(const std::uint8_t* data, std::size_t size) {
    tonerail::InputLines lines;
    // Fed in two reads, so a line split across reads is exercised too.
    const std::string_view text = asText(data, size);
    (void)lines.feed(text.substr(0, size / 2));
    (void)lines.feed(text.substr(size / 2));
    return 0;
}

}  // namespace zov::fuzz
