#!/usr/bin/python3
"""Independent reference for the CTC tests, written from the rules alone.

  reference.py arpa FILE          prints "prev<TAB>word<TAB>score" for every
                                  unigram alone, every stored bigram, and every
                                  pair of unigrams without a bigram (back-off)
  reference.py beam JOBS.json     prints the prefix beam search's text of each
                                  job of the list, one line each
"""
import json
import math
import sys

LOG10_TO_NAT = 2.3025851
UNK = -23.026
WORD_START = "\u2581"
NEG_INF = float("-inf")


def read_arpa(path):
    unigrams, bigrams, section = {}, {}, ""
    with open(path, "rb") as f:
        for raw in f:
            try:
                line = raw.decode("utf-8").strip()
            except UnicodeDecodeError:
                continue
            if not line or line.startswith("\\data\\"):
                continue
            if line == "\\end\\":
                break
            if line.startswith("\\"):
                section = line
                continue
            if line.startswith("ngram "):
                continue
            fields = line.replace("\t", " ").split()
            try:
                prob = float(fields[0]) * LOG10_TO_NAT
            except ValueError:
                continue

            def backoff(i):
                try:
                    return float(fields[i]) * LOG10_TO_NAT if len(fields) > i else 0.0
                except ValueError:
                    return 0.0

            if section == "\\1-grams:" and len(fields) >= 2:
                unigrams[fields[1]] = (prob, backoff(2))
            elif section == "\\2-grams:" and len(fields) >= 3:
                bigrams.setdefault(fields[1], {})[fields[2]] = (prob, backoff(3))
    return unigrams, bigrams


def score(lm, word, prev):
    unigrams, bigrams = lm
    if prev is not None and word in bigrams.get(prev, {}):
        return bigrams[prev][word][0]
    b = unigrams[prev][1] if prev is not None and prev in unigrams else 0.0
    return b + (unigrams[word][0] if word in unigrams else UNK)


def log_add_exp(a, b):
    if a == NEG_INF:
        return b
    if b == NEG_INF:
        return a
    m = max(a, b)
    return m + math.log(math.exp(a - m) + math.exp(b - m))


def ids_to_text(ids, vocab):
    text = "".join(vocab.get(i, "") for i in ids).replace(WORD_START, " ")
    return text.strip(" \t")


def beam_search(rows, vocab, lm, width, lm_weight, bonus, blank, candidates):
    if not rows or not rows[0]:
        return ""
    V = len(rows[0])
    # beam: prefix -> [pB, pNB, lm, pieces(str), prev]
    beams = {(): [0.0, NEG_INF, 0.0, "", None]}

    def total(b):
        return log_add_exp(b[0], b[1]) + b[2]

    for row in rows:
        row = list(row) + [NEG_INF] * (V - len(row))
        rb = row[blank] if 0 <= blank < V else NEG_INF
        cands = sorted((c for c in range(V) if c != blank), key=lambda c: -row[c])[:max(candidates, 0)]
        nxt = {}
        for prefix, b in beams.items():
            A = log_add_exp(b[0], b[1])
            if prefix in nxt:
                nxt[prefix][0] = log_add_exp(nxt[prefix][0], rb + A)
            else:
                nxt[prefix] = [rb + A, NEG_INF, b[2], b[3], b[4]]
            last = prefix[-1] if prefix else None
            for c in cands:
                s = row[c]
                piece = vocab.get(c, "")
                word, prev, delta = b[3], b[4], 0.0
                if lm is not None:
                    if piece.startswith(WORD_START):
                        if b[3]:
                            delta = bonus + lm_weight * score(lm, b[3], b[4])
                            prev = b[3]
                        word = piece[1:]
                    else:
                        word = b[3] + piece
                if c == last:
                    if prefix in nxt:
                        nxt[prefix][1] = log_add_exp(nxt[prefix][1], b[1] + s)
                    else:
                        nxt[prefix] = [NEG_INF, b[1] + s, b[2], b[3], b[4]]
                    contribution = b[0] + s
                else:
                    contribution = A + s
                ext = prefix + (c,)
                if ext in nxt:
                    nxt[ext][1] = log_add_exp(nxt[ext][1], contribution)
                else:
                    nxt[ext] = [NEG_INF, contribution, b[2] + delta, word, prev]
        ranked = sorted(nxt.items(), key=lambda kv: -total(kv[1]))[:max(width, 0)]
        beams = dict(ranked)
    if lm is not None:
        for b in beams.values():
            if b[3]:
                b[2] += bonus + lm_weight * score(lm, b[3], b[4])
    best = None
    for prefix, b in beams.items():
        if best is None or total(b) > total(best[1]):
            best = (prefix, b)
    return "" if best is None else ids_to_text(best[0], vocab)


def main():
    if sys.argv[1] == "arpa":
        lm = read_arpa(sys.argv[2])
        unigrams, bigrams = lm
        out = []
        for w in unigrams:
            out.append(("", w, score(lm, w, None)))
        for p in unigrams:
            for w in unigrams:
                out.append((p, w, score(lm, w, p)))
        for p, ws in bigrams.items():
            for w in ws:
                out.append((p, w, score(lm, w, p)))
        for p, w, s in out:
            print(f"{p}\t{w}\t{s!r}")
    else:
        with open(sys.argv[2], encoding="utf-8") as f:
            jobs = json.load(f)
        for job in jobs:
            vocab = {int(k): v for k, v in job["vocabulary"].items()}
            lm = read_arpa(job["arpa"]) if job.get("arpa") else None
            print(beam_search(job["rows"], vocab, lm, job["width"], job["lmWeight"], job["wordBonus"], job["blank"],
                              job["candidates"]))


if __name__ == "__main__":
    main()
