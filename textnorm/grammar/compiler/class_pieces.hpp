// The pieces every rule of the classes beyond plain numbers uses: small
// acceptors, number tables, the tokens the rules write, and the Builder
// whose methods are the rules of every language but English's own.
//
// The grammar compiler's layout, one kind of reading a file:
//   main.cpp                 writes the compiled grammars
//   builder.cpp              the vocabulary of grammars (builder.hpp); tags.hpp the tag syntax
//   numbers.cpp              the number readers of each language
//   lexicon.cpp              the words of each language for the classes (currencies, units, months)
//   nouns.cpp                Spanish nouns by gender, read from a dictionary when the grammars are built
//   cues.cpp                 the cue words around numbers, as data
//   grammars.cpp             the sentence structure shared by every language, the plain number
//                            tags, and the assembly of each language's grammars
//   classes.cpp              the order in which the classes beyond plain numbers are built
//   class_pieces.cpp         the shared pieces declared here
//   abbreviations.cpp        abbreviations, titles, "#1", scale abbreviations
//   addresses.cpp            e-mail and web addresses, postcodes, block and street addresses
//   agreement.cpp            numbers agreeing with their noun (gender)
//   cue_scans.cpp            cue words read before and after numbers, the one scan of cues before them
//   dates.cpp                dates, short dates, two days beside a month
//   fractions.cpp            fractions, blood pressure
//   internet_addresses.cpp   internet addresses of four numbers
//   law_numbers.cpp          numbers of laws and decrees with their year
//   french_words.cpp         French words joined by an elision or a hyphen
//   money_measures.cpp       money and measures
//   money_ranges.cpp         ranges of amounts whose first end has cents
//   ordinals.cpp             ordinals
//   plural_numbers.cpp       decades and counts with a plural "s", German seconds or decades
//   ranges.cpp               ranges, scores, ratios, arithmetic
//   roman_numerals.cpp       roman numerals
//   serials.cpp              serials, versions, models, page numbers
//   spans.cpp                spans of times, days and weekdays
//   telephone_and_codes.cpp  telephone numbers and codes read digit by digit, train and flight numbers
//   times.cpp                times and durations
//   years.cpp                years, ranges and counts of years
// Each kind's file holds the Builder's methods for it and English's own
// rules for it (English keeps the money, measure, time, date, ordinal and
// range classes written for it; grammars.cpp assembles them).
//
// Classify copies numerals into fields and names units and currencies by
// an id; the verbalizer reads them. Where a class is several tokens (a
// range, a sum, a title before a name), classify writes those tokens
// itself, so the plain cardinal and name readers say them. Classes that put
// a big number before a noun (money, measures) share one number reader per
// gender through hub states, so the verbalizers hold few copies of it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builder.hpp"
#include "classes.hpp"
#include "cues.hpp"
#include "lexicon.hpp"
#include "numbers.hpp"
#include "tags.hpp"

