#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "textnorm/grammar/grammar_engine.hpp"

namespace zov::fuzz {

int grammarMember(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    try {
        const textnorm::Grammar g = textnorm::load_fst_binary(bytes);
        (void)textnorm::apply(g, "ab 12");
    } catch (const textnorm::GrammarLoadError&) {
    }
    try {
        const textnorm::Grammar g = textnorm::load_gz(bytes);
        (void)textnorm::apply(g, "ab 12");
    } catch (const textnorm::GrammarLoadError&) {
    }
    return 0;
}

}  // namespace zov::fuzz
