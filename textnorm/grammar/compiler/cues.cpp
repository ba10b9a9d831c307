#include "cues.hpp"

#include <mutex>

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
        // A decimal with a scale letter after a numbered thing's word is
        // its label ("Abschnitt 4.2B"); before a screen's or a run's word,
        // a resolution or a distance ("2,5K-Monitor" aside, "2,5K Monitor",
        // "3,5k Lauf"): the letter stays.
        {"scale_label_before", {"Abschnitt", "Kapitel", "Artikel", "Absatz", "Paragraph", "Paragraf", "Punkt", "Schritt", "Tabelle",
                                "Abbildung", "Abb.", "Anhang", "Version", "Aufgabe", "Frage", "Raum", "Zimmer", "Gleis", "Teil"}},
        {"resolution_after", {"Monitor", "Monitors", "Display", "Displays", "Bildschirm", "Bildschirms", "Auflösung", "Fernseher",
                              "Panel", "Video", "Videos"}},
        {"distance_after", {"Lauf", "Laufs", "Rennen", "Strecke", "Runde", "Walk"}},
        // Month names as written, full or short, with or without the full
        // stop, and in small letters as chats write them, beside two days
        // ("am 13/14 Dez.", "3/4 Mär."); capitals are made where it is read.
        {"month", {"Januar", "Jänner", "Jan.", "Jan", "Februar", "Feb.", "Feb", "März", "Mär.", "Mär", "April", "Apr.", "Apr",
                   "Mai", "Juni", "Jun.", "Jun", "Juli", "Jul.", "Jul", "August", "Aug.", "Aug", "September", "Sept.", "Sept",
                   "Sep.", "Sep", "Oktober", "Okt.", "Okt", "November", "Nov.", "Nov", "Dezember", "Dez.", "Dez", "januar",
                   "jänner", "jan.", "februar", "feb.", "märz", "mär.", "april", "apr.", "mai", "juni", "jun.", "juli", "jul.",
                   "august", "aug.", "september", "sept.", "sep.", "oktober", "okt.", "november", "nov.", "dezember", "dez."}},
        // After a month and N/(N+1), a word that makes it a part of a whole:
        // a partitive or a comparative of amount ("Juni 3/4 der Strecke",
        // "Dezember 1/2 weniger Regen").
        {"fraction_after", {"der", "des", "vom", "von", "aller", "eines", "einer", "weniger", "mehr"}},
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
        // What a time after a unit's abbreviation measures, so that its
        // stop goes on ("2 Std. Fahrt").
        {"duration_nouns", {"Fahrt", "Flug", "Weg", "Fußweg", "Arbeit", "Training", "Unterricht", "Schlaf", "Aufenthalt", "Betrieb",
                            "Spiel", "Lauf", "Stau", "Wartezeit"}},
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
        // Words that begin a sentence and are no nouns: after a number's
        // abbreviated unit ("2 Std. Danach …") the full stop ends a sentence.
        {"sentence_openers", {"Der", "Die", "Das", "Den", "Dem", "Des", "Ein", "Eine", "Einen", "Einem", "Einer", "Eines", "Kein",
                              "Keine", "Ich", "Du", "Er", "Sie", "Es", "Wir", "Ihr", "Man", "Mein", "Meine", "Unser", "Unsere", "Sein",
                              "Seine", "Ihre", "Dein", "Deine", "Dies", "Diese", "Dieser", "Dieses", "Jeder", "Jede", "Jedes", "Alle",
                              "Viele", "Manche", "Einige", "Beide", "Wer", "Was", "Wie", "Wo", "Wann", "Warum", "Wieso", "Weshalb",
                              "Welche", "Welcher", "Welches", "Danach", "Dann", "Anschließend", "Davor", "Vorher", "Zuvor", "Dabei",
                              "Damit", "Daher", "Deshalb", "Deswegen", "Darum", "Dort", "Da", "Hier", "Jetzt", "Nun", "Heute",
                              "Morgen", "Gestern", "Bald", "Später", "Zuerst", "Erst", "Zunächst", "Schließlich", "Endlich", "Auch",
                              "Aber", "Und", "Oder", "Doch", "Denn", "So", "Also", "Noch", "Nur", "Schon", "Bitte", "Zudem",
                              "Außerdem", "Trotzdem", "Dennoch", "Jedoch", "Insgesamt", "Allerdings", "Zusätzlich", "Inzwischen",
                              "Mittlerweile", "Immer", "Oft", "Manchmal", "Meist", "Meistens", "Leider", "Natürlich", "Vielleicht",
                              "Sonst", "Ansonsten", "Dafür", "Dazu", "Davon", "Darauf", "Ebenfalls", "Gleichzeitig", "Übrigens",
                              "Somit", "Sogar", "Nicht", "Nichts", "Wenn", "Falls", "Als", "Weil", "Ob", "Obwohl", "Während",
                              "Nachdem", "Bevor", "Sobald", "Seit", "Seitdem", "Dass", "Am", "Im", "Um", "In", "An", "Auf", "Aus",
                              "Bei", "Beim", "Mit", "Nach", "Vor", "Von", "Vom", "Zu", "Zum", "Zur", "Für", "Ohne", "Gegen", "Bis",
                              "Ab", "Über", "Unter", "Durch", "Trotz", "Wegen", "Laut", "Ja", "Nein", "Danke", "Okay"}},
        // Before a day written in figures ("am 24.12.", "vom 3.-5. Juni"): the
        // words that ask the day's dative ending ...
        {"day_articles_dative", {"am", "vom", "zum", "bis zum", "ab", "ab dem", "seit", "seit dem", "dem", "den", "beim", "zwischen"}},
        // ... the nominative after an article ...
        {"day_articles_nominative", {"der", "die", "das"}},
        // ... and labels and weekdays, after which a bare day and month is a
        // date, not a section's number ("Stand: 1.4.", "Mi 24.12.").
        // Days of the year and of events name theirs ("Silvester 31.12.",
        // "Anreise 3.5."), and "bis einschließlich 3.1." ends a stretch.
        {"short_date_labels", {"Stand", "Datum", "Termin", "Termine", "Ruhetage", "Schließtage", "Feiertage", "geschlossen", "Frist", "gültig", "Einsendeschluss", "Anmeldeschluss", "Abgabe", "bis",
                               "einschließlich", "inklusive", "Silvester", "Heiligabend", "Neujahr", "Weihnachten", "Ostern", "Ostersonntag",
                               "Ostermontag", "Karfreitag", "Pfingsten", "Pfingstmontag", "Himmelfahrt", "Fronleichnam", "Allerheiligen",
                               "Feiertag", "Brückentag", "Stichtag", "Anreise", "Abreise", "Liefertermin", "Geburtstag",
                               "Deadline", "spätestens", "heute", "einschl.", "inkl.", "incl.", "Abgabetermin", "Abgabefrist",
                               "Bewerbungsfrist", "Bewerbungsschluss", "Anmeldefrist", "Meldeschluss", "Buchungsschluss", "Annahmeschluss",
                               "Redaktionsschluss", "Einreichungsfrist", "Zahlungsfrist", "Zahlungsziel", "Rückgabefrist", "Lieferdatum",
                               "Ablaufdatum", "Fälligkeit", "fällig", "Beginn", "Ende", "Ankunft", "Abfahrt", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag",
                               "Samstag", "Sonntag", "Mo", "Di", "Mi", "Do", "Fr", "Sa", "So", "Mo.", "Di.", "Mi.", "Do.", "Fr.",
                               "Sa.", "So.", "Montag,", "Dienstag,", "Mittwoch,", "Donnerstag,", "Freitag,", "Samstag,", "Sonntag,",
                               "Mo.,", "Di.,", "Mi.,", "Do.,", "Fr.,", "Sa.,", "So.,", "Mo,", "Di,", "Mi,", "Do,", "Fr,", "Sa,", "So,"}},
        // Words of lasting before a time with "h": a span of hours and minutes
        // ("Laufzeit: 1:45 h", "dauert 2:30 h"), not a time of day.
        {"span_before", {"Laufzeit", "Dauer", "Spielzeit", "Spieldauer", "Fahrzeit", "Gesamtdauer", "Gesamtzeit", "Länge",
                         "Kochzeit", "Backzeit", "Garzeit", "Ladezeit", "Akkulaufzeit", "Wartezeit", "Bearbeitungszeit",
                         "beträgt", "betrug", "dauert", "dauerte", "dauern", "läuft", "braucht", "benötigt", "in"}},
        // So a run's time, a few hours at most ("Halbmarathon: 2:04 h"; a
        // run starting "14:30 h" is the hour).
        // Days and words of opening hours before spans of times with a point
        // ("Mo-Fr 8.30-12.00", "täglich 9.00-18.00").
        {"opening_before", {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag", "montags", "dienstags",
                            "mittwochs", "donnerstags", "freitags", "samstags", "sonntags", "werktags", "täglich", "Öffnungszeiten",
                            "Öffnungszeiten:", "Sprechzeiten", "Sprechzeiten:", "geöffnet", "Geschäftszeiten", "Geschäftszeiten:"}},
        // Words after two times with a point that keep them hours ("8.30-12.00 und").
        {"dotted_span_then", {"und", "oder", "sowie", "bzw.", "geöffnet", "durchgehend", "täglich", "werktags"}},
        {"run_span_before", {"Lauf", "Marathon", "Halbmarathon", "Ultramarathon", "Triathlon", "Etappe", "Wanderung", "Radtour"}},
        {"approximations", {"ca.", "circa", "etwa", "rund", "knapp", "gut", "fast", "über", "unter", "genau"}},
        // Two numbers joined by a hyphen: an "about" word before them or a
        // counted noun after them makes them a range ("ca. 800-1000",
        // "800-1000 Gäste"), not a telephone number.
        {"range_before", {"ca.", "circa", "zirka", "etwa", "rund", "ungefähr", "zwischen", "knapp", "insgesamt", "je"}},
        // Words of a sum around two numbers joined by a dash: a minus there.
        // A thing numbered in a series: a spaced dash after its number sets
        // off what follows ("Folge 5 – 48 Min."), it joins no range.
        {"numbered_label_before", {"Folge", "Staffel", "Episode", "Kapitel", "Teil", "Track", "Titel", "Band"}},
        {"arithmetic_before", {"Rechnung", "Rechnung:", "Berechne", "berechne", "Rechne", "rechne", "Aufgabe:"}},
        {"arithmetic_after", {"ergibt", "gleich", "macht"}},
        {"range_after", {"Gäste", "Besucher", "Besucherinnen", "Teilnehmer", "Teilnehmende", "Teilnehmerinnen", "Personen",
                         "Menschen", "Leute", "Zuschauer", "Fans", "Mitarbeiter", "Mitglieder", "Kinder", "Schüler", "Studenten",
                         "Exemplare", "Stück", "Plätze", "Sitzplätze", "Betten", "Zimmer", "Wohnungen", "Tickets",
                         "Karten", "Seiten", "Stimmen", "Einwohner", "Helfer", "Läufer", "Aussteller", "Firmen", "Unternehmen", "Euro", "Dollar", "Franken", "Pfund"}},
        // Nouns of time or way after a pair with spaced hyphen: a range
        // ("10 - 100 Stunden", "3 - 5 Tage").
        {"range_spaced_after", {"Stunden", "Minuten", "Sekunden", "Tage", "Tagen", "Nächte", "Wochen", "Monate", "Monaten", "Jahre",
                                "Jahren", "Kilometer", "Meilen", "Mal"}},
        // A pair after a word of a game or a vote, or before one, is a score
        // ("Das Spiel endete 2-0", "3-1 Sieg", "52-48 Stimmen").
        {"score_before", {"Spiel", "Partie", "Match", "Finale", "Endspiel", "Derby", "endete", "endet", "gewann", "gewannen",
                          "gewinnt", "siegte", "siegten", "siegt", "verlor", "verloren", "verliert", "schlug", "schlugen",
                          "besiegte", "Endstand", "Ergebnis", "Halbzeit", "Pausenstand", "Spielstand", "Stand", "Abstimmung",
                          "Halbzeitstand", "Zwischenstand", "Endergebnis", "Halbzeitergebnis", "steht", "führt", "führte",
                          "stand es", "steht es", "hieß es", "heißt es"}},
        // A pair with a colon after a word of mixing or before one is a ratio
        // ("im Verhältnis 3:1", "3:1 mischen").
        {"ratio_before", {"Verhältnis", "Mischungsverhältnis"}},
        {"ratio_after", {"mischen", "gemischt", "mischt", "verdünnen", "verdünnt", "vermischen", "vermischt", "anrühren",
                         "angerührt"}},
        {"score_after", {"Sieg", "Heimsieg", "Auswärtssieg", "Niederlage", "Heimniederlage", "Erfolg", "Führung", "Endstand",
                         "gewonnen", "verloren", "gewann", "gesiegt", "geschlagen", "Unentschieden", "Remis", "Pleite", "Triumph"}},
        // A count of votes after a pair that does not rise ("mit
        // 52-48 Stimmen"); a small word right before a colon pair no clock
        // could be ("Nach dem 0:1", "mit 3:1"); a word after a pair that
        // makes it a count besides a noun ("3-4 mal").
        {"vote_count_after", {"Stimmen"}},
        {"score_colon_before", {"mit", "dem", "das", "den", "des", "ein", "einem", "einen", "zum", "beim", "nach"}},
        {"score_counted", {"mal"}},
        {"score_clock_before", {"gewann", "gewannen", "siegte", "siegten", "verlor", "verloren", "Endstand", "Endergebnis",
                                "Halbzeitstand", "Zwischenstand"}},
        // Codes whose hyphen-joined groups are read digit by digit.
        {"code_words", {"ISBN", "ISBN:", "ISSN", "ISSN:", "ISBN-13", "ISBN-10", "ISBN-13:", "ISBN-10:"}},
        // Words naming a telephone number: the groups after them are read
        // digit by digit ("WhatsApp 0171 123 45 67").
        {"phone_before", {"Tel.", "Tel", "Telefon", "Handy", "Mobil", "Mobilnummer", "Telefonnummer", "Fax", "WhatsApp", "Whatsapp",
                          "Hotline", "Rufnummer", "Festnetz", "Fon", "Durchwahl", "Telefonnr.", "Tel.-Nr.", "Tel.-Nr"}},
        // Words naming a code that is read digit by digit; up to two small
        // words may stand between ("Ihre PIN lautet 4821").
        {"pin_before", {"PIN", "Pin", "PIN-Code", "Pin-Code", "PIN-Nummer", "Geheimzahl", "TAN", "Bestätigungscode", "Sicherheitscode", "Zugangscode",
                        "Gutscheincode", "Rabattcode", "Aktionscode",
                        "Bestellnummer", "Kundennummer", "Sendungsnummer"}},
        // A four-digit number is a year after a word of time ("seit 1998",
        // "bis 2005", "Anfang 1990") or beside a verb of an event that is
        // dated ("wurde 1987 geboren", "eröffnete 1998"), unless a noun
        // follows it ("seit 1500 Jahren", "bis 2000 Euro").
        {"year_before", {"seit", "Anfang", "Mitte", "Ende", "Frühjahr", "Frühling", "Sommer", "Herbst", "Winter", "spätestens",
                         "frühestens", "zuletzt"}},
        // Labels whose number is a year whatever follows ("Baujahr 1998").
        {"year_labels", {"Baujahr", "Baujahr:", "Jahrgang", "Jahrgang:", "Modelljahr", "Modelljahr:", "Erstzulassung", "Erstzulassung:"}},
        // Words that go before years and counts alike: a year where the
        // verb follows (they start the sentence), or one of these words.
        {"year_before_both", {"bis", "ab", "vor", "nach", "um", "gegen"}},
        {"year_after_both", {"in", "im", "bei", "an", "am", "als", "war", "waren", "wurde", "wurden", "lebte", "lebten",
                             "wohnte", "wohnten", "arbeitete", "arbeiteten", "regierte", "herrschte", "blieb", "blieben",
                             "gehörte", "gehörten", "existierte", "galt", "gab", "dauerte", "dauerten", "bestand"}},
        // Small words after the number that are no verb there ("bis 1500 und").
        {"year_not_verbs", {"und", "oder", "bis", "mal", "pro", "je", "oder", "bzw.", "von", "aus"}},
        // Verbs of a dated event, as participles and in the past.
        {"year_events", {"geboren", "gestorben", "verstorben", "gegründet", "eröffnet", "erbaut", "gebaut", "errichtet",
                         "eingeweiht", "veröffentlicht", "erschienen", "uraufgeführt", "gedreht", "entdeckt", "erfunden",
                         "zerstört", "abgerissen", "renoviert", "saniert", "fertiggestellt", "eingeführt",
                         "verheiratet", "geheiratet", "geschieden", "gewählt", "ernannt", "ausgezeichnet", "unterzeichnet",
                         "beschlossen", "eingestellt", "aufgelöst", "stillgelegt", "geschlossen", "übernommen", "entstanden",
                         "ausgewandert", "eingewandert", "umgezogen", "promoviert", "emigriert", "gestartet",
                         "eröffnete", "eröffneten", "gründete", "gründeten", "starb", "starben", "heiratete", "heirateten",
                         "erschien", "entstand", "begann", "begannen", "endete", "endeten",
                         "emigrierte", "emigrierten", "wanderte", "wanderten", "zog", "zogen", "baute", "bauten",
                         "veröffentlichte", "veröffentlichten", "gewann", "gewannen", "verlor", "verloren", "schloss",
                         "schlossen", "übernahm", "übernahmen", "erfand", "entdeckte", "entdeckten", "kam", "kamen"}},
        // Words that end like an adjective but are no adjective before a noun.
        {"year_plain_after", {"war", "waren", "wurde", "wurden", "habe", "haben", "hatte", "hatten", "ist", "sind", "in", "im",
                              "an", "am", "auf", "aus", "bei", "mit", "nach", "von", "vom", "zu", "zum", "zur", "und", "oder",
                              "aber", "als", "wieder", "nicht", "noch", "schon", "dort", "hier", "er", "sie", "es", "wir",
                              "ihr", "man", "der", "die", "das", "den", "dem", "des"}},
        // Numbered things before a pair make it a range of their numbers
        // ("Seiten 100-1000"), not a telephone number.
        {"range_labels", {"Seiten", "Seite", "S.", "Zeilen", "Zeile", "Folien", "Kapitel", "Zimmer", "Plätze", "Klasse", "Klassen",
                          "Stufe", "Stufen", "Runde", "Runden", "Woche", "Wochen", "Level", "Abschnitt", "Abschnitte", "Artikel",
                          "Nummer", "Nummern", "Gleis", "Gleise", "Größe", "Größen", "Heft", "Hefte"}},
        // After these the two ends of a range are joined by "and".
        {"range_between", {"zwischen"}},
        // Words of blood pressure before a pair with a slash, and its unit
        // after one: two values, not a fraction ("Blutdruck 140/90").
        {"pressure_before", {"Blutdruck", "RR", "Blutdruckwert", "Blutdruckwerte", "Blutdruckmessung", "Blutdruck liegt bei",
                             "Blutdruck lag bei", "Blutdruck von", "Blutdruck betrug", "Blutdruck beträgt", "Blutdruckwerte von",
                             "Blutdruckwert von", "Blutdruck stieg auf", "Blutdruck sank auf"}},
        {"pressure_after", {"mmHg", "mm Hg"}},
        // What a plus after a count says ("3+ Jahre", "ab 16+").
        {"count_plus", {"plus"}},
        // How often, after a count and its times sign ("2x täglich", "3×
        // pro Tag"): the count says "-mal" with it. The price sign "@".
        {"times_often", {"täglich", "tgl.", "pro Tag", "am Tag", "/Tag", "wöchentlich", "pro Woche", "die Woche", "/Woche",
                         "monatlich", "pro Monat", "im Monat", "/Monat", "jährlich", "pro Jahr", "im Jahr", "/Jahr", "stündlich",
                         "pro Stunde", "/Stunde", "morgens", "abends", "nachts", "mittags", "wöchentl.", "die Stunde"}},
        {"price_at", {"zu je"}},
        // Things sized in inches, after the size with its inch mark ("27\" Monitor",
        // "ein 55\"-Fernseher"), and what the mark says.
        {"inch_after", {"TV", "Fernseher", "Fernsehers", "Fernsehgerät", "Monitor", "Monitors", "Monitore", "Bildschirm", "Bildschirms",
                        "Bildschirme", "Display", "Displays", "Laptop", "Laptops", "Notebook", "Notebooks", "Tablet", "Tablets", "iMac",
                        "MacBook", "Smartphone", "Handy", "Touchscreen", "Rad", "Räder", "Rädern", "Laufrad", "Laufräder", "Laufrädern",
                        "Fahrrad", "Kinderfahrrad", "Kinderrad", "Mountainbike", "MTB", "Bike", "Reifen", "Felge", "Felgen", "Alufelgen",
                        "Rohr", "Rohre", "Rohren", "Gewinde", "Lautsprecher", "Subwoofer", "Rahmen", "Pizza", "Pizzen", "Pfanne"}},
        {"inch_said", {"Zoll"}},
        {"inch_before", {"Diagonale", "Bildschirmdiagonale", "Displaydiagonale"}},
        {"inch_before_link", {"von"}},
        {"pressure_compare", {"über", "unter", "oberhalb", "unterhalb", "oberhalb von", "unterhalb von", "mehr als", "weniger als",
                              "höher als", "niedriger als", "größer als", "kleiner als", "mindestens", "höchstens", "maximal",
                              "überschreitet", "überschreiten", "überschritten", "übersteigt", "übersteigen", "jenseits von"}},
        // Before a race time h:mm:ss: lasting, not a time of day ("in 2:09:12 Stunden").
        {"race_before", {"in", "mit", "nach", "Siegerzeit", "Siegerzeit:", "Zielzeit", "Zielzeit:", "Endzeit",
                         "Endzeit:", "Bestzeit", "Bestzeit:", "Laufzeit", "Laufzeit:", "Fahrzeit", "Fahrzeit:", "Gesamtzeit",
                         "Gesamtzeit:", "Dauer", "Dauer:", "dauerte", "dauert", "lief", "brauchte", "benötigte"}},
        {"race_after", {"Stunden", "Std.", "Std", "h"}},
        // A verb of being between a race's word and its time ("Die Siegerzeit betrug 2:08:12").
        {"race_links", {"betrug", "beträgt", "war", "ist", "lag bei", "liegt bei"}},
        // Prepositions of the dative before a race's or a lap's time ("mit 1:58:42", "in 1:29.708").
        {"race_dative", {"in", "mit", "nach"}},
        // Words of networks: four single digits after them are an address ("DNS-Server 8.8.4.4").
        {"network_before", {"Ping", "IP", "IPv4", "DNS", "DNS-Server", "Server", "Gateway", "Router", "Host", "Resolver", "Nameserver",
                            "Proxy", "Subnetz", "Subnetzmaske", "Netzmaske", "DHCP"}},
        // Nouns of a rating after a whole number over five or ten ("4/5 Sterne").
        {"rating_after", {"Sterne", "Sternen", "Stern", "Punkte", "Punkten"}},
        // The plural nouns of a window of two counts ("Lieferzeit 24/48
        // Stunden", "in 2/3 Werktagen"), hours apart and also written short.
        {"window_hours", {"Stunden"}},
        {"window_hours_short", {"Std.", "Std", "h"}},
        {"window_days", {"Tage", "Tagen", "Werktage", "Werktagen", "Arbeitstage", "Arbeitstagen", "Wochen", "Monate", "Monaten"}},
        // Minutes and seconds m:ss before a word of minutes ("in 31:45
        // Minuten"), or after a word of a record or a race's time ("Bestzeit
        // 14:52"): no time of day.
        {"race_minutes", {"Minuten", "Min.", "Min", "min"}},
        // Words of a rating before a whole number over 5, 10 or 100 ("Bewertung
        // 9/10"): a rating, not a fraction.
        {"rating_before", {"Bewertung", "Bewertung:", "Wertung", "Wertung:", "bewertet mit", "Gesamtbewertung", "Gesamtbewertung:"}},
        // Not "Endzeit" (mostly the end of an event: "Endzeit 16:45") nor
        // "Zeit von" after an article of a period ("in der Zeit von 7:00
        // bis 20:00 Uhr"): only a time run, "eine Zeit von 14:52".
        {"record_before", {"Siegerzeit", "Siegerzeit:", "Zielzeit", "Zielzeit:", "Bestzeit", "Bestzeit:",
                           "Rekord", "Rekord:", "Rekord von", "Rekordzeit", "Rekordzeit:", "Weltrekord", "Weltrekord:", "Weltrekord von", "Streckenrekord", "Streckenrekord:",
                           "Streckenrekord von", "Bestzeit von", "eine Zeit von", "einer Zeit von", "Bestzeit liegt bei", "Rekord liegt bei", "Weltrekord liegt bei",
                           "Bestzeit steht bei", "Stoppuhr", "Stoppuhr:", "Stoppuhr zeigt", "Stoppuhr zeigte", "Stoppuhr stand bei",
                           "Stoppuhr blieb bei"}},
        // A time of one's own after "Zeit von" unless a period or the hour
        // follows ("Die Zeit von 12:45 reichte nicht", "von 45:12 auf 44:30",
        // but "in der Zeit von 7:00 bis 20:00 Uhr").
        {"time_from_before", {"Zeit von"}},
        {"time_from_to", {"auf"}},
        {"time_from_not", {"bis", "Uhr", "h", "und", "oder", "an", "ab", "morgens", "früh", "vormittags", "mittags", "nachmittags", "abends", "nachts"}},
        // Rooms whose number has a floor before a dot ("Raum 2.07"): read
        // as written, no decimal.
        // A numbered part of a text or a law before its number: read as
        // written ("Artikel 3.1", "Abschnitt 4.2.1"), no decimal.
        {"section_before", {"Abschnitt", "Kapitel", "Artikel", "Absatz", "Paragraph", "Paragraf", "Ziffer", "Unterabschnitt",
                            "Anhang", "Anlage", "Tabelle", "Abbildung", "Aufgabe", "Teil", "Gliederungspunkt", "Punkt", "Unterpunkt",
                            "Textziffer", "Randnummer", "Klausel", "Regel", "Abschn.", "Kap.", "Art.", "Abs.", "Ziff.", "Pkt.",
                            "Anh.", "Anl.", "Tab.", "Abb.", "Tz.", "Rn.", "Rz."}},
        {"room_before", {"Raum", "Zimmer", "Hörsaal", "Saal", "Seminarraum", "Besprechungsraum", "Konferenzraum", "Büro", "Labor"}},
        // Codes after their word: more words naming one ("Rechnungsnummer
        // 2024-0815"), the small words that may stand between ("Ihre PIN lautet
        // 4821"), and words after a number that make it a count, not a code
        // ("Die PIN ist 365 Tage gültig").
        {"code_before", {"Rechnungsnummer", "Rechnungsnr.", "Aktenzeichen", "Auftragsnummer", "Vorgangsnummer", "Referenznummer",
                         "Buchungsnummer", "Bestellnr.", "Kundennr.", "Vertragsnummer", "Postleitzahl", "PLZ", "Kundennummer",
                         "Ausweisnummer", "Personalausweisnummer", "Passnummer", "Steuernummer", "Steuer-ID", "Versichertennummer",
                         "Karte endend auf", "Karte endet auf", "Kreditkarte endet auf", "Kartennummer", "Karte mit Endziffern", "Endziffern", "Artikelnummer", "Art.-Nr.", "Produktnummer", "EAN", "EAN-Code",
                         "Notruf", "Notrufnummer"}},
        {"code_links", {"ist", "lautet", "lautete", "war", "ist jetzt", "lautet jetzt", "ist nun", "lautet nun", "angeben", "eingeben", "eintragen", "angegeben", "eingegeben", "eingetragen", "nennen", "mitteilen",
                        "endet auf",
                        // The particle of such a verb split off ("Geben Sie Ihre Postleitzahl ein: 80331").
                        "ein", "an", "mit"}},
        // A verb of calling and its split particle; the number between is
        // dialled ("Rufen Sie 110 an").
        {"calling_verbs", {"Rufen Sie", "rufen Sie", "Ruf", "ruf", "Rufe", "rufe", "Ruft", "ruft", "Rufen wir", "rufen wir"}},
        {"calling_adverbs", {"bitte", "doch", "einfach", "sofort", "gleich", "umgehend", "direkt", "jederzeit", "kostenlos", "dann", "nun", "jetzt"}},
        {"calling_particles", {"an"}},
        {"code_count_after", {"Tage", "Tagen", "Stunden", "Minuten", "Sekunden", "Wochen", "Monate", "Monaten", "Jahre", "Jahren", "Mal",
                              "Versuche", "Versuchen", "Kunden", "Nutzer", "Nutzern", "Stellen", "Zeichen", "Ziffern", "Prozent", "Konten",
                              "Fälle", "Fällen"}},
    };
}

