/*
 * Checks that preferred_languages turns the NULL-terminated name array from g_get_language_names
 * into language tags in their original order. Underscores become hyphens, codeset and modifier
 * suffixes are dropped, and repeats collapse to the first one seen. C and POSIX give nothing, and
 * names that are not locale names are skipped.
 */
#include "shell/gtk/web/web_languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::shell::gtk {
namespace {

// One glib name list and the tags it must give; the de_DE case shows four spellings of the same
// locale giving a single de-DE.
struct LanguageCase {
  std::vector<const char*> glib_names;  // as g_get_language_names() gives them
  std::vector<std::string> expected;
};

TEST(WebLanguages, TagsFromTheLocaleNamesInOrder) {
  const LanguageCase cases[] = {
      {{"pt_BR.UTF-8", "pt_BR", "pt.UTF-8", "pt", "C"}, {"pt-BR", "pt"}},
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en-US", "en"}},
      // LANGUAGE with several entries: each, in its order.
      {{"it_IT", "it", "es_ES", "es", "C"}, {"it-IT", "it", "es-ES", "es"}},
      {{"de_DE.ISO-8859-1@euro", "de_DE@euro", "de_DE", "de@euro", "de", "C"}, {"de-DE", "de"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX", "C"}, {}},
      {{"x y", "<b>", "sr_RS@latin", "C"}, {"sr-RS"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> names = c.glib_names;
    // The function takes the NULL-terminated form, so the terminator is appended and data() then
    // looks like the array glib returns; the empty case becomes an array holding only the
    // terminator.
    names.push_back(nullptr);
    EXPECT_EQ(preferred_languages(names.data()), c.expected) << (c.glib_names.empty() ? "(none)" : c.glib_names[0]);
  }
  // A null array itself answers an empty list.
  EXPECT_TRUE(preferred_languages(nullptr).empty());
}

}  // namespace
}  // namespace kv::shell::gtk
