// Codes known by their own shape, wherever they stand: bank account
// numbers in their groups ("DE89 3704 0044 0532 0130 00"), tyre sizes
// ("205/55 R16"), and Mandarin room numbers before or after their word
// ("1202室", "房间号301").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::codeShapes() {
    const F d = digitF();
    const F upper = byteIf(isUpper);
    const F digits = [&] {
        auto groupsOf = [&](const F& inner) { return token(block("telephone", field("number_part", inner))); };
        // The country's two letters, its two check digits, then groups of
        // four digits with a shorter last one; or all of it run together.
        const F spaced = C({d, d, repeat(C({acc(" "), repeat(d, 4, 4)}), 2, 7), opt(C({acc(" "), repeat(d, 1, 3)}))});
        return U({groupsOf(spaced), groupsOf(repeat(d, 14, 30))});
    }();
    const F country = nameToken(C({upper, upper}));
    out.paths.push_back(cost(C({country, L.cjk ? opt(del(" ")) : eps(), digits, wordEnd()}), kPathCost - 0.6f));
    // A tyre: its width, its height as a share of the width, its build's
    // letters and its rim in inches; no fraction.
    const F width = cardinalToken(native(compose(C({nonzeroF(), d, d}), cardNumerals)));
    const F height = cardinalToken(native(compose(C({nonzeroF(), d}), cardNumerals)));
    const F rim = cardinalToken(native(compose(C({nonzeroF(), d}), cardNumerals)));
    const F build = nameToken(U({acc("R"), acc("ZR"), acc("VR"), acc("HR")}));
    out.paths.push_back(cost(C({width, del("/"), height, opt(del(" ")), build, opt(del(" ")), rim, wordEnd()}), kPathCost - 0.6f));
    // A room's number before its word is said digit by digit ("1202室");
    // fewer digits count rooms ("3室1厅").
    const std::vector<std::string> rooms = cueWords(code, "room_after");
    if (!rooms.empty() && L.cjk) {
        const F room = nameToken(native(compose(C({nonzeroF(), d, d, opt(d)}), n.fraction)));
        out.paths.push_back(cost(C({room, nameToken(C({anyOf(rooms), cjkText(false)}))}), kPathCost - 0.6f));
    }
    // After a room's word, its number or a list of them ("房间号301，302，303已满"):
    // labels, each said digit by digit, never one amount.
    const std::vector<std::string> roomWords = cueWords(code, "room_number_before");
    if (!roomWords.empty() && L.cjk) {
        const F room = nameToken(native(compose(C({nonzeroF(), d, d, opt(d)}), n.fraction)));
        const F joint = nameToken(U({acc("，"), cross(",", "，"), acc("、"), acc("和")}));
        cuesBefore.push_back({C({anyOf(roomWords), opt(anyOf({"是", "为", "：", ":"}))}), C({room, star(C({joint, room}))}), kPathCost - 0.6f});
    }
}

}  // namespace zov::textnorm::grammars