// One table a language; each kind a short list of words.
const std::map<std::string, Kinds>& tables() {
    static const std::map<std::string, Kinds> t{
        {"de", germanCues()},
        {"en",
         {
             // A decimal with a scale letter after a numbered thing's word is
             // its label ("section 4.2B"); before a screen's word a
             // resolution ("a 2.5K monitor"), before or after a run's word a
             // distance ("a 3.5k run", "ran 3.5k"), before a chemical a
             // strength ("0.5M HCl", said "molar"): not thousands or
             // millions.
             {"scale_label_before", {"section", "chapter", "article", "clause", "paragraph", "rule", "step", "table", "figure",
                                     "fig.", "item", "part", "appendix", "annex", "version", "exercise", "question", "problem",
                                     "room", "gate", "platform", "unit", "level", "page"}},
             {"resolution_after", {"monitor", "monitors", "display", "displays", "screen", "screens", "resolution", "TV", "TVs",
                                   "video", "videos", "panel", "panels", "gaming", "OLED", "IPS", "laptop", "laptops"}},
             // Of those, the screens of films and broadcasts, whose shapes are few.
             {"screen_video_after", {"TV", "TVs", "video", "videos", "camera", "cameras", "footage", "television", "televisions"}},
             {"distance_after", {"run", "runs", "race", "races", "walk", "walks", "jog", "swim", "loop", "course", "trail",
                                 "route", "hike", "ride", "fun run", "time", "PB", "PR", "split", "splits"}},
             {"distance_before", {"ran", "walked", "jogged", "swam", "hiked", "raced"}},
             {"molar_after", {"HCl", "NaCl", "NaOH", "KOH", "KCl", "H2SO4", "HNO3", "NH3", "NH4Cl", "CaCl2", "MgCl2", "MgSO4",
                              "NaHCO3", "Na2CO3", "Tris", "EDTA", "HEPES", "acetic", "sulfuric", "sulphuric", "hydrochloric", "nitric"}},
             // Words that also name things counted in millions ("1.5M glucose
             // meters", "2.5M solution bottles"): a strength only where the
             // chemical's name goes on, a link follows or the clause ends
             // ("0.5M glucose in water", "1M sodium chloride").
             {"molar_after_named", {"sucrose", "glucose", "urea", "sodium", "potassium", "calcium", "magnesium", "solution", "buffer"}},
             {"molar_named_then", {"solution", "solutions", "buffer", "chloride", "hydroxide", "acetate", "phosphate", "sulfate", "sulphate",
                                   "carbonate", "bicarbonate", "citrate", "nitrate", "acid", "stock", "in", "and", "or", "was", "were", "is",
                                   "for", "with", "at", "to", "containing", "added"}},
             // A solution's strength before what it is of ("a 0.5M solution of
             // glucose"); "2.5M solution bottles" stay millions.
             {"molar_of_named", {"solution", "solutions", "buffer", "buffers"}},
             // In small letters too, but for the verbs "may" and "mar".
             {"month", {"January", "Jan.", "Jan", "February", "Feb.", "Feb", "March", "Mar.", "Mar", "April", "Apr.", "Apr", "May",
                        "June", "Jun.", "Jun", "July", "Jul.", "Jul", "August", "Aug.", "Aug", "September", "Sept.", "Sept", "Sep.",
                        "Sep", "October", "Oct.", "Oct", "November", "Nov.", "Nov", "December", "Dec.", "Dec", "january", "jan.",
                        "jan", "february", "feb.", "feb", "march", "mar.", "april", "apr.", "apr", "june", "jun.", "jun", "july",
                        "jul.", "jul", "august", "aug.", "aug", "september", "sept.", "sept", "sep.", "sep", "october", "oct.", "oct",
                        "november", "nov.", "nov", "december", "dec.", "dec"}},
             {"fraction_after", {"of", "less", "more", "fewer"}},
             // Before a month and day written with a slash: words of dates,
             // not of a part ("due 12/26", "Sat 3/15"); also capitalised.
             {"date_before", {"on", "due", "expires", "expiring", "exp.", "until", "till", "thru", "through", "since",
                              "starting", "effective", "ends", "ending", "begins", "opens", "closes", "deadline", "dated", "deadline is",
                              "due date", "due date is", "closing date", "closing date is", "expiry", "expiry date", "expiration",
                              "expiration date", "start date", "end date", "date of birth", "DOB", "best before", "use by", "mon", "tue", "tues", "wed", "thu", "thurs", "fri", "sat", "sun",
                              "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mon.", "tue.",
                              "wed.", "thu.", "fri.", "sat.", "sun."}},
             // Words of a sum around two numbers joined by a dash: a minus there.
             // A thing numbered in a series: a spaced dash after its number
             // sets off what follows ("Episode 5 – 48 min"), it joins no range.
             {"numbered_label_before", {"Episode", "episode", "Season", "Chapter", "Part", "Track", "Volume", "Issue", "Lesson",
                                        "Round", "Stage", "Level"}},
             {"arithmetic_before", {"Calculate", "calculate", "Compute", "compute", "Solve", "solve", "Subtract", "subtract"}},
             {"arithmetic_after", {"equals", "is equal to"}},
             // After two glued small numbers these words tell a product, not
             // a size ("3x4 is 12", "2x3 plus 1").
             {"product_after", {"is", "are", "was", "equals", "makes", "gives", "plus", "minus", "times", "divided", "over", "to"}},
             {"range_before", {"about", "About", "around", "Around", "approximately", "Approximately", "approx.", "roughly",
                               "Roughly", "some", "nearly", "almost", "between", "Between", "expect", "expected", "estimated"}},
             {"range_after", {"guests", "people", "visitors", "participants", "attendees", "persons", "spectators", "fans",
                              "members", "students", "children", "kids", "adults", "volunteers", "employees", "workers", "staff",
                              "residents", "delegates", "runners", "copies", "seats", "rooms", "beds", "tickets", "pages",
                              "words", "units", "items", "pieces", "households", "families", "homes", "signatures", "entries", "dollars",
                              "euros", "pounds", "rupees", "meters", "metres", "feet", "kilometers", "kilometres", "miles", "kilograms",
                              "kilos", "lbs", "tons", "tonnes", "liters", "litres", "gallons", "acres", "hectares", "calories",
                              "kcal"}},
             // Nouns of time or way after a pair with spaced hyphen: a range
             // ("10 - 100 hours", "3 - 5 days").
             {"range_spaced_after", {"hours", "minutes", "seconds", "days", "nights", "weeks", "months", "years", "miles",
                                     "kilometers", "kilometres", "times"}},
             {"score_before", {"won", "win", "wins", "beat", "beats", "defeated", "lost", "lose", "loses", "drew", "tied", "ended",
                               "finished", "score", "scored", "led", "leads", "trailed", "voted", "vote", "final", "Final"}},
             // Before a pair with a slash: odds, "five to one" ("The odds were 5/1").
             {"odds_before", {"odds", "odds of", "odds are", "odds were", "odds at", "odds now", "backed at"}},
             {"score_after", {"win", "victory", "defeat", "loss", "lead", "draw", "tie", "vote", "votes", "majority", "decision"}},
             // Books of scripture and their abbreviations: a chapter and verse
             // after one ("John 3:16, 3:17").
             // Books that come in numbered ones, and how their number is said ("1 Corinthians").
             {"verse_numbered_books", {"Samuel", "Sam.", "Kings", "Kgs", "Chronicles", "Chron.", "Corinthians", "Cor.", "Cor",
                                       "Thessalonians", "Thess.", "Timothy", "Tim.", "Peter", "Pet.", "John", "Jn"}},
             {"verse_numbered_books_ordinals", {"First", "Second", "Third"}},
             {"verse_books", {"Genesis", "Gen.", "Gen", "Exodus", "Exod.", "Ex.", "Leviticus", "Lev.", "Numbers", "Num.", "Deuteronomy",
                              "Deut.", "Joshua", "Josh.", "Judges", "Judg.", "Ruth", "Samuel", "Sam.", "Kings", "Kgs", "Chronicles",
                              "Chron.", "Ezra", "Nehemiah", "Neh.", "Esther", "Esth.", "Job", "Psalm", "Psalms", "Ps.", "Ps", "Psa.",
                              "Proverbs", "Prov.", "Ecclesiastes", "Eccl.", "Eccles.", "Songs", "Solomon", "Isaiah", "Isa.",
                              "Jeremiah", "Jer.", "Lamentations", "Lam.", "Ezekiel", "Ezek.", "Daniel", "Dan.", "Hosea", "Hos.",
                              "Joel", "Amos", "Obadiah", "Obad.", "Jonah", "Micah", "Mic.", "Nahum", "Nah.", "Habakkuk", "Hab.",
                              "Zephaniah", "Zeph.", "Haggai", "Hag.", "Zechariah", "Zech.", "Malachi", "Mal.", "Matthew", "Matt.",
                              "Mt", "Mark", "Mk", "Luke", "Lk", "John", "Jn", "Acts", "Romans", "Rom.", "Corinthians", "Cor.",
                              "Galatians", "Gal.", "Ephesians", "Eph.", "Philippians", "Phil.", "Colossians", "Col.",
                              "Thessalonians", "Thess.", "Timothy", "Tim.", "Titus", "Philemon", "Hebrews", "Heb.", "James", "Jas.",
                              "Peter", "Pet.", "Jude", "Revelation", "Rev."}},
             {"code_words", {"ISBN", "ISBN:", "ISSN", "ISSN:", "ISBN-13", "ISBN-10", "ISBN-13:", "ISBN-10:"}},
             // Words of networks: four single digits after them, a small
             // word between or not, are an address ("Ping 8.8.8.8", "the
             // DNS to 1.1.1.1"), not a section's numbers.
             {"network_before", {"ping", "IP", "IPv4", "DNS", "server", "servers", "gateway", "router", "host", "resolver",
                                 "nameserver", "proxy", "subnet", "netmask", "DHCP"}},
             {"phone_before", {"Tel.", "Tel", "Phone", "phone", "Call", "call", "Mobile", "mobile", "Cell", "cell", "Fax", "fax",
                               "WhatsApp", "Whatsapp", "Hotline", "hotline", "Text", "text", "Dial", "dial"}},
             // Words naming a code read digit by digit; up to two small words
             // may stand between ("Your PIN is 4821", "ZIP code 90210").
             {"pin_before", {"PIN", "PIN code", "passcode", "Passcode", "OTP", "verification code", "Verification code",
                             "security code", "Security code", "ZIP", "ZIP code", "Zip code", "zip code",
                             "order number", "Order number", "tracking number", "Tracking number"}},
             // Numbered things before a pair make it a range of their numbers
             // ("Pages 100-1000"), not a telephone number.
             {"range_labels", {"Pages", "pages", "Page", "page", "pp.", "Pp.", "Lines", "lines", "Rows", "rows", "Slides", "slides",
                               "Chapters", "chapters", "Rooms", "rooms", "Seats", "seats"}},
             // After these the two ends of a range are joined by "and".
             {"range_between", {"between"}},
             // After a slash pair, words of a part of a whole that keep it a
             // fraction after a word of dates ("until 3/4 full").
             {"whole_after", {"full", "empty", "done", "cooked", "cup", "cups", "teaspoon", "teaspoons", "tsp", "tablespoon",
                              "tablespoons", "tbsp", "inch", "inches", "mile", "miles", "pound", "pounds", "lb", "oz", "ounce",
                              "of the", "of all", "of our", "of its", "of their", "of them", "of us"}},
             // Words of blood pressure before a pair with a slash, and its
             // unit after one: two values, not a fraction.
             // A word of comparison right before a pair in millimetres of
             // mercury: a reading's limit ("keep it below 140/90").
             {"pressure_compare", {"below", "above", "under", "over", "less than", "more than", "higher than", "lower than",
                                   "greater than", "at least", "at most", "exceed", "exceeds", "exceeding", "exceeded", "beyond", "in excess of",
                                   "no higher than", "no lower than", "surpass", "surpasses", "tops"}},
             {"pressure_before", {"blood pressure", "Blood pressure", "BP", "B.P.", "BP:", "Blood pressure:", "blood pressure:",
                                  "blood pressure of", "blood pressure was", "blood pressure is", "BP of", "BP was", "BP is"}},
             {"pressure_after", {"mmHg", "mm Hg"}},
             // Works and sessions whose length may follow in brackets, in minutes
             // alone ("the film (52m)").
             {"duration_before", {"runtime", "duration", "episode", "ep.", "film", "movie", "video", "documentary", "podcast", "show", "lecture",
                                  "talk", "session", "class", "workout", "song", "track", "album", "clip", "trailer", "webinar", "meeting"}},
             // What a plus after a count says ("3+ years", "13+").
             {"count_plus", {"plus"}},
             // How often, after a count and its times sign ("3x a day", "2×
             // daily"): once, twice, three times. The price sign "@".
             {"times_often", {"a day", "daily", "per day", "/day", "a week", "weekly", "per week", "/week", "a month", "monthly",
                              "per month", "/month", "a year", "yearly", "per year", "/year", "an hour", "hourly", "per hour",
                              "/hour", "a night", "nightly", "per night", "/night"}},
             {"price_at", {"at"}},
             // Things sized in inches: before one, a number's inch mark is read ("a 26\" wheel").
             {"inch_after", {"TV", "TVs", "television", "monitor", "monitors", "screen", "screens", "display", "displays", "laptop",
                             "laptops", "tablet", "iMac", "MacBook", "wheel", "wheels", "rim", "rims", "tire", "tires", "tyre", "tyres",
                             "pizza", "pizzas", "pipe", "pipes", "speaker", "speakers", "subwoofer", "woofer", "frame", "skillet", "pan"}},
             // A mixing ratio with a colon, said as a score is ("a ratio of 1:3").
             {"ratio_before", {"ratio", "ratio:", "mixed", "mix", "dilute", "diluted"}},
             // A height in feet and inches ("5'6\""): the words for one and for more.
             {"feet_and_inches", {"foot", "feet", "inch", "inches"}},
             // Before a race time h:mm:ss: lasting, not a time of day ("finished in 2:08:45").
             {"race_before", {"in", "In", "time of", "Winning time", "Winning time:", "winning time",
                              "finishing time", "Finishing time:", "finish time", "Finish time:", "record", "record of", "clocked",
                              "ran", "ran a", "finished", "finished in", "completed in", "won in", "personal best", "personal best of", "PB", "PB of",
                              "best time", "best time is", "record time", "record is"}},
             // A stopwatch's reading is a time run, minutes and seconds too
             // ("The stopwatch reads 9:58"), where a clock's is the hour.
             {"record_before", {"stopwatch reads", "stopwatch read", "stopwatch shows", "stopwatch showed", "stopwatch stopped at",
                                "stopwatch:", "Stopwatch:"}},
             {"race_after", {"hours", "hrs", "hr", "h"}},
             // A verb of being between a race's word and its time ("Her winning time was 2:18:45").
             {"race_links", {"was", "is", "stood at", "stands at"}},
             {"race_minutes", {"minutes", "mins", "min"}},
             {"rating_after", {"stars", "star"}},
             // Words of a rating before a whole number over 5, 10 or 100
             // ("Rated 9/10"): a rating, not a fraction.
             {"rating_before", {"rated", "rating", "rating:", "rating of", "score:", "scored", "gave it", "give it", "gives it",
                                "review score"}},
             // Codes after their word: more words naming one ("Invoice number
             // 2024-0815"), the small words that may stand between ("Your PIN is
             // 4821"), and words after a number that make it a count, not a code
             // ("The PIN is 365 days old").
             {"code_before", {"invoice number", "Invoice number", "reference number", "Reference number",
                              "case number", "Case number", "customer number", "Customer number", "booking reference", "Booking reference",
                              "confirmation number", "Confirmation number", "PIN number", "postcode", "Postcode", "postal code",
                              "Postal code", "ZIP", "ZIP code", "Zip code", "zip code", "passport number", "Passport number", "ID number",
                              "card ending", "card ending in", "Card ending", "Card ending in", "Visa ending", "Visa ending in", "Mastercard ending",
                              "Mastercard ending in", "account ending", "account ending in", "product code", "Product code", "coupon code",
                              "Coupon code", "promo code", "Promo code", "code", "Code", "discount code", "Discount code", "voucher code",
                              "Voucher code",
                              "helpline", "Helpline", "helpline number", "Helpline number",
                              "dial", "Dial", "emergency number", "Emergency number"}},
             // Words that name other things too: a code only in its shape of groups
             // ("reference 12-3456", but "the reference 2019 guidelines").
             {"code_groups_before", {"reference", "Reference", "Ref.", "ref.", "Ref", "REF"}},
             {"code_links", {"is", "was", "is now"}},
             {"code_count_after", {"days", "hours", "minutes", "seconds", "weeks", "months", "years", "times", "attempts", "tries", "users",
                                   "customers", "accounts", "characters", "digits", "percent", "cases", "orders"}},
         }},
        {"es",
         {
             // A decimal with a scale letter after a numbered thing's word is
             // its label ("sección 4.2B"); before a screen's or a run's word, a
             // resolution or a distance ("monitor 2.5K" aside, "2,5K
             // pantalla"): the letter stays.
             {"scale_label_before", {"sección", "capítulo", "artículo", "apartado", "párrafo", "punto", "paso", "tabla", "figura",
                                     "anexo", "versión", "ejercicio", "pregunta", "sala", "aula", "parte"}},
             {"resolution_after", {"monitor", "monitores", "pantalla", "pantallas", "resolución", "televisor", "vídeo", "video"}},
             {"distance_after", {"carrera", "carreras", "caminata", "trote"}},
             {"month", {"enero", "ene.", "febrero", "feb.", "marzo", "mar.", "abril", "abr.", "mayo", "junio", "jun.", "julio", "jul.",
                        "agosto", "ago.", "septiembre", "sept.", "sep.", "octubre", "oct.", "noviembre", "nov.", "diciembre", "dic."}},
             // A word that may stand between a day and its month ("16/17 de junio").
             {"month_link", {"de"}},
             // "de" and an article, or a comparative of amount ("junio 2/3 de los votos").
             {"fraction_after", {"de los", "de las", "de la", "del", "de el", "de un", "de una", "de lo", "de sus", "de mis",
                                 "de nuestros", "de nuestras", "de estos", "de estas", "de todos", "de todas", "menos", "más"}},
             {"numbered_label_before", {"Episodio", "episodio", "Temporada", "temporada", "Capítulo", "capítulo", "Parte", "parte",
                                        "Pista", "pista", "Lección", "lección"}},
             {"arithmetic_before", {"Calcula", "calcula", "Calcule", "calcule", "Resuelve", "resuelve", "Resta", "resta"}},
             {"arithmetic_after", {"es igual a", "igual a"}},
             {"range_before", {"unos", "unas", "Unos", "Unas", "aproximadamente", "entre", "Entre", "casi", "cerca de",
                               "alrededor de", "más de", "hasta"}},
             {"range_after", {"invitados", "invitadas", "personas", "asistentes", "participantes", "visitantes", "espectadores",
                              "aficionados", "socios", "alumnos", "niños", "voluntarios", "empleados", "trabajadores", "habitantes",
                              "ejemplares", "plazas", "asientos", "habitaciones", "camas", "entradas", "páginas", "votos",
                              "euros", "dólares", "pesos"}},
             {"score_before", {"partido", "terminó", "acabó", "ganó", "ganaron", "perdió", "perdieron", "venció", "empató",
                               "marcador", "resultado", "final"}},
             {"score_after", {"victoria", "derrota", "empate", "votos"}},
             // Books of scripture and their abbreviations ("Juan 3:16, 3:17").
             // Books that come in numbered ones, and how their number is said:
             // letters ("1 Corintios"), then books ("1 Reyes").
             {"verse_numbered_books", {"Corintios", "Cor.", "Tesalonicenses", "Tes.", "Timoteo", "Tim.", "Pedro", "Pe.", "Juan", "Jn"}},
             {"verse_numbered_books_ordinals", {"Primera de", "Segunda de", "Tercera de"}},
             {"verse_numbered_books_other", {"Samuel", "Sam.", "Reyes", "Crónicas", "Cró."}},
             {"verse_numbered_books_other_ordinals", {"Primero de", "Segundo de"}},
             {"verse_books", {"Génesis", "Gén.", "Gn", "Éxodo", "Éx.", "Ex", "Levítico", "Lv", "Números", "Nm", "Deuteronomio", "Dt",
                              "Josué", "Jos.", "Jueces", "Jue.", "Rut", "Samuel", "Sam.", "Reyes", "Crónicas", "Cró.", "Esdras",
                              "Nehemías", "Neh.", "Ester", "Job", "Salmo", "Salmos", "Sal.", "Sal", "Proverbios", "Prov.", "Pr",
                              "Eclesiastés", "Ecl.", "Cantares", "Isaías", "Is.", "Jeremías", "Jer.", "Lamentaciones", "Lam.",
                              "Ezequiel", "Ez.", "Daniel", "Dn", "Oseas", "Os.", "Joel", "Amós", "Abdías", "Jonás", "Miqueas",
                              "Nahúm", "Habacuc", "Sofonías", "Hageo", "Zacarías", "Malaquías", "Mateo", "Mt", "Marcos", "Mc",
                              "Lucas", "Lc", "Juan", "Jn", "Hechos", "Hch", "Romanos", "Rom.", "Ro", "Corintios", "Cor.", "Gálatas",
                              "Gál.", "Efesios", "Ef.", "Filipenses", "Fil.", "Colosenses", "Col.", "Tesalonicenses", "Tes.",
                              "Timoteo", "Tim.", "Tito", "Filemón", "Hebreos", "Heb.", "Stgo.", "Pedro", "Pe.", "Judas",
                              "Apocalipsis", "Ap.", "Apoc."}},
             {"code_words", {"ISBN", "ISBN:", "ISSN", "ISSN:"}},
             {"phone_before", {"Tel.", "Tel", "Teléfono", "teléfono", "Móvil", "móvil", "Celular", "celular", "WhatsApp",
                               "Whatsapp", "whatsapp", "Fax", "Llama al", "llama al", "Llámanos al", "Marca el", "marca el"}},
             {"pin_before", {"PIN", "código PIN", "Código PIN", "clave", "contraseña", "código de verificación",
                             "Código de verificación", "número de pedido", "Número de pedido", "número de seguimiento",
                             "código de cupón", "Código de cupón", "código promocional", "Código promocional", "código de descuento",
                             "Código de descuento"}},
             // Before a day and month with a slash, words that make the pair
             // a date ("el 5/5", "sábado 12/10"); a part of a whole after it
             // keeps it a fraction ("el 3/4 de los votos").
             // After such a pair, besides those, words of a part: "de" and
             // what is left ("al 3/4 de su capacidad", "el 2/3 restante").
             {"part_after", {"de", "del", "restante", "restantes"}},
             // The endings of a past participle, which after "ha" make it the
             // verb ("2020 ha crecido", "5 ha sido", "ha puesto", "ha dicho"),
             // where a measure of land takes "de" or an adjective that agrees.
             {"participle_endings", {"ado", "ido", "ído", "cho", "rto", "sto", "lto", "ito", "oto", "eso"}},
             // Before that word, a deadline's ("hasta el 1/8", "a partir del
             // 1/4"); after it, the day's noun ("el día 1/2").
             {"short_date_deadline", {"hasta", "desde", "partir", "antes", "después", "vence", "vencen", "caduca", "caducan", "empieza",
                                      "empiezan", "comienza", "comienzan", "termina", "terminan"}},
             {"short_date_day", {"día"}},
             {"short_date_before", {"el", "El", "del", "Del", "al", "Al", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado",
                                    "domingo", "Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"}},
             // A cardinal before a feminine noun takes the feminine form
             // ("cuatrocientas personas"). The nouns and their gender come
             // from the Spanish dictionary (nouns.cpp); these lists mend it:
             // words of these endings are feminine nouns, and the words
             // below are not feminine or are, whatever the dictionary says.
             {"feminine_suffixes", {"ción", "ciones", "sión", "siones", "dad", "dades", "tud", "tudes", "umbre", "umbres"}},
             {"not_feminine", {"días", "problemas", "temas", "sistemas", "programas", "idiomas", "mapas", "planetas", "poemas",
                               "dramas", "climas", "esquemas", "síntomas", "tranvías", "pijamas", "atlas", "las", "unas", "algunas",
                               "muchas", "todas", "otras", "estas", "esas", "aquellas", "pocas", "tantas", "cuantas", "nuestras",
                               "vuestras", "ambas", "varias", "demasiadas", "apenas", "mas", "atletas", "artistas", "periodistas",
                               "turistas", "deportistas", "futbolistas", "ciclistas", "taxistas", "dentistas", "astronautas",
                               "guías", "policías", "colegas", "papas", "cometas", "profetas", "poetas", "mientras", "tras", "gorilas", "piratas", "koalas", "pumas", "camaradas", "nómadas",
                               "pediatras", "patriarcas", "califas", "idiotas", "homicidas", "indígenas", "vodkas", "parias",
                               "tequilas"}},
             // Endings of verbs and of masculine nouns ("-mas" of "problemas",
             // "-istas" of either gender), among words the dictionary lacks.
             {"not_feminine_endings", {"abas", "ías", "aras", "ieras", "mas", "istas", "cidas"}},
             {"feminine_nouns", {"mujeres", "veces", "noches", "calles", "clases", "flores", "madres", "leyes", "redes", "llaves",
                                 "imágenes", "fuentes", "torres", "naves", "sedes", "carnes", "nubes", "pieles", "cárceles",
                                 "series", "especies", "superficies", "paredes", "sartenes", "órdenes", "partes", "muertes",
                                 "suertes", "gentes", "tardes", "frases", "bases", "crisis", "tesis", "dosis", "hectáreas", "vez", "noche",
                                 "mujer", "clase", "calle", "flor", "madre", "ley", "red", "llave", "imagen", "fuente", "torre",
                                 "nube", "piel", "serie", "especie", "superficie", "pared", "sartén", "parte", "muerte", "suerte",
                                 "tarde", "frase", "base", "sede", "nave", "carne", "gente"}},
             // Numbered things before a pair make it a range of their numbers
             // ("páginas 100-1000"), not a telephone number.
             {"range_labels", {"páginas", "Páginas", "página", "Página", "págs.", "pág.", "líneas", "filas", "habitaciones",
                               "capítulos"}},
             // Before two days beside a month, a word that asks "al" between
             // them ("del 8-12 de julio").
             {"span_from_to", {"del", "Del"}},
             {"range_between", {"entre", "Entre"}},
             // Agreement by the noun's gender: feminine nouns the
             // dictionary lacks or gives otherwise (with their plurals).
             {"feminine_unlisted", {"vivienda", "tonelada", "torre", "victoria", "venta", "vacuna", "deuda", "entrevista", "vista",
                                    "lista", "pista", "revista", "conquista", "autopista", "sucursal", "tableta", "yarda",
                                    "veintena", "centuria", "cuadra", "águila", "área", "serie", "tesis", "dosis", "crisis",
                                    "hectárea", "caloría", "jornada", "mascarilla", "pulgada", "cucharada", "cucharadita",
                                    "onza", "milla", "unidad", "butaca", "parcela", "plantilla", "trabajadora", "enfermera",
                                    "alumna", "niña", "chica", "señora", "doctora", "profesora", "diputada", "concejala",
                                    "ministra", "jugadora", "cría", "travesía", "pizzería", "descarga", "mejora", "alerta", "alza"}},
             // Before a singular feminine noun, a count in "uno" after its
             // article agrees too ("La 21 edición": la veintiuna).
             {"feminine_article", {"la", "esta"}},
             // The second person of verbs whose stem changes, which the
             // dictionary's infinitives in "-ar" don't give ("Si a los 21
             // juegas"): no noun of the feminine plural ending.
             {"verbs_as", {"juegas", "piensas", "cierras", "empiezas", "comienzas", "recuerdas", "encuentras", "sueñas",
                           "despiertas", "calientas", "almuerzas", "acuestas", "apruebas", "riegas", "niegas", "aciertas",
                           "atraviesas", "confiesas", "recomiendas", "consuelas", "tiemblas"}},
             // Before the noun a count may have one of these adjectives
             // ("quinientas nuevas viviendas"); the noun tells the gender.
             {"adjectives_before_noun", {"nuevas", "grandes", "pequeñas", "principales", "primeras", "últimas", "distintas",
                                         "diferentes", "diversas", "viejas", "antiguas", "buenas", "malas", "mejores", "peores",
                                         "largas", "cortas", "altas", "bajas", "jóvenes", "enormes", "auténticas",
                                         "verdaderas", "modernas", "públicas", "privadas", "futuras"}},
             // A number after these is a year: it never agrees ("En 1998
             // comienza", "Desde 1975 trabaja").
             {"year_before", {"en", "desde", "año", "del"}},
             // A number after these names one thing: it never agrees ("El
             // capítulo 1 empieza", "El vuelo 301 aterriza", "Fórmula 1").
             {"name_labels", {"capítulo", "vuelo", "página", "número", "línea", "fórmula", "versión", "habitación", "puerta",
                              "andén", "sala", "aula", "planta", "tomo", "volumen", "artículo", "apartado", "sección",
                              "episodio", "temporada", "fase", "etapa", "grupo", "categoría", "edición", "ruta", "calle",
                              "carril", "canal", "modelo", "nivel", "tema", "pista", "terminal", "puesto", "casilla",
                              "jornada", "ronda", "división", "liga", "serie", "parte", "escena", "lección", "unidad",
                              "Fórmula"}},
             // One of a feminine noun: words that are masculine or more
             // often no noun after a number ("1 cuesta 5 euros").
             {"not_feminine_one", {"día", "problema", "tema", "sistema", "programa", "idioma", "mapa", "planeta", "poema", "drama",
                                   "clima", "esquema", "síntoma", "tranvía", "pijama", "la", "una", "alguna", "ninguna", "mucha",
                                   "toda", "otra", "esta", "esa", "aquella", "poca", "tanta", "cuanta", "nuestra", "vuestra",
                                   "misma", "sola", "para", "nada", "cada", "hasta", "contra", "hacia", "ahora", "fuera", "era",
                                   "sea", "ya", "atleta", "artista", "periodista", "turista", "deportista", "futbolista",
                                   "ciclista", "dentista", "guía", "policía", "colega", "papa", "cometa", "poeta", "cuesta",
                                   "queda", "falta", "pasa", "llega", "gana", "entra", "tiene"}},
             // Before a masculine noun "uno" is "un": the dictionary's
             // masculine nouns, words of masculine endings, but the words
             // of those endings that are no noun.
             {"masculine_endings", {"o", "os", "es", "ón", "or", "ista", "istas"}},
             {"not_masculine_endings", {"iones"}},
             // Masculine nouns of other endings ("un día", "veintiún goles").
             {"masculine_nouns", {"día", "días", "mapa", "mapas", "problema", "problemas", "tema", "temas", "programa", "programas",
                                  "sistema", "sistemas", "idioma", "idiomas", "planeta", "planetas", "clima", "gol", "país",
                                  "hotel", "hospital", "tren", "autobús", "dólar", "mes", "papel", "árbol", "animal", "nivel",
                                  "lugar", "mar", "bar", "hogar", "vodka", "vodkas", "paria", "parias", "tequila", "tequilas"}},
             {"not_masculine", {"es", "no", "lo", "yo", "los", "les", "unos", "nos", "como", "pero", "todo", "todos", "otro", "otros",
                                "esto", "estos", "eso", "esos", "menos", "antes", "entonces", "luego", "algo", "solo", "sólo",
                                "cuando", "donde", "dentro", "tanto", "mucho", "muchos", "pocos", "varios", "ambos", "algunos",
                                "mismo", "ellos", "nosotros", "vosotros", "ustedes", "nuestros", "vuestros", "aquellos", "dos",
                                "tres", "seis", "cuatro", "cinco", "ocho", "tampoco", "también", "según", "pues", "son", "eran",
                                "fueron", "están", "tienen", "estaban", "estuvo"}},
             // Words of blood pressure before a pair with a slash, and its
             // unit after one: two values, not a fraction.
             {"pressure_before", {"presión arterial", "Presión arterial", "tensión arterial", "Tensión arterial", "presión",
                                  "Presión", "tensión", "Tensión", "presión arterial de", "tensión arterial de", "presión de",
                                  "tensión de", "presión arterial era de", "tensión arterial era de", "presión era de",
                                  "tensión era de", "presión arterial es de", "tensión arterial es de", "presión es de", "tensión es de", "PA", "TA"}},
             {"pressure_compare", {"por encima de", "por debajo de", "más de", "menos de", "superior a", "inferior a", "mayor de",
                                   "menor de", "mayor que", "menor que", "supera", "superan", "superar", "superando", "sobrepasa",
                                   "sobrepasar", "excede", "exceder", "al menos", "como máximo"}},
             {"pressure_after", {"mmHg", "mm Hg"}},
             // The plural nouns of a window of two counts ("envío en 24/48 horas",
             // "en 2/3 semanas"), hours apart.
             {"window_hours", {"horas"}},
             // Their short forms, glued to the count or apart ("24/48hs", "24/48 h").
             {"window_hours_short", {"hs", "h", "hrs"}},
             {"window_days", {"días", "semanas", "meses"}},
             // What a plus after a count says ("3+ años", "mayores de 18+").
             {"count_plus", {"o más"}},
             // How often, after a count and its times sign ("3x al día"):
             // una vez, tres veces. The price sign "@".
             {"times_often", {"al día", "diarias", "diarios", "por día", "/día", "a la semana", "semanales", "por semana", "/semana",
                              "al mes", "mensuales", "por mes", "/mes", "al año", "anuales", "por año", "/año", "a la hora",
                              "por hora", "/hora", "cada día", "cada semana", "por noche", "/noche"}},
             {"price_at", {"a"}},
             // Things sized in inches, named before their size: the inch mark
             // after it is read ("TV de 55\"", "rines 17\"").
             {"inch_before", {"TV", "tele", "televisor", "televisores", "televisión", "pantalla", "pantallas", "monitor", "monitores",
                              "laptop", "laptops", "portátil", "portátiles", "notebook", "tablet", "tableta", "celular", "móvil",
                              "smartphone", "iMac", "MacBook", "rin", "rines", "llanta", "llantas", "aro", "aros", "rueda", "ruedas",
                              "bocina", "bocinas", "altavoz", "subwoofer", "woofer"}},
             {"inch_said", {"pulgadas"}},
             {"inch_before_link", {"de"}},
             // A mixing ratio with a colon, said as a score is ("la mezcla es 1:3").
             {"ratio_before", {"proporción", "proporción de", "Proporción", "Proporción:", "relación", "relación de", "mezcla",
                               "mezcla es", "mezcla de", "Mezcla", "mezclar", "Mezclar", "diluir", "Diluir", "diluido", "diluida"}},
             // Of the words before a day and month, those that also say how full
             // a thing is ("al 3/4"), and so read a common fraction after a word
             // of filling or of a vessel ("Llenar el depósito al 3/4"); after a
             // date they end a span ("del 1/4 al 3/4").
             {"short_date_weak", {"al", "Al"}},
             {"fill_before", {"llenar", "llena", "llenas", "llene", "llenen", "llenan", "llenad", "lleno", "llenos", "llenó", "llenado",
                              "llenada", "rellenar", "rellena", "rellene", "relleno", "rellenado", "cargar", "carga", "cargue",
                              "cargado", "cargada", "ocupado", "ocupada", "ocupados", "ocupadas"}},
             // A filling verb's object between it and the pair: an article and
             // a noun ("Llenar el depósito al 3/4"); a vessel alone or through a
             // verb of being ("El depósito está al 3/4").
             {"fill_determiners", {"el", "la", "los", "las", "un", "una", "su", "sus", "mi", "mis", "tu", "tus", "este", "esta", "estos",
                                   "estas", "ese", "esa", "esos", "esas"}},
             {"fill_vessels", {"depósito", "tanque", "batería", "vaso", "botella", "jarra", "olla", "cazo", "recipiente", "taza", "molde",
                               "cubo", "garrafa"}},
             {"fill_being", {"está", "estaba", "estará", "estuvo", "queda", "quedó", "quedará", "sigue"}},
             // Before a race time h:mm:ss: lasting, not a time of day ("en 2:05:30 horas").
             {"race_before", {"en", "con", "tras", "tiempo de", "marca", "marca de", "marca:", "marca personal", "marca personal:", "crono",
                              "crono de", "registro de", "récord", "récord de"}},
             {"race_after", {"horas", "h"}},
             // A verb of being between a race's word and its time ("Su marca fue de 2:18:45").
             {"race_links", {"fue de", "es de", "fue", "es", "quedó en"}},
             // Words of networks: four single digits after them are an address ("servidor DNS 8.8.8.8").
             {"network_before", {"ping", "IP", "IPv4", "DNS", "servidor", "servidores", "puerta de enlace", "router", "enrutador", "host",
                                 "proxy", "subred", "DHCP"}},
             {"race_minutes", {"minutos", "min"}},
             // A part of the day after the time makes it the hour ("La
             // marca de 3:30 de la tarde").
             {"clock_day_parts", {"de la tarde", "de la mañana", "de la noche", "de la madrugada", "del mediodía"}},
             // Laws and decrees numbered within their year ("Ley 39/2015").
             {"law_before", {"Ley", "Ley Orgánica", "Real Decreto", "Real Decreto-ley", "Decreto", "Decreto-ley", "Orden", "Directiva",
                             "Reglamento", "Resolución", "Sentencia", "Circular", "Instrucción", "ley", "real decreto", "decreto"}},
             {"rating_after", {"estrellas", "estrella", "puntos"}},
             // Words of a rating before a whole number over 5, 10 or 100
             // ("Puntuación: 8/10"): a rating, not a fraction.
             {"rating_before", {"puntuación", "puntuación:", "puntuación de", "valoración", "valoración:", "valoración de",
                                "calificación", "calificación:", "calificación de", "nota:", "una nota de", "valorado con", "valorada con"}},
             // "marca" alone is also the verb of a clock ("El reloj marca
             // 10:30"): a record's only as a noun ("su marca 27:09").
             {"record_before", {"marca de", "marca:", "marca personal", "marca personal:", "la marca", "su marca", "una marca", "mi marca",
                                "nueva marca", "esa marca", "esta marca", "crono", "crono de", "crono:", "registro de", "récord de", "récord", "récord:", "plusmarca",
                                "mejor marca", "mejor marca de", "mejor tiempo", "mejor tiempo de",
                                // A stopwatch shows a time run, not the hour ("El cronómetro marca 9:58").
                                "cronómetro", "cronómetro:", "cronómetro marca", "cronómetro marcaba", "cronómetro marcó",
                                "cronómetro se detuvo en", "cronómetro se paró en"}},
             // Days and words of opening hours before spans of times with a
             // point ("de lunes a viernes 9.30-14.00", "Horario: 9.00-14.00").
             {"opening_before", {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "sábados", "domingo", "domingos",
                                 "diario", "diariamente", "horario", "horario:", "abierto", "abierta", "abre", "atención", "atención:"}},
             // Words after two times with a point that keep them hours ("9.30-14.00 y").
             {"dotted_span_then", {"y", "o", "e", "de", "abierto", "abierta", "ininterrumpido"}},
             {"section_before", {"artículo", "sección", "apartado", "capítulo", "párrafo", "cláusula", "epígrafe", "anexo",
                                 "tabla", "figura", "ejercicio", "subapartado", "norma", "regla", "disposición", "punto", "subpunto",
                                 "inciso", "numeral", "título", "base", "art.", "apdo.", "ap.", "cap.", "párr.", "secc.",
                                 "cl.", "tít.", "fig.", "epíg.", "disp."}},
             {"room_before", {"aula", "Aula", "sala", "Sala", "despacho", "Despacho", "habitación", "Habitación", "laboratorio",
                              "Laboratorio", "oficina", "Oficina"}},
             {"short_date_span", {"del", "Del"}},
             // Codes after their word: more words naming one ("número de
             // expediente 2024-0815"), the small words that may stand between ("Su PIN es
             // 4821"), and words after a number that make it a count, not a code
             // ("La clave es válida 180 días"), masculine and feminine.
             {"code_before", {"número de expediente", "Número de expediente", "número de factura", "Número de factura", "factura número",
                              "Factura número", "número de referencia", "Número de referencia", "número de cliente", "Número de cliente",
                              "número de reserva", "Número de reserva", "código postal", "Código postal", "C.P.", "CP", "DNI", "NIE", "NIF",
                              "tarjeta terminada en", "Tarjeta terminada en", "tarjeta que termina en", "Tarjeta que termina en",
                              "cuenta terminada en", "Cuenta terminada en", "Visa terminada en",
                              "código de producto", "Código de producto", "código del cupón", "código de descuento", "Código de descuento",
                              "número de pasaporte", "Número de pasaporte"}},
             // Words that name other things too: a code only in its shape of
             // groups ("expediente 2024-0815").
             {"code_groups_before", {"expediente", "Expediente", "Expte.", "expte.", "referencia", "Referencia", "Ref.", "ref.", "Ref", "REF"}},
             {"code_links", {"es", "es el", "era", "fue", "es ahora"}},
             {"code_count_after", {"días", "meses", "años", "minutos", "segundos", "intentos", "usuarios", "clientes", "caracteres", "dígitos",
                                   "euros", "por ciento"}},
             {"code_count_after_feminine", {"horas", "semanas", "veces", "personas", "cuentas", "cifras"}},
         }},
        {"fr",
         {
             // A decimal with a scale letter after a numbered thing's word is
             // its label ("section 4.2B"); before a screen's or a run's word, a
             // resolution or a distance ("écran 2,5K" aside, "2,5K écran"):
             // the letter stays.
             {"scale_label_before", {"section", "chapitre", "article", "alinéa", "paragraphe", "point", "étape", "tableau", "figure",
                                     "annexe", "version", "exercice", "question", "salle", "partie"}},
             {"resolution_after", {"écran", "écrans", "moniteur", "moniteurs", "résolution", "vidéo", "vidéos", "dalle"}},
             {"distance_after", {"course", "courses", "trail", "marche"}},
             {"month", {"janvier", "janv.", "février", "févr.", "fév.", "mars", "avril", "avr.", "mai", "juin", "juillet", "juil.",
                        "août", "septembre", "sept.", "octobre", "oct.", "novembre", "nov.", "décembre", "déc."}},
             {"fraction_after", {"des", "du", "de la", "de leurs", "de nos", "de vos", "de ses", "de ces", "moins", "plus"}},
             {"numbered_label_before", {"Épisode", "épisode", "Saison", "saison", "Chapitre", "chapitre", "Partie", "partie",
                                        "Piste", "piste", "Leçon", "leçon", "Tome", "tome"}},
             {"arithmetic_before", {"Calculez", "calculez", "Calcule", "calcule", "Calculer", "calculer", "Résous", "résous"}},
             {"arithmetic_after", {"égale", "est égal à"}},
             {"range_before", {"environ", "Environ", "entre", "Entre", "quelque", "près de", "presque", "jusqu'à"}},
             {"range_after", {"invités", "invitées", "personnes", "participants", "visiteurs", "spectateurs", "supporters",
                              "membres", "élèves", "étudiants", "enfants", "bénévoles", "salariés", "employés", "habitants",
                              "exemplaires", "places", "chambres", "lits", "billets", "pages", "voix", "euros", "dollars",
                              "francs"}},
             {"score_before", {"match", "fini", "terminé", "gagné", "perdu", "battu", "score", "remporté"}},
             {"score_after", {"victoire", "défaite", "voix"}},
             {"code_words", {"ISBN", "ISBN :", "ISBN:", "ISSN", "ISSN :", "ISSN:"}},
             {"phone_before", {"Tél.", "Tél", "Tel.", "Téléphone", "téléphone", "Portable", "portable", "Mobile", "mobile",
                               "WhatsApp", "Whatsapp", "Fax", "Appelez le", "appelez le", "Appelle le", "appelle le"}},
             {"pin_before", {"PIN", "code PIN", "Code PIN", "code confidentiel", "code de vérification", "Code de vérification",
                             "numéro de commande", "Numéro de commande", "numéro de suivi"}},
             {"part_after", {"de", "d'", "du", "des", "restant", "restants", "restante", "restantes"}},
             {"short_date_before", {"le", "Le", "du", "Du", "au", "Au", "jusqu'au", "Jusqu'au", "lundi", "mardi", "mercredi", "jeudi", "vendredi",
                                    "samedi", "dimanche", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"}},
             // Numbered things before a pair make it a range of their numbers
             // ("pages 100-1000"), not a telephone number.
             {"range_labels", {"pages", "Pages", "page", "Page", "lignes", "chapitres", "chambres", "places"}},
             // Before two days in a row beside a month, an article that makes
             // them both days ("les 3-4 juin": "les trois et quatre juin").
             {"span_both", {"les", "Les"}},
             // After these the two ends of a range are joined by "and".
             {"range_between", {"entre"}},
             // Words of blood pressure before a pair with a slash, and its
             // unit after one: two values, not a fraction ("tension de 14/9").
             // A word of comparison right before a pair: a reading's limit,
             // no date ("au-dessus de 14/9").
             {"pressure_compare", {"au-dessus de", "en dessous de", "en-dessous de", "au-delà de", "supérieure à", "supérieur à",
                                   "inférieure à", "inférieur à", "dépasse", "dépasser", "dépassent", "dépassant", "dépassé", "au-dessous de",
                                   "supérieures à", "supérieurs à", "inférieures à", "inférieurs à", "plus de", "moins de", "au moins",
                                   "au plus", "excède", "excéder", "sous"}},
             {"pressure_before", {"tension", "Tension", "tension artérielle", "Tension artérielle", "pression artérielle",
                                  "Pression artérielle", "tension de", "tension artérielle de", "pression artérielle de",
                                  "tension était de", "tension est de", "tension à", "TA"}},
             {"pressure_after", {"mmHg", "mm Hg", "cmHg"}},
             // The plural nouns of a window of two counts ("livraison en 24/48
             // heures", "sous 2/3 semaines"), hours apart.
             {"window_hours", {"heures"}},
             {"window_hours_short", {"h"}},
             {"window_days", {"jours", "semaines"}},
             // Nouns of a measure a part of which is said before them ("une
             // demi-tasse", "trois quarts de tasse"), by gender.
             {"part_nouns_feminine", {"tasse", "cuillère", "cuillerée", "heure", "journée", "livre", "bouteille", "boîte", "pincée", "gousse",
                                      "tranche", "baguette", "portion", "dose", "douzaine", "botte", "brique", "canette", "barquette", "part"}},
             {"part_nouns_masculine", {"litre", "verre", "kilo", "bol", "sachet", "pot", "paquet", "citron", "oignon", "poivron", "avocat",
                                       "cube", "bouquet", "zeste", "mètre", "pain"}},
             // How often, after a count and its times sign ("3x/jour", "2 x
             // par semaine"): une fois, trois fois. The price sign "@".
             {"times_often", {"par jour", "/jour", "par semaine", "/semaine", "par mois", "/mois", "par an", "/an",
                              "par heure", "/heure", "par nuit", "/nuit", "quotidiennes", "hebdomadaires", "mensuelles"}},
             {"price_at", {"à"}},
             // What a plus after a count says ("3+ ans", "12+").
             {"count_plus", {"plus"}},
             // Things sized in inches, before the size with its inch mark
             // ("écran 27\"", "TV de 55\""), and what the mark says.
             {"inch_before", {"écran", "écrans", "Écran", "TV", "télé", "Télé", "téléviseur", "téléviseurs", "Téléviseur", "moniteur",
                              "moniteurs", "Moniteur", "ordinateur portable", "PC portable", "portable", "tablette", "Tablette", "iMac",
                              "MacBook", "smartphone", "roue", "roues", "Roue", "Roues", "jante", "jantes", "Jantes", "pneu", "pneus",
                              "vélo", "vélos", "Vélo", "VTT", "tuyau", "tube", "enceinte", "enceintes", "subwoofer", "caisson"}},
             {"inch_said", {"pouces"}},
             {"inch_before_link", {"de"}},
             // Of the words before a day and month, those that also say how full
             // a thing is ("au 3/4"), and so read a common fraction after a word
             // of filling, of completion or of a vessel ("rempli au 3/4", "achevé
             // au 3/4"); after a date they end
             // a span ("du 1/4 au 3/4").
             {"short_date_weak", {"au", "Au"}},
             {"fill_before", {"remplir", "remplissez", "remplis", "remplit", "rempli", "remplie", "remplies", "plein", "pleine", "pleins",
                              "pleines", "charger", "chargez", "charge", "chargé", "chargée", "chargés", "chargées", "occupé",
                              "occupée", "occupés", "occupées", "achevé", "achevée", "achevés", "achevées", "terminé", "terminée",
                              "terminés", "terminées", "complété", "complétée", "complétés", "complétées", "réalisé", "réalisée",
                              "réalisés", "réalisées", "construit", "construite", "construits", "construites"}},
             // A filling verb's object between it and the pair: an article and
             // a noun ("Remplir le réservoir au 3/4"); a vessel alone or through
             // a verb of being ("Le réservoir est au 3/4").
             {"fill_determiners", {"le", "la", "les", "un", "une", "des", "du", "son", "sa", "ses", "mon", "ma", "mes", "ton", "ta",
                                   "tes", "votre", "vos", "notre", "nos", "leur", "leurs", "ce", "cet", "cette", "ces"}},
             {"fill_vessels", {"réservoir", "batterie", "cuve", "verre", "bouteille", "casserole", "récipient", "jauge", "moule", "moules",
                               "tasse", "bocal", "seau"}},
             {"fill_being", {"est", "était", "sera", "reste", "restait", "demeure"}},
             // Before a race time h:mm:ss: lasting, not a time of day ("en 2:05:30").
             {"race_before", {"en", "avec", "après", "temps de", "chrono", "chrono de", "record", "record de"}},
             {"race_after", {"heures", "h"}},
             // A verb of being between a race's word and its time ("Son chrono était de 2:18:45").
             {"race_links", {"était de", "est de", "fut de", "a été de"}},
             // Words of networks: four single digits after them are an address ("serveur DNS 1.1.1.1").
             {"network_before", {"ping", "IP", "IPv4", "DNS", "serveur", "serveurs", "passerelle", "routeur", "hôte", "l'hôte", "proxy",
                                 "sous-réseau", "DHCP"}},
             {"race_minutes", {"minutes", "min"}},
             {"clock_day_parts", {"du matin", "de l'après-midi", "du soir"}},
             {"rating_after", {"étoiles", "étoile", "points"}},
             // Words of a rating before a whole number over 5, 10 or 100
             // ("Noté 8/10"): a rating, not a fraction.
             {"rating_before", {"noté", "notée", "notés", "notées", "note :", "note de", "note globale :", "note globale", "note finale", "note finale :", "évaluation :", "Évaluation :",
                                "une note de"}},
             {"record_before", {"chrono", "chrono de", "chrono :", "record", "record de", "record :", "meilleur temps", "meilleur temps de",
                                "meilleur temps :", "temps final de", "chronomètre", "chronomètre :", "chronomètre affiche",
                                "chronomètre affichait", "chronomètre indique", "chronomètre indiquait", "chronomètre s'est arrêté à"}},
             // A time run that changed from one time to the next ("son temps
             // est passé de 45:12 à 44:30").
             {"time_from_before", {"son temps est passé de", "son chrono est passé de", "son record est passé de",
                                   "amélioré son temps de", "amélioré son chrono de", "amélioré son record de",
                                   "améliore son temps de", "améliore son chrono de", "améliore son record de"}},
             {"time_from_to", {"à"}},
             {"section_before", {"article", "section", "chapitre", "paragraphe", "alinéa", "clause", "annexe", "tableau",
                                 "figure", "exercice", "sous-section", "titre", "règle", "point", "sous-point", "partie", "rubrique",
                                 "art.", "chap.", "sect.", "par.", "paragr.", "al.", "fig.", "tab.", "ann."}},
             {"room_before", {"salle", "Salle", "bureau", "Bureau", "amphi", "Amphi", "chambre", "Chambre", "local", "Local"}},
             {"short_date_span", {"du", "Du"}},
             // Codes after their word: more words naming one ("numéro de dossier
             // 2024-0815"), the small words that may stand between ("Votre code PIN
             // est 4821"), and words after a number that make it a count, not a code
             // ("Le code PIN est valable 365 jours").
             {"code_before", {"numéro de dossier", "Numéro de dossier", "numéro de facture", "Numéro de facture", "numéro de référence",
                              "Numéro de référence", "numéro client", "Numéro client", "numéro de client", "Numéro de client",
                              "numéro de réservation", "Numéro de réservation", "numéro de passeport", "Numéro de passeport",
                              "carte se terminant par", "Carte se terminant par", "carte finissant par", "Carte finissant par",
                              "carte terminant par", "compte se terminant par", "Compte se terminant par",
                              "code produit", "Code produit", "code promo", "Code promo", "code de réduction"}},
             // Words that name other things too: a code only in its shape of
             // groups ("référence 12-3456").
             {"code_groups_before", {"référence", "Référence"}},
             {"code_links", {"est", "est le", "était", "est maintenant"}},
             {"code_count_after", {"jours", "heures", "minutes", "secondes", "semaines", "mois", "ans", "années", "fois", "tentatives", "utilisateurs",
                                   "clients", "caractères", "chiffres", "pour cent"}},
         }},
        {"hi",
         {
             // A time in hours, minutes and seconds after a word of a race's
             // time or before "in" ("2:05:30 में"): lasting, no time of day.
             {"race_before", {"समय", "टाइम", "रिकॉर्ड", "रिकॉर्ड समय", "फिनिश टाइम"}},
             // Words of networks: four single digits after them are an address ("डीएनएस सर्वर 8.8.8.8").
             {"network_before", {"पिंग", "ping", "IP", "आईपी", "DNS", "डीएनएस", "सर्वर", "गेटवे", "राउटर", "होस्ट", "प्रॉक्सी", "DHCP"}},
             {"race_after", {"घंटे"}},
             {"race_after_kept", {"में"}},
             {"race_minutes", {"मिनट"}},
             // Words of a timetable before a time make it the hour, not a
             // race's time ("प्रस्थान समय 9:30:00").
             {"clock_labels", {"प्रस्थान समय", "आगमन समय", "प्रस्थान का समय", "आगमन का समय", "रवानगी का समय", "खुलने का समय",
                               "बंद होने का समय", "समय सारणी", "समय-सारणी", "टाइम टेबल", "प्रस्थान", "आगमन", "रवानगी"}},
             {"rating_after", {"स्टार", "सितारे"}},
             // A decimal with a scale letter after a numbered thing's word is
             // its label ("धारा 4.2B"): the letter stays.
             {"scale_label_before", {"धारा", "अनुच्छेद", "खंड", "अध्याय", "section", "संस्करण", "वर्जन", "कमरा", "तालिका"}},
             {"month", {"जनवरी", "फ़रवरी", "फरवरी", "मार्च", "अप्रैल", "अप्रेल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "सितम्बर",
                        "अक्टूबर", "अक्तूबर", "नवंबर", "नवम्बर", "दिसंबर", "दिसम्बर"}},
             {"fraction_after", {"का", "की", "के", "हिस्सा", "हिस्से", "भाग", "कम", "ज़्यादा", "ज्यादा", "अधिक"}},
             {"range_before", {"लगभग", "करीब", "क़रीब", "तकरीबन", "तक़रीबन", "अनुमानित", "कुल"}},
             {"range_after", {"लोग", "लोगों", "मेहमान", "मेहमानों", "व्यक्ति", "व्यक्तियों", "दर्शक", "दर्शकों", "प्रतिभागी",
                              "प्रतिभागियों", "छात्र", "छात्रों", "बच्चे", "बच्चों", "कर्मचारी", "कर्मचारियों", "सदस्य", "सदस्यों",
                              "परिवार", "परिवारों", "सीटें", "सीटों", "पृष्ठ", "पन्ने", "वोट", "मत",
                              "रुपये", "रुपए", "डॉलर"}},
             {"score_before", {"मैच", "मुकाबला", "मुकाबले", "स्कोर", "फाइनल", "फ़ाइनल"}},
             {"score_after", {"से जीत", "से जीता", "से जीती", "से जीते", "से हार", "से हारा", "से हारी", "से हराया", "से हराकर",
                              "से मात", "से बढ़त"}},
             // A count of votes after a pair that does not rise;
             // units and counted nouns after a pair make it a count.
             {"vote_count_after", {"मतों", "वोटों"}},
             {"score_counted", {"घंटे", "घंटा", "घंटों", "मिनट", "सेकंड", "दिन", "दिनों", "हफ्ते", "हफ़्ते", "सप्ताह", "महीने", "साल",
                                "वर्ष", "बार", "रन", "विकेट", "गोल", "ओवर", "अंक", "मैच", "मैचों", "गेम", "सेट", "किलो", "किलोमीटर",
                                "मीटर", "लीटर", "हज़ार", "हजार", "लाख", "करोड़", "गुना", "प्रतिशत", "फीसदी", "खिलाड़ी",
                                "खिलाड़ियों"}},
             {"code_words", {"ISBN", "ISBN:", "ISSN", "ISSN:"}},
             {"phone_before", {"फ़ोन", "फोन", "मोबाइल", "मोबाइल नंबर", "फ़ोन नंबर", "फोन नंबर", "हेल्पलाइन नंबर", "टोल फ्री नंबर",
                               "टोल-फ्री नंबर", "WhatsApp", "Whatsapp", "व्हाट्सएप",
                               "संपर्क", "हेल्पलाइन"}},
             {"pin_before", {"PIN", "पिन", "OTP", "ओटीपी", "ऑर्डर नंबर", "आर्डर नंबर", "कूपन कोड", "प्रोमो कोड"}},
             // What a plus after a count says ("3+ साल", "18+").
             {"count_plus", {"से अधिक"}},
             // Things sized in inches: before one, a number's inch mark is read ("55\" टीवी").
             {"inch_after", {"टीवी", "TV", "स्मार्ट", "एलईडी", "LED", "मॉनिटर", "स्क्रीन", "लैपटॉप", "टैबलेट"}},
             {"inch_said", {"इंच"}},
             // The plural nouns of a window of two counts ("24/48 घंटे में डिलीवरी").
             {"window_hours", {"घंटे", "घंटों"}},
             {"window_days", {"दिन", "दिनों", "हफ्ते", "हफ़्ते", "सप्ताह", "महीने"}},
             // A stopwatch's reading is a time run ("स्टॉपवॉच 9:58 दिखा रही है").
             {"record_before", {"स्टॉपवॉच", "स्टॉपवॉच में", "स्टॉपवॉच पर"}},
             // Books of scripture: a chapter and verse after one ("यूहन्ना 3:16").
             {"verse_books", {"उत्पत्ति", "निर्गमन", "लैव्यव्यवस्था", "व्यवस्थाविवरण", "यहोशू", "न्यायियों", "रूत", "शमूएल",
                              "राजाओं", "एज्रा", "नहेम्याह", "एस्तेर", "अय्यूब", "भजन संहिता", "नीतिवचन", "सभोपदेशक",
                              "श्रेष्ठगीत", "यशायाह", "यिर्मयाह", "विलापगीत", "यहेजकेल", "दानिय्येल", "होशे", "योएल", "आमोस",
                              "ओबद्याह", "योना", "मीका", "नहूम", "हबक्कूक", "सपन्याह", "हाग्गै", "जकर्याह", "मलाकी", "मत्ती",
                              "मरकुस", "लूका", "यूहन्ना", "प्रेरितों के काम", "रोमियों", "कुरिन्थियों", "गलातियों", "इफिसियों",
                              "फिलिप्पियों", "कुलुस्सियों", "थिस्सलुनीकियों", "तीमुथियुस", "तीतुस", "फिलेमोन", "इब्रानियों", "याकूब",
                              "पतरस", "यहूदा", "प्रकाशितवाक्य"}},
             // An ordinal with an English ending before one of these, or
             // after a possessive that agrees with one, is feminine
             // ("21st सदी", "हमारी 4th वर्षगांठ").
             {"feminine_nouns", {"सदी", "शताब्दी", "शती", "वर्षगांठ", "वर्षगाँठ", "सालगिरह", "बार", "कक्षा", "मंज़िल", "मंजिल",
                                 "रैंक", "पारी", "किस्त", "क़िस्त", "पीढ़ी", "तारीख", "तारीख़", "जयंती", "पुण्यतिथि", "बैठक",
                                 "परीक्षा", "टीम", "लहर", "सीट", "पंक्ति", "लाइन", "फ़िल्म", "फिल्म", "किताब", "पुस्तक"}},
             {"feminine_possessives", {"की", "मेरी", "तेरी", "हमारी", "तुम्हारी", "आपकी", "उसकी", "इसकी", "उनकी", "इनकी",
                                       "अपनी", "अगली", "पिछली"}},
             // After N.5 these are said with डेढ़, ढाई, साढ़े ("डेढ़ लाख लोग").
             {"half_scales", {"लाख", "करोड़", "करोड़", "हज़ार", "हजार", "लाख करोड़", "लाख करोड़"}},
             // A place before a six-digit number makes it a PIN code ("नोएडा 201301").
             {"pin_places", {"नोएडा", "दिल्ली", "नई दिल्ली", "मुंबई", "कोलकाता", "चेन्नई", "बेंगलुरु", "बैंगलोर", "हैदराबाद", "पुणे",
                             "अहमदाबाद", "जयपुर", "लखनऊ", "कानपुर", "पटना", "भोपाल", "इंदौर", "गुड़गांव", "गुरुग्राम", "गाज़ियाबाद",
                             "गाजियाबाद", "चंडीगढ़", "वाराणसी", "आगरा", "देहरादून", "रांची", "नागपुर", "सूरत", "भुवनेश्वर"}},
             // Numbered things before a pair make it a range of their numbers
             // ("पृष्ठ 100-1000"), not a telephone number.
             {"range_labels", {"पृष्ठ", "पेज", "पन्ने", "पन्ना", "अध्याय", "कमरे", "सीट"}},
             // A game's words after a score and its postposition
             // ("3-1 से मैच जीता").
             {"result_after", {"मैच जीता", "मैच जीती", "मैच जीत", "मैच हारा", "मैच हारी", "मैच हार", "मुकाबला जीता", "मुकाबला हारा",
                               "सीरीज़ जीती", "सीरीज जीती", "सीरीज़ जीत", "सीरीज जीत", "जीत दर्ज", "बढ़त"}},
             // After a day and a month written with dots: postpositions of
             // time ("31.12. तक", "1.4. से").
             {"day_month_after", {"तक", "से", "को"}},
             // Codes after their word, and words after a number that make it a
             // count, not a code ("OTP 300 सेकंड तक मान्य है").
             {"code_before", {"संदर्भ संख्या", "बुकिंग नंबर", "केस नंबर", "ऑर्डर संख्या", "PNR", "PNR नंबर", "पीएनआर", "पिन कोड", "पिनकोड",
                              "हेल्पलाइन नंबर", "हेल्पलाइन नं.", "आपातकालीन नंबर", "हेल्पलाइन"}},
             {"code_count_after", {"सेकंड", "मिनट", "घंटे", "घंटा", "दिन", "दिनों", "हफ़्ते", "हफ्ते", "महीने", "साल", "वर्ष", "बार", "लोग", "लोगों",
                                   "ग्राहक", "ग्राहकों", "उपयोगकर्ता", "उपयोगकर्ताओं", "यात्री", "यात्रियों", "अंक", "प्रतिशत", "रुपये", "रुपए"}},
             // Train and flight numbers after their word are read digit by digit
             // ("ट्रेन संख्या 12301", "फ्लाइट AI 302"), and so is a flight number
             // before one ("CA1234 उड़ान").
             {"train_before", {"ट्रेन संख्या", "गाड़ी संख्या", "ट्रेन नंबर", "गाड़ी नंबर", "ट्रेन नं.", "गाड़ी नं.", "रेलगाड़ी संख्या", "ट्रेन", "गाड़ी"}},
             {"flight_before", {"फ्लाइट", "फ़्लाइट", "उड़ान", "फ्लाइट नंबर", "फ़्लाइट नंबर", "फ्लाइट संख्या", "उड़ान संख्या", "उड़ान नंबर"}},
             {"flight_after", {"फ्लाइट", "फ़्लाइट", "उड़ान"}},
             // A receipt's "@" before a price: the rate.
             {"price_at", {"दर"}},
             // How often, after a count and its times sign ("3x रोज़") or
             // before them ("दिन में 2x").
             {"times_often", {"रोज़", "रोज", "रोज़ाना", "रोजाना", "प्रतिदिन", "प्रति दिन", "/दिन", "दिन में", "हर दिन", "सप्ताह में", "हफ़्ते में",
                              "हफ्ते में"}},
             {"times_often_before", {"दिन में", "रोज़", "रोज", "रोज़ाना", "रोजाना", "प्रतिदिन", "हर दिन", "सप्ताह में", "हफ़्ते में", "हफ्ते में"}},
         }},
        {"ja",
         {
             // A decimal with a scale letter after a numbered thing's word is
             // its label or version ("第4.2B条", "バージョン1.2B"): the letter stays.
             {"scale_label_before", {"第", "バージョン", "版", "Ver.", "ver.", "Ver", "ver", "v", "V", "セクション"}},
             // Right after two numbers joined by a hyphen: a counter makes
             // them a range, not a telephone number ("800-1000人").
             {"range_after", {"人", "名", "件", "個", "冊", "枚", "台", "社", "席", "部", "室", "世帯", "戸", "校", "票"}},
             // A game or a vote around a pair makes it a score ("試合は3-1で").
             {"score_before", {"試合は", "試合で", "試合", "スコア", "スコアは", "セットカウント", "対戦", "決勝", "決勝は", "最終スコア"}},
             {"score_after", {"で勝", "で負", "で敗", "で快勝", "で完勝", "で逆転", "で引き分", "の勝利", "の敗北", "で勝利", "で敗れ",
                              "で下", "で破", "で制", "に勝", "に負", "を破", "を下", "の同点", "で同点", "の引き分け", "で折り返", "で連勝", "で連敗"}},
             // After a pair shaped like a clock time, only the result words no
             // time goes with: a time takes に ("午後7:30に勝負が決まった").
             {"score_clock_after", {"で勝", "で負", "で敗", "で快勝", "で完勝", "で逆転", "で引き分", "の勝利", "の敗北", "で勝利",
                                    "で敗れ", "で下", "で破", "で制"}},
             // Right before a pair shaped like a clock time, words of the time
             // of day keep it one before a word of a result ("午後7:30で勝負").
             {"clock_before", {"午前", "午後", "今夜", "今晩", "今朝", "明朝", "朝", "夜", "夕方", "深夜", "正午", "明日", "今日", "昨日",
                               "昨夜", "毎日", "毎晩", "日", "時刻", "日本時間", "現地時間"}},
             // A pair with a colon after a word of a ratio or before one is a
             // ratio, said as a score is ("縦横比は16:9", "3:1の割合で混ぜる").
             {"ratio_before", {"比率", "縦横比", "アスペクト比", "混合比", "割合", "比は"}},
             {"ratio_after", {"の比率", "の割合", "の比", "で混ぜ", "に薄め", "で薄め"}},
             // Units and counted nouns after a pair make it a count.
             {"score_counted", {"時間", "分", "秒", "日", "週間", "ヶ月", "か月", "カ月", "年", "歳", "点", "回", "試合", "勝", "敗",
                                "本", "球", "得点", "ゴール", "倍", "万", "千", "億", "キロ", "メートル", "度", "割", "号"}},
             {"code_words", {"ISBN", "ISBN：", "ISBN:", "ISSN"}},
             {"phone_before", {"電話", "電話番号", "TEL", "Tel", "携帯", "携帯番号", "FAX", "お問い合わせ"}},
             {"pin_before", {"暗証番号", "PIN", "PINコード", "認証コード", "確認コード", "パスコード", "注文番号", "会員番号",
                             "お問い合わせ番号", "追跡番号"}},
             // A place right before hyphen-joined numbers makes them a block
             // address read with の ("千代田1-1", "神南1-2-3").
             {"place_endings", {"区", "市", "町", "村", "郡", "丁目", "条", "通", "台", "丘", "田", "南", "北", "東", "西", "内", "座",
                                "宿", "谷", "山", "川", "島", "野", "原", "浜", "坂", "橋", "沢", "本木"}},
             // After a month and day written with a slash: words of dates,
             // not of a fraction or a division ("3/15までに", "4/1から").
             {"date_after", {"までに", "まで", "から", "以降", "以前", "より", "迄", "締切", "締め切り", "〆切", "開始", "発売",
                             "開催", "頃", "ごろ", "付け", "前に", "前まで", "前の", "(月)", "(火)", "(水)", "(木)", "(金)", "(土)", "(日)", "(祝)",
                             "（月）", "（火）", "（水）", "（木）", "（金）", "（土）", "（日）", "（祝）"}},
             // Pages and money right after a pair make it a range, not a
             // telephone number ("100-1000ページ", "900-1500円").
             {"range_counted", {"ページ", "頁", "円", "ドル", "ユーロ", "万円"}},
             // A vote's outcome right after a pair makes it a score
             // ("52-48で可決").
             {"result_after", {"で可決", "で否決", "で承認", "で採択", "で選出", "で当選"}},
             // Parts of the day that may follow the joint of a span of hours
             // ("午前9時-午後5時").
             {"day_parts", {"午前", "午後", "朝", "夜"}},
             // Words of lasting before hours and minutes ("所要時間は1:45"): a span.
             {"film_span_before", {"上映時間"}},
             // A race's result before hours, minutes and seconds ("記録は2:08:30").
             {"race_before", {"記録", "タイム", "自己ベスト", "ベストタイム"}},
             // Words of networks: four single digits after them are an address
             // ("DNSサーバー1.1.1.1", "DNSを8.8.8.8に").
             {"network_before", {"ping", "IP", "IPv4", "DNS", "サーバー", "サーバ", "ゲートウェイ", "ルーター", "ルータ", "ホスト", "プロキシ", "DHCP"}},
             // A word of finishing a race after hours, minutes and seconds
             // ("1:58:42でゴール").
             {"race_finish_after", {"でゴール", "で完走", "で優勝", "でフィニッシュ", "で走破", "で走り切", "で泳ぎ切", "で完泳", "で入線"}},
             // After a list of days in January, words of a day off or an
             // event make them dates ("1/15と1/20は休業"), where a list of
             // shutter speeds or scales is alike ("1/15と1/30で撮影").
             {"january_list_after", {"は休業", "は休み", "は休館", "は休診", "は定休日", "は営業", "は祝日", "に開催", "に休業", "に発売",
                                     "に発送", "に出荷", "に配送", "に実施", "に開講", "の両日", "の日程"}},
             // ... and words of a schedule right before it ("開催日は1/15と1/20").
             {"january_list_before", {"開催日は", "開催日：", "日程は", "日程：", "予定日は", "実施日は", "発送日は", "休業日は", "休館日は"}},
             {"span_before", {"所要時間", "所要", "再生時間", "収録時間", "移動時間", "通勤時間", "待ち時間", "調理時間",
                              "演奏時間", "作業時間"}},
             // After a fraction and まで, a verb of a change of amount keeps it
             // a fraction ("コストを1/4まで削減した"). The verbs that as often say
             // until when ("3/4まで戻りません", "3/5まで値下げします") only where を
             // or が marks the thing that changes right before the pair
             // ("価格を1/2まで値下げ"); those of coming back also in an ending of
             // a change done, which no "until" takes ("売上は2/3まで回復した").
             {"fraction_change_after", {"削減", "削", "減ら", "減少", "減っ", "下げ", "下が", "引き下げ", "抑え", "縮小", "低下",
                                        "圧縮", "カット", "落ち", "下落", "増や", "増加", "増え", "上げ", "上が", "引き上げ", "拡大",
                                        "上昇"}},
             {"fraction_change_marked", {"値下げ", "短縮", "回復", "戻"}},
             {"fraction_change_back", {"回復", "戻"}},
             {"fraction_change_done", {"した", "しました", "させた", "させました", "された", "されました", "った", "りました"}},
             // A vessel before a fraction and まで, and a verb of filling after
             // it: how full it is ("タンクは3/4まで入っている"), not until when.
             {"fill_vessels", {"タンク", "容器", "ボトル", "瓶", "グラス", "コップ", "カップ", "水槽", "浴槽", "湯船", "鍋", "ポット",
                               "バケツ", "ガソリン", "燃料", "バッテリー"}},
             {"fill_verbs", {"入っ", "入れ", "満た", "注い", "注ぎ", "注ぐ", "溜ま", "溜め", "充電"}},
             // Words of blood pressure before a pair with a slash, and its
             // unit after one: two values, not a division.
             {"pressure_before", {"血圧", "血圧は", "血圧が", "血圧値"}},
             {"pressure_after", {"mmHg", "ｍｍＨｇ"}},
             // A work of sound or video before a word of length: minutes and
             // seconds ("この曲の長さは4:05", "動画の再生時間は3:45").
             {"media_before", {"曲", "楽曲", "動画", "音声", "ビデオ", "トラック", "MV", "PV"}},
             {"media_length", {"長さ", "尺", "再生時間"}},
             // Alone, a word of a song's length ("曲の長さは4:05"); a playing
             // time alone may be a film's ("映画の再生時間は2:15"): hours.
             {"media_alone", {"曲の長さ", "曲の尺"}},
             // A playing time alone whose first number can't be a film's
             // hours is minutes and seconds ("アルバムの再生時間は45:30",
             // "再生時間が10:00を超える").
             {"playing_alone", {"再生時間"}},
             // Codes after their word: more words naming one ("受付番号2024-0815"),
             // the small words that may stand between ("暗証番号は4821"), and
             // counters after a number that make it a count, not a code
             // ("認証コードは300秒間有効").
             {"code_before", {"受付番号", "予約番号", "問い合わせ番号", "お問合せ番号", "請求書番号", "伝票番号", "管理番号", "顧客番号", "お客様番号", "口座番号", "郵便番号", "〒", "コード", "クーポン番号", "品番", "型番",
                              "商品番号", "製品番号", "末尾", "下4桁", "下四桁"}},
             {"code_links", {"は", "は、", "：", ":", "は：", "は:"}},
             // A receipt's "@" before a price: the price of one.
             {"price_at", {"単価"}},
             {"code_count_after", {"秒", "分", "時間", "日", "週間", "か月", "ヶ月", "カ月", "年間", "年", "回", "人", "名", "件", "個", "円", "歳", "桁",
                                   "文字"}},
         }},
        {"zh",
         {
             // A decimal with a scale letter after a numbered thing's word is
             // its label or version ("第4.2B条", "版本号1.2B"): the letter stays.
             {"scale_label_before", {"第", "版本号", "版本", "版本号为", "版本为", "Ver.", "ver.", "v", "V"}},
             // Before a range of years "1200-1500年": the words (the end of the
             // text before it) that make it a count of years whatever the
             // numbers ...
             {"count_before", {"已有", "已经有", "将近", "长达", "多达", "高达", "历时", "耗时", "相距", "相隔", "间隔", "每隔", "每",
                               "距今", "距离现在", "寿命", "至少", "不少于", "不下", "逾", "足有", "整整"}},
             // ... verbs of lasting or living, a count with an aspect after them
             // ("持续了", "生活过") or a modal before them ("可以活") ...
             {"lasting_verbs", {"持续", "延续", "生活", "活", "存活", "生存", "存在", "居住", "住", "统治", "执政", "在位", "流传",
                                "传承", "沿用", "运行", "服役", "工作", "经营", "坚持", "等待", "等", "度过", "花", "花费",
                                "耗费", "演化", "进化", "繁衍", "繁荣", "发展", "生长", "沉睡", "休眠", "埋藏", "封存", "保存",
                                "漂泊", "流浪", "隔"}},
             {"aspects", {"了", "过"}},
             {"modals", {"可以", "能", "能够", "会", "要", "需要"}},
             // ... words that go before counts and before calendar years alike
             // ("有1200-1500年的历史", "有1990-2000年的照片"): the numbers' own
             // shape tells, far apart or descending a count, close rising years
             // years ...
             {"both_before", {"约", "大约", "大概", "估计", "差不多", "有", "有着", "约有", "近", "接近", "最近", "超过", "超出",
                              "大于", "多于", "少于", "高于", "低于", "长于", "短于", "经历", "历经", "持续", "延续", "存在", "需要"}},
             // ... an aspect after any verb ("工作了"), a count where the
             // clause ends after 年 ("他工作了1990-2000年。") ...
             {"aspect_before", {"了", "过"}},
             // ... or calendar years (a bracket after a name: "明朝（1368-1644年）").
             {"calendar_before", {"（", "(", "在", "于", "从", "自", "公元", "公元前", "截至", "截止", "始于", "建于", "生于",
                                  "到了", "直到", "直至", "等到", "为了", "除了"}},
             // Words that end in one of those but tell nothing ("所有1990-1995年出生的人").
             {"plain_before", {"所有"}},
             // After its 年: the words that make it a count ...
             {"count_after", {"之久", "以上", "多", "有余", "来", "之遥", "的寿命", "寿命"}},
             // ... a count unless the two are close years, also after a word
             // of place in time ("在3000-4000年前", but "约1990-1995年前") ...
             {"ago_after", {"前", "以前", "之前", "后", "以后", "之后"}},
             // ... words that go after counts and calendar years alike
             // ("有1200-1500年的历史", "研究1840-1949年的历史"): the shape tells ...
             {"both_after", {"的历史", "历史", "的时间", "时间", "的岁月", "岁月", "左右"}},
             // ... where a clause ends, after an aspect before the numbers ...
             {"clause_after", {"。", "！", "？", "；", "!", "?", ";", "了"}},
             // ... or calendar years: a span, a decade, records and things of
             // those years, a part of the year ("2019-2020年前三季度").
             {"calendar_after", {"间", "代", "期间", "的数据", "数据", "的记录", "记录", "的统计", "统计", "的资料", "的报告",
                                 "的照片", "的文物", "的文献", "的档案", "的报纸", "的地图", "的作品", "的钱币", "的邮票",
                                 "初", "中", "底", "末", "春", "夏", "秋", "冬", "上半年", "下半年", "季度", "一季度",
                                 "二季度", "三季度", "四季度", "第一季度", "第二季度", "第三季度", "第四季度", "前三季度",
                                 "前两季度", "前两个季度", "一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月",
                                 "九月", "十月", "十一月", "十二月", "正月", "腊月"}},
             // Words that begin with one of those but tell nothing ("1990-1995年多次").
             {"plain_after", {"多次", "多个", "多项", "多家", "多地", "多名"}},
             // After 年, a number 1..12 and one of these is a month ("2019-2020年3月").
             {"month_counter", {"月", "月份"}},
             // After a month and day written with a slash: words of dates ("3/15前", "4/1起").
             {"date_after", {"前", "之前", "以前", "以后", "之后", "起", "开始", "截止", "到期", "当天", "(周一)", "(周二)",
                            "(周三)", "(周四)", "(周五)", "(周六)", "(周日)", "（周一）", "（周二）", "（周三）", "（周四）",
                            "（周五）", "（周六）", "（周日）", "(星期一)", "(星期二)", "(星期三)", "(星期四)", "(星期五)", "(星期六)",
                            "(星期日)", "（星期一）", "（星期二）", "（星期三）", "（星期四）", "（星期五）", "（星期六）", "（星期日）"}},
             // Right after two numbers joined by a hyphen: a counter makes
             // them a range, not a telephone number ("800-1000人").
             {"range_after", {"人", "名", "位", "个", "件", "本", "册", "家", "户", "张", "台", "辆", "座", "所", "间", "套", "只",
                              "头", "份", "次", "篇", "页", "左右", "之间", "不等", "以上", "以内"}},
             // A game or a vote around a pair makes it a score ("比赛以2-0结束",
             // "3-1获胜", "52-48票").
             {"score_before", {"比赛以", "比赛", "比分", "比分为", "最终比分", "赛", "战胜", "击败", "打败", "战平", "决赛",
                               "主场", "客场"}},
             {"score_after", {"获胜", "取胜", "胜出", "战胜", "击败", "打败", "大胜", "险胜", "完胜", "落败", "告负", "惜败", "战平",
                              "逆转", "的比分", "横扫", "力克", "击溃", "负于", "输给", "淘汰", "连胜", "连败"}},
             // Units and counted nouns after a pair make it a count.
             {"score_counted", {"小时", "分钟", "分", "秒", "天", "日", "周", "星期", "个月", "月", "年", "岁", "场", "局", "盘", "轮",
                                "届", "球", "粒", "倍", "成", "万", "千", "百", "亿", "公里", "千米", "米", "公斤", "斤", "克", "度", "号"}},
             {"score_clock_before", {"比赛以", "比分", "比分为", "比分是", "最终比分", "最终比分为"}},
             // A pair with a colon after a word of a ratio or before one is a
             // ratio, said as a score is ("屏幕比例16:9", "按3:1的比例").
             {"ratio_before", {"比例", "宽高比", "长宽比", "配比", "比为", "比是", "之比"}},
             {"ratio_after", {"的比例", "比例", "混合", "兑水", "稀释"}},
             // After a list of days in January, words of a day off or an
             // event make them dates ("1/15和1/20放假").
             {"january_list_after", {"放假", "休息", "闭馆", "休业", "停业", "营业", "举行", "开放", "举办", "发货", "进行", "两天", "这两天"}},
             // ... and words of a schedule right before it ("考试安排在1/15和1/20").
             {"january_list_before", {"安排在", "定于", "定在", "将于", "日期为", "日期是", "时间为", "时间是", "日程为"}},
             // Right before a pair shaped like a clock time, words of the time
             // of day keep it one before a word of a result ("他们在10:30击败了对手",
             // "晚上7:30输给了对手").
             {"clock_before", {"在", "于", "将于", "定于", "从", "自", "今晚", "今早", "今晨", "今天", "明天", "昨天", "昨晚", "明晚",
                               "前天", "后天", "当晚", "当天", "当日", "晚上", "早上", "上午", "下午", "中午", "凌晨", "傍晚", "夜里",
                               "深夜", "早晨", "清晨", "晚", "早", "日", "号", "周一", "周二", "周三", "周四", "周五", "周六", "周日",
                               "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日", "星期天", "北京时间", "当地时间"}},
             {"code_words", {"ISBN", "ISBN：", "ISBN:", "ISSN", "书号"}},
             {"phone_before", {"电话", "手机", "手机号", "电话号码", "联系电话", "热线", "座机", "微信", "客服", "传真"}},
             {"pin_before", {"密码", "验证码", "PIN", "PIN码", "订单号", "订单编号", "单号", "快递单号", "取件码", "会员号"}},
             // Before a month and day with a slash, a weekday ("周六12/20").
             {"date_before", {"周一", "周二", "周三", "周四", "周五", "周六", "周日", "周天", "星期一", "星期二", "星期三",
                              "星期四", "星期五", "星期六", "星期日", "星期天"}},
             // A postcode after these is read digit by digit ("邮编100020").
             {"postcode_before", {"邮编", "邮政编码"}},
             {"service_number_before", {"拨打", "请拨", "电话", "热线", "急救电话", "报警电话", "客服电话", "服务热线", "客服热线",
                                        "投诉电话", "求助电话", "火警电话"}},
             // A room's number before one of these is read digit by digit ("1202室").
             {"room_after", {"室", "号房", "房间"}},
             {"room_number_before", {"房间号", "房号", "房间", "客房", "门牌号"}},
             // Money and votes right after a pair make it a range, not a
             // telephone number ("900-1500元", "获得800-1000票").
             {"range_counted", {"元", "美元", "欧元", "英镑", "日元", "港元", "块", "票", "万元"}},
             // A vote's outcome right after a pair makes it a score
             // ("以52-48票通过").
             {"result_after", {"票通过", "票获得通过", "票否决", "票被否决", "票当选", "票赞成", "票对", "票胜出", "票的结果"}},
             // A lead after a pair, a vote's count before one: a score too
             // ("2-0领先", "投票结果为52-48").
             {"score_lead_after", {"领先", "落后"}},
             {"vote_before", {"投票结果", "表决结果", "得票", "票数"}},
             // Words of lasting before hours and minutes ("耗时1:45"): a span.
             {"span_before", {"耗时", "用时", "历时", "时长", "片长", "车程", "需时", "全程用时", "总用时", "总时长"}},
             // A race's result before hours, minutes and seconds ("马拉松成绩2:08:30").
             {"race_before", {"成绩", "纪录", "记录", "跑出"}},
             // A word of finishing a race after hours, minutes and seconds
             // ("以2:05:33完赛").
             {"race_finish_after", {"完赛", "夺冠", "跑完", "冲线", "冲过终点", "完成比赛", "完成全程", "获得冠军", "摘得冠军", "游完", "的成绩"}},
             // Before a fraction, a verb of a change of amount keeps it a
             // fraction ("价格降到1/3之后").
             {"fraction_change_before", {"降到", "降至", "降低到", "降低至", "下降到", "下降至", "减少到", "减少至", "减到", "减至",
                                         "缩减到", "缩减至", "缩小到", "缩小至", "压缩到", "压缩至", "削减到", "削减至", "下调到",
                                         "下调至", "跌到", "跌至", "涨到", "涨至", "升到", "升至", "上升到", "上升至", "增加到",
                                         "增加至", "增至", "提高到", "提高至", "提升到", "提升至", "上调到", "上调至", "缩短到",
                                         "缩短至", "降为", "减为", "只剩", "剩下", "占到", "达到"}},
             // Words of blood pressure before a pair with a slash, and its
             // unit after one: two values, not a division.
             {"pressure_before", {"血压", "血压是", "血压为", "血压值"}},
             // A word that names other pressures too (a high voltage): blood
             // pressure only right before the pair or through one of the
             // links ("高压超过140/90").
             {"pressure_linked", {"高压"}},
             {"pressure_links", {"是", "为", "在", "有", "达", "达到", "高达", "超过", "超", "约", "约为", "升到", "升至", "降到", "降至",
                                 "一直在", "仍在", "还在", "保持在", "控制在", "维持在", "：", ":"}},
             {"pressure_after", {"mmHg", "毫米汞柱"}},
             // A work of sound or film before a word of length: minutes and
             // seconds ("这首歌时长3:45").
             {"media_before", {"歌", "歌曲", "单曲", "曲子", "视频", "音频", "短片", "MV", "播客"}},
             {"media_length", {"时长", "播放时长", "长度", "长"}},
             // Alone, a word of a song's or a clip's length; a playing time
             // alone may be a film's ("电影的播放时长为2:15"): hours.
             {"media_alone", {"歌曲时长", "视频时长", "音频时长", "歌长"}},
             // A playing time alone whose first number can't be a film's
             // hours is minutes and seconds ("专辑播放时长45:30").
             {"playing_alone", {"播放时长"}},
             // Two of a thing is 两 before a measure word ("两个人", "两天").
             {"liang_counters", {"个", "本", "张", "天", "年", "只", "辆", "位", "件", "杯", "次", "岁", "人", "名", "家", "台", "座",
                                 "间", "套", "头", "份", "篇", "条", "瓶", "碗", "双", "对", "种", "周", "星期", "个月",
                                 "小时", "分钟", "秒钟", "倍", "把", "支", "枝", "颗", "粒", "片", "部", "首", "门", "节", "段",
                                 "场", "顿", "趟", "遍", "口", "匹", "盒", "包", "箱", "袋", "斤", "公斤", "千克", "公里",
                                 "米", "升", "毫升", "克", "吨", "辈子", "行", "排", "层楼", "届", "轮", "集", "项", "批", "群",
                                 "勺", "汤匙", "茶匙", "块", "根", "棵", "罐", "壶", "盘"}},
             // ... but not before these, which name a rank or a power ("2年级", "2次方").
             {"liang_not", {"年级", "次方"}},
             // ... nor where the words around make the number a name, said
             // with 二: after 第 with the list it heads ("第1、2名"), a row
             // and seat ("5排2座", "2排5座"), a channel ("中央2台").
             {"liang_ordinal_before", {"第"}},
             {"liang_list_joints", {"、", "和", "或", "及", "与", "至", "到"}},
             {"seat_rows", {"排"}},
             {"seats", {"座", "号"}},
             {"channel_before", {"中央", "央视", "中央电视台", "中央台"}},
             {"channels", {"台", "套"}},
             // Codes after their word: more words naming one ("订单编号2024-0815"),
             // the small words that may stand between ("密码是4821"), and counters
             // after a number that make it a count, not a code ("验证码300秒内有效").
             {"code_before", {"订单号码", "受理编号", "受理号", "预约号", "案号", "发票号码", "发票号", "流水号", "运单号", "尾号", "编号", "编码", "货号", "条码", "优惠码", "券码"}},
             {"code_links", {"是", "为", "：", ":", "是：", "为：", "是:", "为:"}},
             {"price_at", {"单价"}},
             {"code_count_after", {"秒", "分钟", "分", "小时", "天", "日", "周", "个", "人", "名", "位", "次", "个月", "元", "块", "岁", "家", "件",
                                   "条", "倍"}},
             // Flight and train numbers by their word are read digit by digit
             // ("航班CA1234", "MU5735航班", "G1234次列车").
             {"flight_before", {"航班", "航班号", "航班号为", "航班号是"}},
             {"flight_after", {"航班", "次航班", "次列车", "次高铁", "次动车", "次"}},
         }},
    };
    return t;
}

}  // namespace

namespace {

std::mutex readsLock;
std::map<std::string, std::map<std::string, int>>& reads() {
    static std::map<std::string, std::map<std::string, int>> r;
    return r;
}

}  // namespace

std::map<std::string, int> cueReads(const std::string& code) {
    std::lock_guard<std::mutex> hold(readsLock);
    return reads()[code];
}

const std::vector<std::string>& cueWords(const std::string& code, const std::string& kind) {
    static const std::vector<std::string> none;
    {
        std::lock_guard<std::mutex> hold(readsLock);
        ++reads()[code][kind];
    }
    auto lang = tables().find(code);
    if (lang == tables().end()) return none;
    auto words = lang->second.find(kind);
    return words == lang->second.end() ? none : words->second;
}

}  // namespace zov::textnorm::grammars
