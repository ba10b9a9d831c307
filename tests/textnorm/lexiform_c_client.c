/* A plain C99 caller of liblexiform.so: every entry point, its argument
 * checks, and a release of every result. Exits nonzero on the first fault. */
#include "lexiform.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect_text(const char* what, char* got, const char* want) {
    if (want == NULL) {
        if (got != NULL) {
            fprintf(stderr, "%s: expected NULL, got '%s'\n", what, got);
            ++failures;
        }
    } else if (got == NULL || strcmp(got, want) != 0) {
        fprintf(stderr, "%s: expected '%s', got '%s'\n", what, want, got ? got : "(null)");
        ++failures;
    }
    nemo_free_string(got);
}

static void expect_int(const char* what, long got, long want) {
    if (got != want) {
        fprintf(stderr, "%s: expected %ld, got %ld\n", what, want, got);
        ++failures;
    }
}

int main(void) {
    static const char bad[] = {'a', (char)0xFF, 'b', 0};
    const char* v1 = nemo_version();
    const char* v2 = nemo_version();
    if (v1 == NULL || strcmp(v1, "0.3.0") != 0 || v1 != v2) {
        fprintf(stderr, "nemo_version: unexpected\n");
        ++failures;
    }

    expect_text("normalize", nemo_normalize("twenty three dollars"), "$23");
    expect_text("normalize NULL", nemo_normalize(NULL), NULL);
    expect_text("normalize invalid", nemo_normalize(bad), NULL);
    expect_text("normalize empty", nemo_normalize(""), "");
    expect_text("sentence", nemo_normalize_sentence("i paid twenty three dollars"), "i paid $23");
    expect_text("sentence NULL", nemo_normalize_sentence(NULL), NULL);
    expect_text("sentence invalid", nemo_normalize_sentence(bad), NULL);
    expect_text("sentence empty", nemo_normalize_sentence("   "), "");
    expect_text("options", nemo_normalize_sentence_with_options("flight seven forty seven", 1, 0, 0),
                "flight 747");
    expect_text("options NULL", nemo_normalize_sentence_with_options(NULL, 0, 0, 0), NULL);
    expect_text("tn", nemo_tn_normalize("$5"), "five dollars");
    expect_text("tn NULL", nemo_tn_normalize(NULL), NULL);
    expect_text("tn invalid", nemo_tn_normalize(bad), NULL);
    expect_text("tn sentence", nemo_tn_normalize_sentence("it costs $5"), "it costs five dollars");
    expect_text("tn sentence NULL", nemo_tn_normalize_sentence(NULL), NULL);
    expect_text("fst unknown language", nemo_tn_fst("hello", "EN"), NULL);
    expect_text("fst long language", nemo_tn_fst("hello", "english"), NULL);
    expect_text("fst NULL language", nemo_tn_fst("hello", NULL), NULL);
    expect_text("fst NULL text", nemo_tn_fst(NULL, "en"), NULL);
    expect_text("fst invalid text", nemo_tn_fst(bad, "en"), NULL);
    /* An accepted language gives text (or NULL while no grammar is built in). */
    nemo_free_string(nemo_tn_fst("hello", "en"));

    nemo_clear_rules();
    nemo_add_rule("dee jay", "DJ");
    nemo_add_rule(NULL, "x");
    nemo_add_rule("x", NULL);
    nemo_add_rule(bad, "x");
    expect_int("rule count", (long)nemo_rule_count(), 1);
    expect_text("rule applies", nemo_normalize_sentence("the dee jay played"), "the DJ played");
    expect_int("remove absent", nemo_remove_rule("nothing"), 0);
    expect_int("remove NULL", nemo_remove_rule(NULL), 0);
    expect_int("remove", nemo_remove_rule("DEE JAY"), 1);
    expect_int("rule count after", (long)nemo_rule_count(), 0);
    nemo_add_rule("a", "b");
    nemo_clear_rules();
    expect_int("cleared", (long)nemo_rule_count(), 0);

    nemo_free_string(NULL);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
