// The order in which the classes beyond plain numbers are built: the order
// of their paths in each grammar. class_pieces.hpp says which file builds
// which kind.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

ClassGrammars languageClasses(const std::string& code, const NumberReader& n) {
    Builder b(code, n);
    b.electronic();
    b.telephone();
    b.fraction();
    b.twoDaysBesideMonths();
    b.rangeAndMath();
    b.rangesByCues();
    if (code == "en") b.englishWeekdaySpans();
    b.verses();
    b.scores();
    b.hyphenCodes();
    b.spanishFeminine();
    b.spanishMasculine();
    b.percentRanges();
    b.telephoneByCues();
    b.postcodesByCues();
    b.codesByCues();
    b.callingVerbNumbers();
    b.vehicleNumbers();
    b.codeShapes();
    b.internetAddresses();
    b.lawNumbers();
    b.signsAfterNumbers();
    b.verbsAfterNumbers();
    b.receiptSigns();
    b.blockAddresses();
    b.pageNumbers();
    b.cjkSpans();
    b.bloodPressure();
    b.raceTimes();
    b.lapTimes();
    b.clockStamps();
    b.roundTheClock();
    b.ratingsAfterWords();
    if (code == "hi") b.hindiHalvesBeforeScales();
    if (code == "zh") b.mandarinTwoBeforeCounters();
    b.scaleLettersKept();
    b.januaryListsAfterWords();
    b.pairChanges();
    b.pictureShapes();
    // The cue words the builders above gathered, read by one scan.
    b.cuesBeforeNumbers();
    b.abbreviations();
    b.shortFormsBeforeSentenceEnds();
    b.addresses();
    b.germanOneBeforeNouns();
    b.yearRanges();
    b.scaleAbbreviations();
    b.romanNumerals();
    b.serials();
    b.versionsAndRooms();
    b.ratings();
    b.shortDateLists();
    b.decimalsBeforeHyphens();
    b.yearCues();
    if (code == "fr") b.frenchWords();
    if (code != "en") {
        b.moneyAndMeasure();
        b.moneyRangesWithCents();
        b.time();
        b.date();
        b.ordinal();
    }
    b.spansAndShortDates();
    return b.out;
}

}  // namespace zov::textnorm::grammars
