// A chapter and its verses after the name of a book of scripture ("John
// 3:16", "Psalm 23:1-4", "Genesis 1:1, 1:2"): said as two numbers, the
// chapter then the verse ("John three sixteen"), a stretch of verses with
// the range word. After a book's name such a list is no list of scores.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::verses() {
    const std::vector<std::string> books = cueWords(code, "verse_books");
    if (books.empty() || L.cjk) return;
    static const std::map<std::string, std::string> andWord{{"en", "and"}, {"es", "y"}, {"hi", "और"}};
    const F number = cardinalToken(readOnce(compose(C({nonzeroF(), repeat(digitF(), 0, 2)}), cardNumerals)));
    const F verses = C({number, opt(C({U({del("-"), del("–")}), nameToken(ins(L.to)), number}))});
    const F reference = C({number, del(":"), verses});
    // Further items: another chapter's verses, or more verses of the same
    // chapter ("John 3:16, 18").
    F joint = C({nameToken(U({acc(","), acc(";")})), wsDel()});
    if (andWord.count(code)) joint = U({joint, C({wsDel(), nameToken(acc(andWord.at(code))), wsDel()})});
    const F list = C({reference, star(C({joint, U({reference, verses})})), wordEnd()});
    cuesBefore.push_back({anyOf(capitalisedToo(books)), C({wsDel(), list}), kPathCost - 1.0f + 10});
    // A book of several numbered ones says its number as an ordinal
    // ("1 Corinthians 13:4" is "First Corinthians"), before its verses or
    // its chapter alone. Its number and its name are read as one name.
    Rows numbered;
    for (const auto& kind : {"verse_numbered_books", "verse_numbered_books_other"}) {
        const std::vector<std::string> ordinals = cueWords(code, std::string(kind) + "_ordinals");
        for (const auto& book : cueWords(code, kind))
            for (std::size_t k = 0; k < ordinals.size(); ++k) numbered.emplace_back(std::to_string(k + 1) + " " + book, ordinals[k] + " " + book);
    }
    if (numbered.empty()) return;
    out.paths.push_back(cost(C({nameToken(table(numbered)), wsDel(), U({list, C({number, wordEnd()})})}), kPathCost - 1.0f + 1));
}

}  // namespace zov::textnorm::grammars
