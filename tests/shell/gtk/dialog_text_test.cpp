/*
 * Checks shown_text, which shortens a message to a byte bound and a line bound for a dialog. A cut
 * text ends in an ellipsis that counts toward the bytes, and no UTF-8 character is split. The
 * first test traces cases by hand. The second feeds texts of up to ten million bytes and checks
 * the bounds, the ending, and that the kept start is the input's own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/gtk/gtk_facilities.hpp"

using kv::shell::gtk::shown_text;

namespace {
// Whether `s` is whole UTF-8 (no character cut).
bool whole_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; any other lead counts as a cut character.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A character running past the end means the text was cut inside it.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Repeats unit until at least bytes long, so the result can pass bytes by part of one unit.
std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}
}  // namespace

TEST(DialogText, ShowsWhatFitsAndCutsTheRestWithAnEllipsisOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes, max_lines;
    std::string shown;
  } cases[] = {
      {"short: whole", "Pasta inválida", 100, 3, "Pasta inválida"},
      {"exactly the bytes: whole", "abcdefghij", 10, 3, "abcdefghij"},
      {"one byte over: cut with room for the mark", "abcdefghijk", 10, 3, "abcdefg…"},
      {"two-byte characters never split", "ããããããã", 10, 3, "ããã…"},          // 14 bytes; 7 kept, 6 fit
      {"three-byte characters never split", "错误信息错误", 10, 3, "错误…"},  // 18 bytes; 7 kept, 6 fit
      {"four-byte characters never split", "🏁🏁🏁🏁", 10, 3, "🏁…"},              // 16 bytes; 7 kept, 4 fit
      {"lines over the bound: cut at the line's end", "a\nb\nc\nd", 100, 3, "a\nb\nc…"},
      {"as many lines as the bound: whole", "a\nb\nc", 100, 3, "a\nb\nc"},
      {"a last line ending in a newline: whole", "a\nb\nc\n", 100, 3, "a\nb\nc\n"},
      {"empty lines count", std::string(50, '\n'), 100, 3, "\n\n…"},
      {"a title on one line", "Erro\nno envio", 100, 1, "Erro…"},
      {"the byte bound before the line bound", "abcdefgh\nij", 8, 3, "abcde…"},
      {"empty", "", 10, 3, ""},
  };
  // For one byte over, 11 bytes exceed 10, and the three-byte ellipsis leaves 7 bytes of text,
  // giving abcdefg… at exactly 10 bytes.
  for (const auto& c : cases) {
    const std::string shown = shown_text(c.text, c.max_bytes, c.max_lines);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_LE(shown.size(), c.max_bytes) << c.name;
    EXPECT_TRUE(whole_utf8(shown)) << c.name;
  }
}

TEST(DialogText, AMessageOfMegabytesShowsAtMostTheBoxBounds) {
  for (const std::string unit : {"erro ", "x", "linha\n", "ação ", "错误", "🏁", "\n"}) {
    for (std::size_t bytes : {100'000u, 10'000'000u}) {
      const std::string text = repeated(unit, bytes);
      const std::string shown = shown_text(text, kv::shell::gtk::kMessageBytes, kv::shell::gtk::kMessageLines);
      EXPECT_LE(shown.size(), kv::shell::gtk::kMessageBytes) << unit;
      // At most kMessageLines lines means at most one fewer newline.
      EXPECT_LE(std::count(shown.begin(), shown.end(), '\n'), long(kv::shell::gtk::kMessageLines) - 1) << unit;
      EXPECT_TRUE(shown.ends_with("…")) << unit;
      EXPECT_TRUE(whole_utf8(shown)) << unit;
      // The ellipsis takes the last three bytes, so the bytes before it must equal the input's
      // first bytes.
      EXPECT_EQ(text.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << "the start is the text's own";
    }
  }
}
