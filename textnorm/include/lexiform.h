/* Lexiform: text normalisation for speech.
 *
 * ITN turns spoken forms into written ones ("twenty three dollars" -> "$23");
 * TN turns written forms into spoken ones. Strings are NUL-terminated UTF-8.
 * Every char* result except nemo_version()'s is a fresh string owned by the
 * caller, released with nemo_free_string() exactly once. NULL marks an
 * unusable argument (NULL or invalid UTF-8) or result. All functions may be
 * called from any thread at once. */
#ifndef LEXIFORM_H
#define LEXIFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LEXIFORM_API __attribute__((visibility("default")))
#else
#define LEXIFORM_API
#endif

/* Whole-string ITN. */
LEXIFORM_API char* nemo_normalize(const char* text);
/* Sentence ITN, span limit 16. */
LEXIFORM_API char* nemo_normalize_sentence(const char* text);
/* Sentence ITN; max_span_tokens 0 means 16; a flag is on when nonzero. */
LEXIFORM_API char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span_tokens,
                                                        int32_t keep_second);
/* Whole-string English TN. */
LEXIFORM_API char* nemo_tn_normalize(const char* text);
/* Sentence English TN, span limit 16. */
LEXIFORM_API char* nemo_tn_normalize_sentence(const char* text);
/* Grammar TN in one of "en", "zh", "ja", "fr", "es", "de", "hi". */
LEXIFORM_API char* nemo_tn_fst(const char* text, const char* lang);
/* Adds or replaces a process-wide ITN rule. */
LEXIFORM_API void nemo_add_rule(const char* spoken, const char* written);
/* Removes the rules for `spoken`; 1 if the list got shorter, else 0. */
LEXIFORM_API int32_t nemo_remove_rule(const char* spoken);
LEXIFORM_API void nemo_clear_rules(void);
LEXIFORM_API uint32_t nemo_rule_count(void);
/* Static version text; never free it. */
LEXIFORM_API const char* nemo_version(void);
/* Releases a string returned by the functions above; NULL is ignored. */
LEXIFORM_API void nemo_free_string(char* s);

#ifdef __cplusplus
}
#endif

#endif /* LEXIFORM_H */