namespace zov::textnorm::grammars {

// The cost of a class's path, and of a plain number's token.
constexpr float kPathCost = 1;
constexpr float kTokenCost = 1;

bool isLetter(int b);
bool isUpper(int b);
bool isAlnum(int b);

F anyByte();
F digitF();
// The units of a duration, one and many of each (hours, minutes,
// seconds), then the joint before minutes and the one before seconds.
const std::vector<std::string>& durationUnits(const std::string& code);
F nonzeroF();
F letterF();

// x repeated lo..hi times.
F repeat(const F& x, int lo, int hi);
std::string num(int n, bool pad = false);
F numberTable(int lo, int hi, bool pad, const std::function<std::string(int)>& out);
F numbersIn(int lo, int hi, bool pad);

F wsDel();
F wsOne();
F gap();
// The dash between a range's two ends, glued to them or with a space
// either side ("4-6", "4 - 6", "4 – 6"); the wave dashes too where words
// run on ("3日〜5日").
F rangeDash(bool cjk);
F capitalisedWord();
F anyWord();
F nameToken(F value);
F cardinalToken(const F& numerals);

F germanLower();
F germanUpper();
std::string germanCase(const std::string& w, bool upper, bool all);
std::vector<std::string> germanSpellings(const std::vector<std::string>& words, const std::vector<std::string>& endings = {""});

// Number words before a noun of gender g (agreement.cpp).
F agreeing(const std::string& code, const F& cardinal, char g);

F readOnce(const F& reader);

// A small graph of named states joined by sub-transducers.
struct Graph {
    F f;
    std::map<std::string, StateId> ids;
    Graph() {
        f.SetStart(node("start"));
        f.SetFinal(node("end"), W::One());
    }
    StateId node(const std::string& name) {
        auto it = ids.find(name);
        if (it != ids.end()) return it->second;
        const StateId s = f.AddState();
        ids[name] = s;
        return s;
    }
    void edge(const std::string& from, const F& x, const std::string& to) { embed(f, x, node(from), node(to)); }
    F done() {
        fst::Connect(&f);
        return f;
    }
};

StateId scanWithExits(Graph& g, const F& scans, int firstExit, std::size_t exits,
                      const std::function<std::string(std::size_t)>& exitNode);

F vopen(const std::string& key);
F vclose();

// The plain number tags (grammars.cpp).
struct Numerals {
    F cardinal, fraction;
};
F cardinalTag(const Numerals& n);
F decimalTag(const Numerals& n, const F& sep);
struct NumberVerbalizers {
    F cardinal, decimal;
};
NumberVerbalizers numberVerbalizers(const NumberReader& n, const std::string& minus, const std::string& point,
                                    const std::string& sp);

// The rules of one language, building its classes into `out`; the
// methods are defined in the files of their kinds.
struct Builder {
    const Lexicon L;
    const NumberReader& n;
    const std::string code;
    const std::string sp;
    F cardNumerals, fracNumerals;
    // The written forms of the time class, and what follows a day and white
    // space in a written date (a month's name, maybe a year), kept for the
    // spans and short dates read beside them.
    F timeForms, monthByName;
    ClassGrammars out;
    // The cue words before numbers (a cue and, without white space between
    // words, what may follow it), what each cue's path reads after it, and
    // at what cost. Read by one scan (cuesBeforeNumbers).
    struct CueBefore {
        F text, then;
        float weight;
    };
    std::vector<CueBefore> cuesBefore;
    // A count, its times sign and a word of how often ("3x täglich"), as
    // the receipt signs read it: what a dose's count may follow.
    F howOften;

    Builder(const std::string& c, const NumberReader& reader)
        : L(lexicon(c)), n(reader), code(c), sp(L.sp) {
        cardNumerals = numeralsOf(n.cardinal);
        fracNumerals = numeralsOf(n.fraction);
    }

    // The numbers lo..hi written in any digits the language reads, copied
    // as ASCII digits.
    F nums(int lo, int hi, bool pad) { return readOnce(compose(plus(n.digit), numbersIn(lo, hi, pad))); }
    F native(const F& asciiDigits) { return readOnce(compose(plus(n.digit), asciiDigits)); }

    F words(int lo, int hi, bool pad, char g) {
        return numberTable(lo, hi, pad, [&](int k) { return smallWords(code, k, g); });
    }
    F negativeField() { return C({U({del("-"), del("\u2212")}), field("negative", ins("true"))}); }

    // A class's forms as one deterministic graph (in Spanish): a number's
    // digits are read once for all the forms that start with them, not
    // once per form.
    F oneGraph(F forms) { return code == "es" ? compact(std::move(forms)) : forms; }

    // A scale word of money and its written forms (money_measures.cpp).
    struct Scale {
        std::string id;
        std::vector<std::string> written;
        std::string one, many;
        char g = 'm';
        std::string alone;  // said for a bare 1 where the language drops it ("mil", not "un mil")
    };

    // class_pieces.cpp
    std::vector<std::string> capitalisedToo(const std::vector<std::string>& words);

