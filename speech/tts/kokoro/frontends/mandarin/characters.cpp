#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

#include <fstream>
#include <sstream>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"

namespace zov::speech::mandarin {

std::vector<std::string> characters(std::string_view s) { return text::graphemes(s); }

bool isHorizontalSpace(char32_t c) { return c == U'\t' || text::category(c) == text::Category::SpaceSeparator; }

std::string trimHorizontal(std::string_view s) {
    const std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && isHorizontalSpace(u[b])) ++b;
    while (e > b && isHorizontalSpace(u[e - 1])) --e;
    return text::fromUtf32(std::u32string_view(u).substr(b, e - b));
}

char32_t firstScalar(std::string_view s) { return text::firstCodePoint(s).value_or(0); }

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw zov::Error("The file \"" + path.filename().string() + "\" couldn't be opened (" + path.string() + ").");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw zov::Error("The file \"" + path.filename().string() + "\" couldn't be read.");
    return ss.str();
}

std::string joined(const std::vector<std::string>& chars, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count && i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace zov::speech::mandarin
