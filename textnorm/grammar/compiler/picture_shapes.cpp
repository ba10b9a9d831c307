// The shape of a picture or a screen ("16:9", "4/3") and betting odds
// ("10/1") written as two numbers with a slash or a colon: after a word of
// a picture's shape they are that shape, and after a word of pictures or
// of odds a change "from" one pair "to" another is of shapes or of odds,
// not a span of days, fractions or a score ("Das Video von 16/9 auf 4/3
// umwandeln", "Las cuotas bajaron de 10/1 a 6/1", "赔率从10/1降到6/1").
// English has its own paths with the dates it is read beside. Odds with a
// slash are rare in German and French (their bookmakers write decimals):
// no words of odds there, to keep the graph small.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

namespace {

struct ShapeWords {
    // How a shape and odds are said between their numbers; where a shape
    // is said as a fraction ("seize neuvièmes"), no joint.
    std::string shapeJoint, oddsJoint;
    std::vector<std::string> from, to;
    // Words of pictures and their shapes, right before a shape or a
    // change; words of odds, a word away at most.
    std::vector<std::string> pictures, odds;
    // Where words run on: screens and pictures right after a shape, a
    // particle between ("16:9的屏幕", "16:9の画面").
    std::vector<std::string> after = {};
    std::string particle = {};
};

const std::map<std::string, ShapeWords>& shapeWords() {
    static const std::map<std::string, ShapeWords> words{
        {"de", {"zu", "zu", {"von"}, {"auf", "zu", "in", "bis"}, {"Video", "Bild", "Foto", "Format", "Seitenverhältnis", "Bildschirm"}, {}}},
        {"es", {"", "a", {"de", "desde"}, {"a", "hasta"}, {"vídeo", "video", "imagen", "foto", "formato", "pantalla", "aspecto"}, {"cuota", "cuotas"}}},
        {"fr", {"", "contre", {"de"}, {"à", "en", "vers"}, {"vidéo", "image", "format", "écran"}, {}}},
        {"zh",
         {"比", "比", {"从", "由"}, {"到", "至", "转换为", "转为", "改为", "改成", "变为", "变成", "调整为", "降到", "降至", "降为", "升到", "升至", "升为"},
          {"视频", "画面", "图片", "照片", "屏幕", "画幅", "格式", "比例"},
          {"赔率"},
          {"屏幕", "显示器", "电视", "宽屏", "画面", "视频", "格式"},
          "的"}},
        {"ja",
         {"対", "対", {}, {"から"}, {"動画", "画面", "映像", "画像", "写真", "縦横比", "アスペクト比"}, {},
          {"画面", "モニター", "ディスプレイ", "テレビ", "動画", "映像", "ワイド"},
          "の"}},
    };
    return words;
}

}  // namespace

void Builder::pictureShapes() {
    const auto found = shapeWords().find(code);
    if (found == shapeWords().end()) return;
    const ShapeWords& w = found->second;
    constexpr float kWord = 10;
    const F ws = L.cjk ? gap() : wsDel();
    const F end = L.cjk ? wholeEnd() : wordEnd();
    // The shapes pictures and screens have, said with the joint between
    // their numbers, or as the fraction ("dieciséis novenos").
    std::vector<F> shapes;
    const F sep = U({del("/"), del(":")});
    // Where a cue may stand anywhere in the clause, not "16:10", a time of
    // day too.
    std::vector<std::pair<int, int>> pairs{{16, 9}, {21, 9}, {4, 3}, {3, 2}};
    if (!L.cjk) pairs.emplace_back(16, 10);
    for (const auto& [a, b] : pairs) {
        if (w.shapeJoint.empty())
            shapes.push_back(token(block("fraction", C({field("numerator", acc(num(a))), sep, field("denominator", acc(num(b))), preserveOrder()}))));
        else
            shapes.push_back(C({cardinalToken(acc(num(a))), sep, nameToken(ins(w.shapeJoint)), cardinalToken(acc(num(b)))}));
    }
    const F shape = compact(U(shapes));
    // Odds as bookmakers write them: any pair over a small number.
    const F odds = C({cardinalToken(C({nonzeroF(), repeat(digitF(), 0, 2)})), del("/"), nameToken(ins(w.oddsJoint)),
                      cardinalToken(C({nonzeroF(), opt(digitF())}))});
    // After its word a pair alone, or a change from one to others ("von
    // 16/9 auf 4/3"); each pair held once.
    // Japanese says "from" after the pair ("16:9から4:3に").
    const F from = w.from.empty() ? eps() : opt(C({nameToken(anyOf(w.from)), ws}));
    auto change = [&](const F& pair) { return C({from, pair, star(C({ws, nameToken(anyOf(w.to)), ws, pair})), end}); };
    if (L.cjk) {
        // Anywhere in the clause after its word ("動画を16:9から4:3に").
        cuesBefore.push_back({C({anyOf(w.pictures), cjkText(true)}), compact(change(shape)), kPathCost - 0.6f + kWord});
        if (!w.odds.empty()) cuesBefore.push_back({C({anyOf(w.odds), cjkText(true)}), compact(change(odds)), kPathCost - 0.6f + kWord});
        if (!w.after.empty())
            out.paths.push_back(cost(C({numberStart(), shape, opt(nameToken(acc(w.particle))), nameToken(anyOf(w.after))}), kPathCost - 0.6f + kWord));
        return;
    }
    // A colon after the word ("Seitenverhältnis: 16:9"); a verb between the
    // word of odds and the change ("Die Quote fiel von"), a little dearer.
    const F colon = opt(nameToken(acc(":")));
    const F plainWord = C({cost(nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), kWord), wsDel()});
    cuesBefore.push_back({anyOf(capitalisedToo(w.pictures)), compact(C({colon, wsDel(), change(shape)})), kPathCost - 0.6f + kWord});
    if (!w.odds.empty()) cuesBefore.push_back({anyOf(capitalisedToo(w.odds)), C({wsDel(), opt(plainWord), compact(change(odds))}), kPathCost - 0.6f + kWord});
}

}  // namespace zov::textnorm::grammars
