#include "textnorm/grammar/grammar_normalizer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "textnorm/grammar/embedded_grammars.hpp"
#include "textnorm/grammar/grammar_driver.hpp"
#include "textnorm/grammar/grammar_engine.hpp"

namespace zov::textnorm {

namespace {

// One embedded member, loaded on first access by exactly one thread; other
// threads touching it meanwhile wait. Never freed.
class LazyGrammar {
public:
    explicit LazyGrammar(const char* name) : name_(name) {}

    const Grammar& get() {
        std::call_once(once_, [this] {
            const embedded::Member* member = nullptr;
            for (std::size_t i = 0; i < embedded::kMemberCount; ++i)
                if (std::string_view(embedded::kMembers[i].name) == name_) member = &embedded::kMembers[i];
            if (!member) die(kBadGzip);
            try {
                grammar_ = std::make_unique<Grammar>(load_gz(std::string_view(
                    reinterpret_cast<const char*>(member->data), member->size)));
            } catch (const GrammarLoadError& e) {
                die(e.what());
            }
            loads_.fetch_add(1, std::memory_order_relaxed);
        });
        return *grammar_;
    }

    std::string_view name() const { return name_; }
    std::size_t loads() const { return loads_.load(std::memory_order_relaxed); }

private:
    // The grammars are part of the library: one that does not load is a
    // broken build, not a condition callers could handle.
    [[noreturn]] static void die(const char* message) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }

    const char* name_;
    std::once_flag once_;
    std::unique_ptr<Grammar> grammar_;
    std::atomic<std::size_t> loads_{0};
};

struct GrammarSet {
    LazyGrammar CLASSIFY;
    LazyGrammar VERBALIZE;
    std::unique_ptr<LazyGrammar> POST;
};

struct Language {
    const char* code;
    const char* separator;
    GrammarSet* grammars;
};

GrammarSet& grammarSet(std::string_view code) {
    static GrammarSet en{LazyGrammar("en_classify.fst"), LazyGrammar("en_verbalize.fst"),
                         std::make_unique<LazyGrammar>("en_postprocess.fst")};
    static GrammarSet de{LazyGrammar("de_classify.fst"), LazyGrammar("de_verbalize.fst"), nullptr};
    static GrammarSet es{LazyGrammar("es_classify.fst"), LazyGrammar("es_verbalize.fst"), nullptr};
    static GrammarSet fr{LazyGrammar("fr_classify.fst"), LazyGrammar("fr_verbalize.fst"), nullptr};
    static GrammarSet hi{LazyGrammar("hi_classify.fst"), LazyGrammar("hi_verbalize.fst"),
                         std::make_unique<LazyGrammar>("hi_postprocess.fst")};
    static GrammarSet ja{LazyGrammar("ja_classify.fst"), LazyGrammar("ja_verbalize.fst"), nullptr};
    static GrammarSet zh{LazyGrammar("zh_classify.fst"), LazyGrammar("zh_verbalize.fst"), nullptr};
    if (code == "en") return en;
    if (code == "de") return de;
    if (code == "es") return es;
    if (code == "fr") return fr;
    if (code == "hi") return hi;
    if (code == "ja") return ja;
    return zh;
}

// How the languages whose words run on say a plus after a count.
const CountPlus* countPlusOf(std::string_view code) {
    static const CountPlus ja{{"万", "億", "千", "百", "年", "ヶ月", "か月", "カ月", "日", "時間", "人", "名", "件", "回", "個", "社", "店舗", "種類"},
                              "以上",
                              {}},
        zh{{"万", "亿", "千", "百", "年", "个月", "天", "小时", "人", "名", "件", "次", "个", "家", "种", "款"}, "以上", "多"};
    if (code == "ja") return &ja;
    if (code == "zh") return &zh;
    return nullptr;
}

// Each language's word for a unit per unit after an amount.
const PerUnit* perUnitOf(std::string_view code) {
    static const PerUnit de{"pro",
                            {},
                            {{"Std", "Stunde"}, {"h", "Stunde"}, {"Min", "Minute"}, {"min", "Minute"}, {"kg", "Kilogramm"}, {"g", "Gramm"},
                             {"l", "Liter"}, {"L", "Liter"}, {"ml", "Milliliter"}, {"km", "Kilometer"}, {"m", "Meter"}, {"m²", "Quadratmeter"},
                             {"m2", "Quadratmeter"}, {"kWh", "Kilowattstunde"}, {"Stk", "Stück"}},
                            {},
                            true,
                            {"Jahr", "Monat", "Woche", "Tag", "Stunde", "Person"},
                            "oder"},
        fr{"par",
           {},
           {{"h", "heure"}, {"j", "jour"}, {"min", "minute"}, {"kg", "kilo"}, {"g", "gramme"}, {"l", "litre"}, {"L", "litre"}, {"ml", "millilitre"},
            {"km", "kilomètre"}, {"m", "mètre"}, {"m²", "mètre carré"}, {"m2", "mètre carré"}, {"kWh", "kilowattheure"}},
           {},
           true,
           {"an", "mois", "semaine", "jour", "heure", "personne"},
           "ou"},
        ja{"毎",
           {},
           {{"L", "リットル"}, {"l", "リットル"}, {"mL", "ミリリットル"}, {"ml", "ミリリットル"}, {"kg", "キログラム"},
            {"g", "グラム"}, {"km", "キロメートル"}, {"m2", "平方メートル"}, {"m²", "平方メートル"}, {"m", "メートル"}, {"h", "時間"}, {"kWh", "キロワット時"}},
           {},
           false},
        zh{"每",
           {},
           {{"L", "升"}, {"l", "升"}, {"mL", "毫升"}, {"ml", "毫升"}, {"kg", "公斤"}, {"g", "克"}, {"km", "公里"}, {"m2", "平方米"},
            {"m²", "平方米"}, {"m", "米"},
            {"h", "小时"}, {"kWh", "千瓦时"}},
           {},
           false};
    static const PerUnit en{"per",
                            {},
                            {{"mo", "month"}, {"mos", "month"}, {"mth", "month"}, {"hr", "hour"}, {"hrs", "hour"}, {"h", "hour"},
                             {"yr", "year"}, {"yrs", "year"}, {"wk", "week"}, {"min", "minute"}, {"sec", "second"},
                             {"ea", "each", true}, {"pp", "person"}, {"pc", "piece"}, {"pcs", "piece"}, {"kg", "kilogram"},
                             {"g", "gram"}, {"lb", "pound"}, {"lbs", "pound"}, {"oz", "ounce"}, {"gal", "gallon"},
                             {"sqft", "square foot"}, {"ft", "foot"}, {"km", "kilometer"},
                             {"mi", "mile"}, {"L", "liter"}, {"l", "liter"}, {"ml", "milliliter"}, {"kWh", "kilowatt hour"}},
                            {},
                            true,
                            {},
                            "or"};
    static const PerUnit es{"por",
                            {{"mes", "al"}, {"año", "al"}, {"día", "al"}, {"semana", "a la"}},
                            {{"h", "hora"}, {"hr", "hora"}, {"hs", "hora"}, {"kg", "kilo"}, {"g", "gramo"}, {"l", "litro"},
                             {"L", "litro"}, {"ml", "mililitro"}, {"m²", "metro cuadrado"}, {"m2", "metro cuadrado"},
                             {"m", "metro"}, {"km", "kilómetro"}, {"min", "minuto"}, {"ud", "unidad"}, {"kWh", "kilovatio hora"}},
                            {},
                            true,
                            {},
                            "o"};
    static const PerUnit hi{"प्रति",
                            {},
                            {{"kg", "किलो"}, {"किग्रा", "किलो"}, {"ली.", "लीटर"}, {"L", "लीटर"}, {"l", "लीटर"},
                             {"g", "ग्राम"}, {"ग्रा.", "ग्राम"}},
                            {{"रुपये", "रुपये"}, {"रुपए", "रुपए"}, {"रुपया", "रुपया"}, {"रु", "रुपये"}, {"रु.", "रुपये"}, {"पैसे", "पैसे"},
                             {"डॉलर", "डॉलर"}},
                            true,
                            {},
                            "या"};
    if (code == "en") return &en;
    if (code == "de") return &de;
    if (code == "es") return &es;
    if (code == "fr") return &fr;
    if (code == "hi") return &hi;
    if (code == "ja") return &ja;
    if (code == "zh") return &zh;
    return nullptr;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Language normaliser: loads its grammars in a fixed order, then runs the
// driver on the whole text, so that no token is cut (the engine keeps the
// cost of a long text in proportion to its length).
std::string normalizeLanguage(std::string_view text, std::string_view code) {
    GrammarSet& set = grammarSet(code);
    const Grammar& classify = set.CLASSIFY.get();
    const Grammar& verbalize = set.VERBALIZE.get();
    const Grammar* post = set.POST ? &set.POST->get() : nullptr;
    const char* separator = (code == "ja" || code == "zh") ? "" : " ";
    // Nothing to read: the text as it is.
    if (std::all_of(text.begin(), text.end(), isSpace)) return std::string(text);
    // The mark a typeset space between digit groups stands for; the Hindi
    // grammar reads lakhs and crores, so groups of thousands join there.
    const DigitGrouping grouping{.mark = code == "de" || code == "es" ? '.' : code == "fr" ? ' ' : code == "hi" ? '\0' : ',',
                                 .twos = code == "hi",
                                 .plainSpaces = code != "de" && code != "fr"};
    return normalize(text, classify, verbalize, post, separator, grouping, perUnitOf(code), countPlusOf(code));
}

}  // namespace

bool isGrammarLanguage(std::string_view lang) {
    return lang == "en" || lang == "de" || lang == "es" || lang == "fr" || lang == "hi" || lang == "ja" ||
           lang == "zh";
}

std::optional<std::string> grammarNormalize(std::string_view text, std::string_view lang) {
    if (!isGrammarLanguage(lang)) return std::nullopt;
    std::string out = normalizeLanguage(text, lang);
    if (out.find('\0') != std::string::npos) return std::nullopt;
    // Valid text always gets an answer: one the grammars read as nothing
    // comes back as it was written.
    if (out.empty()) return std::string(text);
    return out;
}

std::size_t grammarLoadCount(std::string_view name) {
    if (name.size() < 3) return 0;
    const auto code = name.substr(0, 2);
    if (!isGrammarLanguage(code)) return 0;
    GrammarSet& set = grammarSet(code);
    if (set.CLASSIFY.name() == name) return set.CLASSIFY.loads();
    if (set.VERBALIZE.name() == name) return set.VERBALIZE.loads();
    if (set.POST && set.POST->name() == name) return set.POST->loads();
    return 0;
}

}  // namespace zov::textnorm