    // abbreviations.cpp
    std::string numberWord();
    void abbreviations();
    void scaleAbbreviations();
    Rows scaleAbbreviationWords();
    Rows scaleAbbreviationsOfOne();
    F oneAndScale(const Rows& ofOne, const F& dot);
    void shortFormsBeforeSentenceEnds();
    F scaledDecimal();
    void scaleLettersKept();

    // code_shapes.cpp
    void codeShapes();

    // internet_addresses.cpp
    void internetAddresses();

    // law_numbers.cpp
    void lawNumbers();

    // signs_after_numbers.cpp
    void signsAfterNumbers();

    // verbs_after_numbers.cpp
    void verbsAfterNumbers();

    // receipt_signs.cpp
    void receiptSigns();

    // verses.cpp
    void verses();

    // addresses.cpp
    void electronic();
    void postcodesByCues();
    void blockAddresses();
    void addresses();
    F currencyAndUnitNames();
    void germanOneBeforeNouns();

    // agreement.cpp
    void hindiFeminineOrdinals();
    void spanishFeminine();
    void spanishMasculine();
    F feminineDiffers();
    std::set<std::string> spanishFeminineNouns();
    void mandarinTwoBeforeCounters();
    // The feminine nouns as graphs to stand side by side: the listed, those
    // of the feminine suffixes, then those of the feminine plural ending
    // (feminineByEnding()).
    std::vector<F> spanishFeminineNounGraphs();
    std::vector<F> feminineByEnding();

    // cue_scans.cpp
    F cueWordsRead(const std::string& kind, bool abbreviated = false);
    std::vector<std::string> cuesOf(const std::vector<std::string>& kinds);
    F cueWordsRead(const std::vector<std::string>& kinds, bool abbreviated);
    F cjkText(bool clause);
    F cjkChar(bool clause);
    std::vector<F> aroundCues(const std::vector<std::string>& beforeKind, const std::vector<std::string>& afterKind, const F& pair, float cheaper,
                              bool afterInClause = false, const F& beforePair = F());
    void cuesBeforeNumbers();
    F cjkCueScan(int firstExit);

    // dates.cpp
    void date();
    F monthDay(bool withYear = false);
    F bracketSpans();
    F monthYear();
    void shortDateLists();
    void pairChanges();
    F cjkDateJoint();
    void januaryListsAfterWords();
    void shortDatesAfterWords(std::vector<F>& spans);
    F twoDays(bool anyPair = false);
    void twoDaysBesideMonths();
    F commonFraction(const std::vector<int>& below = {});
    void fractionsAfterDateWords(std::vector<F>& spans, const F& cue);
    void cjkFractionsOfChange(std::vector<F>& spans);

    // picture_shapes.cpp
    void pictureShapes();

    // fractions.cpp
    void fraction();
    void bloodPressure();
    void ratings();
    void ratingsAfterWords();
    F germanRatingNoun();
    std::vector<int> ratingTops() const;

    // french_words.cpp
    void frenchWords();

    // money_measures.cpp
    F currencyWritten(const std::string& id, bool prefix);
    F dottedPrice(const F& integer, const F& currencyAfter);
    void moneyAndMeasure();

    // money_ranges.cpp
    void moneyRangesWithCents();
    F measureSep();
    void decimalsBeforeHyphens();
    F hindiHalves();
    void hindiHalvesBeforeScales();
    F gluedSeconds();
    F gluedSecondsOf(const F& number);
    std::vector<Scale> scales() const;
    F shiftedByScaleLetter();
    F shiftedDecimals();
    F shiftedDigits(const std::vector<std::pair<std::vector<std::string>, int>>& scaleLetters, int minFraction);
    std::vector<F> moneyByNames(const F& minorAmount, const F& plainAmount);
    F namesAfterAmount();

    // ordinals.cpp
    void englishOrdinalEndings();
    void ordinal();

    // plural_numbers.cpp
    std::vector<F> germanSecondsOrDecades();

