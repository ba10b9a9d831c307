#include "cues.hpp"

#include <map>
#include <utility>

namespace zov::textnorm::grammars {

namespace {

using Kinds = std::map<std::string, std::vector<std::string>>;

// A round two-digit number with a glued "s" ("30s", "80s"): seconds or a
// decade. Words are listed in one form; case variants, inflections and
// compounds ending in a listed noun are made where the lists are read.
Kinds germanCues() {
    return {
        // Right before the number: measure, time, approximation ("bei 30s",
        // "etwa 30s", "noch 30s").
        {"seconds_before",
         {"in", "nach", "binnen", "innerhalb", "unter", "über", "bei", "auf", "für", "alle", "je", "pro", "seit", "vor", "um", "ab",
          "zwischen", "von", "bis zu", "etwa", "ca.", "circa", "zirka", "rund", "ungefähr", "knapp", "genau", "exakt", "nur", "bloß",
          "lediglich", "fast", "beinahe", "mindestens", "wenigstens", "höchstens", "maximal", "max.", "noch", "schon", "bereits",
          "gerade", "erst", "satte"}},
        // Adjectives of amount or order before the number, in every ending
        // ("die letzten 30s", "weitere 30s").
        {"seconds_adjectives", {"erst", "letzt", "nächst", "weiter", "zusätzlich", "restlich", "verbleibend", "übrig", "kommend",
                                "folgend", "ganz", "wenig", "vergangen"}},
        // Verbs of lasting, holding or waiting; one word may stand between
        // them and the number ("dauert jetzt 30s").
        {"seconds_verbs", {"dauert", "dauerte", "dauern", "hält", "hielt", "halte", "halten", "warte", "wartet", "wartete", "warten",
                           "drücke", "drückt", "drücken", "läuft", "lief", "laufen", "braucht", "brauchte", "brauchen", "benötigt",
                           "vergeht", "vergehen", "vergingen", "pausiert", "zählt", "beträgt", "betrug", "betragen"}},
        // Between such a verb and the number, a word of style that says
        // "about" there ("dauert so 30s"), though "so 90s" is a decade.
        {"seconds_verb_approximations", {"so"}},
        // Right after the number: lasting, order in time, a rate, a timed
        // step ("30s lang", "30s später", "30s pro Seite", "30s ziehen lassen").
        {"seconds_after", {"lang", "länger", "kürzer", "zu spät", "zu früh", "später", "vorher", "zuvor", "danach", "pro", "je",
                           "warten", "halten", "drücken", "dauern", "gedauert", "gewartet", "gehalten", "gedrückt", "brauchen",
                           "gebraucht", "vergehen", "vergangen", "pausieren", "laufen", "warmlaufen", "ruhen", "ziehen",
                           "einwirken", "kochen", "rühren", "mixen", "abkühlen", "blinken", "leuchten"}},
        // Nouns of time: after the number ("30s Pause"), as a label before a
        // colon ("Zeit: 30s"), and as the end of a compound ("30s Wartezeit",
        // "Ladezeit: 30s", "30s-Pause").
        {"seconds_nouns", {"Pause", "Verzögerung", "Zeit", "Dauer", "Timeout", "Intervall", "Frist", "Limit", "Countdown", "Timer",
                           "Verspätung", "Vorsprung", "Rückstand", "Takt", "Delay", "Abstand"}},
        // Compounds of those nouns that label a time before a colon
        // ("Ladezeit: 30s"), besides the nouns themselves.
        {"seconds_labels", {"Ladezeit", "Wartezeit", "Laufzeit", "Reaktionszeit", "Antwortzeit", "Gesamtzeit", "Spielzeit",
                            "Zwischenzeit", "Bestzeit", "Fahrzeit", "Kochzeit", "Garzeit", "Backzeit", "Ruhezeit", "Einwirkzeit",
                            "Belichtungszeit", "Bildschirmzeit", "Sendezeit", "Redezeit", "Spieldauer", "Laufdauer", "Videodauer",
                            "Pausendauer", "Intervalldauer", "Zeitlimit", "Zeitfenster", "Verzögerungszeit"}},
        // The second part of a hyphen compound of a timed thing ("30s-Video",
        // "30s-Sprints").
        {"seconds_compound", {"Sprint", "Video", "Clip", "Spot", "Trailer", "Teaser", "Loop", "Fenster", "Plank", "Sequenz"}},
        // Right before the number: article, demonstrative, possessive, or a
        // word of style ("in den 80s", "so 90s").
        {"decade_before", {"der", "die", "den", "des", "dem", "diese", "dieser", "diesen", "dieses", "jene", "jener", "jenen",
                           "meine", "meiner", "meinen", "deine", "deiner", "deinen", "seine", "seiner", "seinen", "ihre", "ihrer",
                           "ihren", "unsere", "unserer", "unseren", "eure", "eurer", "euren", "so", "total", "echt", "typisch",
                           "voll", "sehr", "ziemlich", "absolut"}},
        // Adjectives of an era, in every ending ("der späten 80s"); after an
        // article any adjective in -en does ("die wilden 80s").
        {"decade_adjectives", {"spät", "früh", "wild", "golden", "verrückt", "glorreich", "schrill", "bunt", "alt", "legendär"}},
        // Nouns of music, film, fashion or people after the number ("80s
        // Musik", "80s Popmusik", "80s Partys").
        {"decade_after", {"Musik", "Hit", "Song", "Pop", "Rock", "Party", "Parties", "Film", "Serie", "Mode", "Look", "Style", "Stil",
                          "Outfit", "Frisur", "Kinder", "Kids", "Jahre", "Ikone", "Star", "Band", "Sound", "Vibe", "Feeling",
                          "Nostalgie", "Klassiker", "Kult", "Charts", "Disco", "Fan", "Generation", "Teenager", "Kultur", "Ära",
                          "Retro", "Klamotten", "Kleidung", "Jugend", "Künstler", "Idol", "Schlager", "Spiel", "Game", "Ästhetik",
                          "Design", "Flair", "Revival", "Album", "Alben", "Platte"}},
        // Words that join two such numbers ("20s und 30s", "80s bis 90s").
        {"joints", {"und", "oder", "bis", "auf", "sowie", "bzw."}},
    };
}

// One table a language; each kind a short list of words.
const std::map<std::string, Kinds>& tables() {
    static const std::map<std::string, Kinds> t{
        {"de", germanCues()},
        {"en", {}},
        {"es", {}},
        {"fr", {}},
        {"hi", {}},
        {"ja", {}},
        {"zh", {}},
    };
    return t;
}

}  // namespace

const std::vector<std::string>& cueWords(const std::string& code, const std::string& kind) {
    static const std::vector<std::string> none;
    auto lang = tables().find(code);
    if (lang == tables().end()) return none;
    auto words = lang->second.find(kind);
    return words == lang->second.end() ? none : words->second;
}

}  // namespace zov::textnorm::grammars
