#include "cues.hpp"

#include <map>
#include <utility>

namespace zov::textnorm::grammars {

namespace {

using Kinds = std::map<std::string, std::vector<std::string>>;

// Months beside two days, and the cues of a round two-digit number with a
// glued "s" ("30s", "80s"): seconds or a decade. Words are listed in one form; case variants, inflections and
// compounds ending in a listed noun are made where the lists are read.
Kinds germanCues() {
    return {
        // Month names as written, full or short, beside two days ("am 13/14 Dez.").
        {"month", {"Januar", "Jänner", "Jan.", "Februar", "Feb.", "März", "April", "Apr.", "Mai", "Juni", "Juli", "August",
                   "Aug.", "September", "Sept.", "Sep.", "Oktober", "Okt.", "November", "Nov.", "Dezember", "Dez."}},
        // Right before the number: measure, time, approximation ("in 30s",
        // "etwa 30s", "alle 30s").
        {"seconds_before",
         {"in", "nach", "binnen", "innerhalb", "unter", "über", "alle", "je", "pro", "zwischen", "von", "bis zu", "etwa", "ca.",
          "circa", "zirka", "rund", "ungefähr", "knapp", "genau", "exakt", "fast", "beinahe", "mindestens", "wenigstens",
          "höchstens", "maximal", "max.", "schon", "bereits", "erst", "satte"}},
        // Words that go before durations and decades alike ("auf 30s stellen",
        // "auf 80s stehen"; "nur 30s", "nur 80s"; "die ganzen 80s"). They count
        // only beside a noun of time ("den Timer auf 30s"); a verb reaches over
        // them ("vibriert nur 30s").
        {"both_before", {"auf", "für", "bei", "seit", "vor", "um", "ab", "nur", "bloß", "lediglich", "gerade", "noch"}},
        {"both_adjectives", {"ganz"}},
        // Adjectives of amount or order before the number, in every ending
        // ("die letzten 30s", "weitere 30s").
        {"seconds_adjectives", {"erst", "letzt", "nächst", "weiter", "zusätzlich", "restlich", "verbleibend", "übrig", "kommend",
                                "folgend", "wenig", "vergangen"}},
        // Verbs of lasting, holding or waiting; one word may stand between
        // them and the number ("dauert jetzt 30s").
        {"seconds_verbs", {"dauert", "dauerte", "dauern", "hält", "hielt", "halte", "halten", "warte", "wartet", "wartete", "warten",
                           "drücke", "drückt", "drücken", "braucht", "brauchte", "brauchen", "benötigt", "vergeht", "vergehen",
                           "vergingen", "pausiert", "zählt", "beträgt", "betrug", "betragen"}},
        // Verbs whose subject may be a decade ("im Club läuft gerade 90s"):
        // seconds only after a subject of their own ("der Motor lief 30s").
        {"both_verbs", {"läuft", "lief", "liefen", "laufen"}},
        // Any other verb right before the number, or one word away, reads
        // seconds ("vibriert 30s", "er stand 30s still"). These words are no
        // verb there, or a verb that says nothing of time: pronouns, forms of
        // being and having, links, and words of degree or time that end like
        // a verb ("nicht", "jetzt").
        {"plain_words", {"ich", "du", "er", "sie", "es", "wir", "ihr", "man", "mir", "mich", "dir", "dich", "ihm", "ihn", "uns",
                         "euch", "ihnen", "sich", "das", "dies", "was", "etwas", "nichts", "alles", "bin", "bist", "ist", "sind",
                         "seid", "war", "warst", "waren", "wart", "sei", "wäre", "wären", "wird", "wirst", "werden", "wurde",
                         "wurden", "habe", "hast", "hat", "haben", "habt", "hatte", "hattest", "hatten", "hättest", "hätte",
                         "hätten", "kann", "kannst", "können", "könnt", "konnte", "könnte", "muss", "musst", "müssen", "musste",
                         "müsste", "soll", "sollst", "sollen", "sollt", "sollte", "will", "willst", "wollen", "wollt", "wollte",
                         "darf", "darfst", "dürfen", "durfte", "dürfte", "möchte", "möchten", "gibt", "gab", "geben",
                         "klingt", "klang", "klingen", "wirkt", "wirkte", "wirken", "scheint", "schien", "heißt", "nennt",
                         "nicht", "jetzt", "selbst", "sonst", "meist", "meistens", "längst", "zuletzt", "zuerst", "erst",
                         "fast", "bereits", "recht", "gut", "weit", "bisschen", "mehr", "sehr", "dann", "danach", "heute",
                         "morgen", "gestern", "immer", "wieder", "oft", "auch", "doch", "nur", "noch", "schon", "mal",
                         "und", "oder", "aber", "dass", "weil", "wenn", "als", "wie", "ob", "denn", "sondern", "seit",
                         "montag", "dienstag", "mittwoch", "donnerstag", "freitag", "samstag", "sonntag",
                         "abend", "abends", "nacht", "nachts", "mittag", "morgens", "wochenende", "hier", "da", "dort", "so",
                         "sogar", "lieber", "viel", "viele", "weder", "eher", "also", "ja", "nein", "bitte", "danke", "genug",
                         "einfach", "vielleicht", "wohl", "eben", "halt", "gleich", "damals", "überall", "endlich", "wieso",
                         "warum", "wo", "wann", "wer", "welche", "welcher", "hallo", "okay", "ok", "ausgerechnet", "zumindest"}},
        // Who does what a verb says, right before it: a pronoun, or an
        // article and a noun at the start of a sentence ("Das Handy vibriert").
        {"subjects", {"ich", "du", "er", "sie", "es", "wir", "ihr", "man", "das", "dies", "dieses", "jemand", "keiner"}},
        {"subject_articles", {"der", "die", "das", "ein", "eine", "kein", "keine", "dieser", "diese", "dieses", "jeder", "jede",
                              "jedes", "mein", "meine", "dein", "deine", "sein", "seine", "ihr", "ihre", "unser", "unsere",
                              "euer", "eure"}},
        // Articles before a noun right before the number ("gib dem Server 20s").
        {"noun_articles", {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "kein",
                      "keine", "keinen", "keinem", "keiner", "mein", "meine", "meinen", "meinem", "meiner", "dein", "deine",
                      "deinen", "deinem", "deiner", "sein", "seine", "seinen", "seinem", "seiner", "ihr", "ihre", "ihren",
                      "ihrem", "ihrer", "unser", "unsere", "unseren", "unserem", "unserer", "jeden", "jedem", "jeder", "jede",
                      "jedes", "diesen", "diesem", "dieser", "diese", "dieses"}},
        // Words a verb does not reach over ("erinnert an 80s", "tanzt zu 80s").
        {"verb_barriers", {"an", "am", "zu", "zum", "zur", "mit", "aus", "gegen", "ohne", "durch", "im", "ins", "wie", "als",
                           "und", "oder", "statt", "wegen"}},
        // Verbs of taste, listening or wearing, and the phrases of liking or
        // betting: their object is a decade ("hört 80s", "steht auf 80s",
        // "setzt auf 80s").
        {"decade_verb_stems", {"hör", "lieb", "vermiss", "feier", "tanz", "find", "hass", "sammel", "sammle", "spiel", "schwärm",
                               "verehr", "trag"}},
        {"decade_verbs", {"mag", "magst", "mögen", "mochte", "mochten", "trägt", "trägst", "trug", "trugen", "fand", "fanden",
                          "stehe auf", "stehst auf", "steht auf", "stehen auf", "steh auf", "stand auf", "standen auf",
                          "schwärmt für", "schwärme für", "schwärmen für", "fährt auf", "fahre auf", "fahren auf",
                          "setzt auf", "setze auf", "setzen auf", "setzte auf", "setzten auf"}},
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
        {"seconds_nouns", {"Pause", "Ruhe", "Verzögerung", "Dauer", "Timeout", "Intervall", "Frist", "Limit", "Countdown", "Timer",
                           "Verspätung", "Vorsprung", "Rückstand", "Takt", "Delay", "Abstand"}},
        // A noun of time that labels a time as those do ("Zeit: 30s"); after
        // the number only in the singular and weaker than an article ("30s
        // Zeit", but "die 80s Zeit", "zu 80s-Zeiten"), in a compound only
        // where listed, and never beside a word of both readings ("Zeit für 80s").
        {"time_words", {"Zeit"}},
        // Clocks: a noun of time as the subject or object of a word of both
        // readings ("die Uhr steht auf 20s"), but not after the number ("eine
        // 80s Uhr").
        {"clock_nouns", {"Uhr", "Wecker"}},
        // Verbs of setting, in any form: with a noun of time as their object
        // they make a word of both readings a measure ("stell die Zeit auf 60s").
        {"setting_verb_stems", {"stell", "setz", "dreh", "änder", "programmier"}},
        // Compounds of those nouns that label a time before a colon or the
        // number ("Ladezeit: 30s", "Belichtungszeit 30s") or follow it ("30s
        // Wartezeit"); any other capitalised word labels one before a colon.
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
                           "voll", "sehr", "ziemlich", "absolut", "leicht", "extrem", "komplett", "irgendwie", "pur", "pure",
                           "mega"}},
        // Adjectives of an era, in every ending ("der späten 80s"); after an
        // article any adjective in -en does ("die wilden 80s").
        {"decade_adjectives", {"spät", "früh", "wild", "golden", "verrückt", "glorreich", "schrill", "bunt", "alt", "legendär"}},
        // Nouns of music, film, fashion or people after the number ("80s
        // Musik", "80s Popmusik", "80s Partys").
        {"decade_after", {"Musik", "Hit", "Song", "Pop", "Rock", "Party", "Parties", "Film", "Serie", "Mode", "Look", "Style", "Stil",
                          "Outfit", "Frisur", "Kinder", "Kids", "Jahre", "Ikone", "Star", "Band", "Sound", "Vibe", "Feeling",
                          "Nostalgie", "Klassiker", "Kult", "Charts", "Disco", "Fan", "Generation", "Teenager", "Kultur", "Ära",
                          "Retro", "Klamotten", "Kleidung", "Jugend", "Künstler", "Idol", "Schlager", "Spiel", "Game", "Ästhetik",
                          "Design", "Flair", "Revival", "Album", "Alben", "Platte", "DJ", "Radio", "Sender", "Playlist", "Mix",
                          "Motto", "Thema", "Dresscode", "Genre", "Epoche", "Jahrzehnt", "Kostüm"}},
        // Words that join two such numbers ("20s und 30s", "80s bis 90s").
        // After a comma, a word of order does too ("erst 30s, dann 50s").
        {"joints", {"und", "oder", "bis", "auf", "sowie", "bzw."}},
        {"order_joints", {"dann", "danach", "anschließend"}},
    };
}