    // ranges.cpp
    F numberRange();
    void rangeAndMath();
    void decimalRanges();
    void rangesByCues();
    void scores();
    F countedAfter();
    std::vector<std::string> countedWords();
    std::vector<std::string> countedNames();
    void scoresBetweenNames(const F& small);
    F scoreNouns();
    static F notRising();
    void scoreCues(const std::vector<std::string>& kinds, const F& reached, const F& colonPair, const F& listed = F());
    std::vector<F> scoreAfter(const std::vector<std::string>& kinds, const F& pair, const F& counted);
    void percentRanges();

    // roman_numerals.cpp
    static std::string roman(int v);
    F rulerNamesRead() const;
    std::vector<std::string> rulerNames() const;
    F wordNoNumber();
    void romanNumerals();
    void romanAfterTitles();
    F regnalCounter();

    // serials.cpp
    void pageNumbers();
    void serials();
    void versionsAndRooms();

    // spans.cpp
    F spanJoint(const std::string& word);
    void spansAndShortDates();
    void spanishTimeSpans(std::vector<F>& spans, const F& time, const F& to);
    void spansAndShortDates(std::vector<F>& spans);
    F notCounted();
    F dottedHours();
    void openingHours(std::vector<F>& spans, const F& days, const F& oneDay = F());
    void germanDays(std::vector<F>& spans);
    void englishWeekdaySpans();

    // telephone_and_codes.cpp
    void telephone();
    void hyphenCodes();
    void telephoneByCues();
    void codesByCues();
    void callingVerbNumbers();
    F countAfterCode();
    void vehicleNumbers();

    // times.cpp
    F hourMark();
    void hindiDayPartWritten(const F& minutes);
    void time();
    F hindiQuarters();
    void cjkSpans();
    F lasting(bool withHours, int maxHours = 29, int minLead = 1, bool allForms = true, bool dative = false);
    void raceTimes();
    void frenchPartsBeforeNouns();
    void lapTimes();
    F secondsWithDecimals();

    // clock_stamps.cpp
    void clockStamps();
    void roundTheClock();

    // years.cpp
    F yearDigits();
    F yearToken();
    F yearRange();
    F yearOrRange();
    F yearPair();
    F nativeYears(const F& joint);
    F yearWords();
    F yearsByCues(const F& calendar);
    void yearCues();
    void yearRanges();
};

// The classes English keeps written for it, each from its kind's file.
F englishOrdinals(const NumberReader& n);
F englishOrdinal(const NumberReader& n);
F englishOrdinalVerbalizer(const NumberReader& n);
F englishMoney(const NumberReader& n, F& ranges);
F englishMeasure(const NumberReader& n);
F englishCompounds(const F& money, const F& measure);
F englishGluedSeconds(const NumberReader& n);
F englishUnitRanges(const NumberReader& n);
F englishDimensions(const NumberReader& n);
F englishMoneyVerbalizer(const NumberReader& n);
F englishMeasureVerbalizer(const NumberReader& n);
F englishTime(bool stopKept = false);
F englishTimeVerbalizer();
F englishDurations(const NumberReader& n);
F englishSpace();
F englishYear();
struct EnglishYears {
    std::vector<F> afterWords;  // years after the words that bring them in
    F range;                    // a range of years alone
};
EnglishYears englishYears(const NumberReader& n);
F englishDecades();
F englishRoundCounts();
F englishAgeGroups();
F englishDecimalPence(const NumberReader& n);
Rows dayRows(bool withSuffix);
// Month names as written (full, short, with or without the full stop) and
// month numbers, each writing the month's name.
struct EnglishMonths {
    F name, number, beforeNumber;
};
EnglishMonths englishMonths();
F englishDate();
F englishDateVerbalizer();
std::vector<F> englishSpansAndShortDates();
F englishRange(const NumberReader& n);
F englishRangeVerbalizer(const NumberReader& n);
F englishAddress(const NumberReader& n);
F englishRoadNumbers(const NumberReader& n);
F englishCodesAfterWords(const NumberReader& n);
std::string capitalised(std::string s);
std::vector<std::string> caseForms(const std::string& lower);

}  // namespace zov::textnorm::grammars
