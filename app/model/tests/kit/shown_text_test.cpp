// Outside text made safe to show: controls and direction marks replaced, tooltips cut whole.
#include <gtest/gtest.h>

#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model {
namespace {

TEST(ShownText, ControlsSeparatorsInvisiblesAndBrokenBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"<u>x</u> & \"q\"", "<u>x</u> & \"q\""},  // markup is text, escaped by the view
      {"a\nb\tc\rd", "a" + r + "b" + r + "c" + r + "d"},
      {std::string("nul\0x", 5), "nul" + r + "x"},
      {"del\x7F", "del" + r},
      {"c1\xC2\x85", "c1" + r},                          // U+0085
      {"evil\xE2\x80\xAEgpj.exe", "evil" + r + "gpj.exe"},  // right-to-left override
      {"iso\xE2\x81\xA6x\xE2\x81\xA9", "iso" + r + "x" + r},
      {"mark\xE2\x80\x8F", "mark" + r},
      {"bad\xFF", "bad" + r},
      {"caf\xC3\xA9 \xF0\x9F\x94\xA5", "caf\xC3\xA9 \xF0\x9F\x94\xA5"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line" + r + "sep" + r},  // U+2028, U+2029
      {"zero\xE2\x80\x8Bwidth\xE2\x81\xA0", "zero" + r + "width" + r},  // U+200B, U+2060
      {"\xEF\xBB\xBF" "bom\xC2\xADshy", r + "bom" + r + "shy"},        // U+FEFF, U+00AD
      {"tag\xF3\xA0\x80\x81", "tag" + r},                          // U+E0001
      // Neighbours of the hidden ranges stay as they are.
      {"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA5\xC2\xA0", "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA5\xC2\xA0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown_text(in), out) << in;
}

TEST(ShownText, TooltipsCutAtTwoThousandCharactersNeverInsideOne) {
  EXPECT_EQ(cut_text("abc", 2), "ab");
  EXPECT_EQ(cut_text("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut_text("", 5), "");
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "\xC3\xA9";
  const auto tip = shown_tooltip(long_text);
  EXPECT_EQ(tip.size(), 4000u);
  const std::string mib(1 << 20, 'x');
  EXPECT_EQ(shown_tooltip(mib).size(), kTooltipChars);
}

}  // namespace
}  // namespace ondara::model