// One table a language; each kind a short list of words.
const std::map<std::string, Kinds>& tables() {
    static const std::map<std::string, Kinds> t{
        {"de", germanCues()},
        {"en",
         {
             {"month", {"January", "Jan.", "Jan", "February", "Feb.", "Feb", "March", "Mar.", "Mar", "April", "Apr.", "Apr", "May",
                        "June", "Jun.", "Jun", "July", "Jul.", "Jul", "August", "Aug.", "Aug", "September", "Sept.", "Sept", "Sep.",
                        "Sep", "October", "Oct.", "Oct", "November", "Nov.", "Nov", "December", "Dec.", "Dec"}},
         }},
        {"es",
         {
             {"month", {"enero", "ene.", "febrero", "feb.", "marzo", "mar.", "abril", "abr.", "mayo", "junio", "jun.", "julio", "jul.",
                        "agosto", "ago.", "septiembre", "sept.", "sep.", "octubre", "oct.", "noviembre", "nov.", "diciembre", "dic."}},
             // A word that may stand between a day and its month ("16/17 de junio").
             {"month_link", {"de"}},
         }},
        {"fr",
         {
             {"month", {"janvier", "janv.", "février", "févr.", "fév.", "mars", "avril", "avr.", "mai", "juin", "juillet", "juil.",
                        "août", "septembre", "sept.", "octobre", "oct.", "novembre", "nov.", "décembre", "déc."}},
         }},
        {"hi",
         {
             {"month", {"जनवरी", "फ़रवरी", "फरवरी", "मार्च", "अप्रैल", "अप्रेल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "सितम्बर",
                        "अक्टूबर", "अक्तूबर", "नवंबर", "नवम्बर", "दिसंबर", "दिसम्बर"}},
         }},
        {"ja", {}},
        {"zh",
         {
             // Before a range of years "1200-1500年": the words (the end of the
             // text before it) that make it a count of years ...
             {"count_before", {"有", "有着", "约有", "已有", "已经有", "近", "将近", "接近", "超过", "超出", "逾", "长达", "多达", "高达",
                               "历时", "历经", "经历", "持续", "延续", "相距", "相隔", "距今", "寿命", "至少", "不少于", "多于",
                               "大于", "不下"}},
             // ... a count unless the two are close years ("约2000-3000年前", but "约1990-1995年前") ...
             {"about_before", {"约", "大约", "大概", "估计", "差不多"}},
             // ... or calendar years (a bracket after a name: "明朝（1368-1644年）").
             {"calendar_before", {"（", "(", "在", "于", "从", "自", "公元", "公元前", "截至", "截止", "始于", "建于", "生于"}},
             // Words that end in one of those but tell nothing ("所有1990-1995年出生的人").
             {"plain_before", {"所有"}},
             // After its 年: the words that make it a count ...
             {"count_after", {"的历史", "历史", "之久", "以上", "多", "有余", "来", "的时间", "时间", "的岁月", "岁月", "的寿命",
                              "寿命", "之遥"}},
             // ... a count unless the two are close years ...
             {"ago_after", {"前"}},
             // ... or calendar years: a span, a decade, records of those years, a
             // part of the year ("2019-2020年前三季度").
             {"calendar_after", {"间", "代", "期间", "的数据", "数据", "的记录", "记录", "的统计", "统计", "的资料", "的报告",
                                 "初", "中", "底", "末", "春", "夏", "秋", "冬", "上半年", "下半年", "季度", "一季度",
                                 "二季度", "三季度", "四季度", "第一季度", "第二季度", "第三季度", "第四季度", "前三季度",
                                 "前两季度", "前两个季度", "一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月",
                                 "九月", "十月", "十一月", "十二月", "正月", "腊月"}},
             // Words that begin with one of those but tell nothing ("1990-1995年多次").
             {"plain_after", {"多次", "多个", "多项", "多家", "多地", "多名"}},
             // After 年, a number 1..12 and one of these is a month ("2019-2020年3月").
             {"month_counter", {"月", "月份"}},
         }},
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
