// What the process list says when its filters leave no row.
#include <gtest/gtest.h>

#include "ondara/model/monitor/process_view_spec.hpp"

namespace ondara::model {
namespace {

TEST(NoMatchText, NamesTheSearchAndTheChosenFilters) {
  struct Case {
    std::string_view search;
    LevelFilter level;
    SigningFilter signing;
    std::string_view text;
  };
  // A filter left at All adds no words, and with nothing set the text is empty. A search is quoted
  // first and the filters follow after "under"; without a search the sentence says "the filter"
  // instead. Level comes before signing, joined by a comma.
  const Case cases[] = {
      {"", LevelFilter::All, SigningFilter::All, ""},
      {"zzz", LevelFilter::All, SigningFilter::All, "No process matches \u201czzz\u201d."},
      {"", LevelFilter::Critical, SigningFilter::All, "No process matches the filter Critical."},
      {"cc1", LevelFilter::Warning, SigningFilter::All, "No process matches \u201ccc1\u201d under Warning."},
      {"", LevelFilter::All, SigningFilter::Unsigned, "No process matches the filter Unsigned."},
      {"x", LevelFilter::Normal, SigningFilter::ThirdParty,
       "No process matches \u201cx\u201d under Normal, Third party."},
  };
  for (const auto& c : cases) {
    // The texts hold typographic quotes as UTF-8, so the comparison is byte for byte.
    EXPECT_EQ(no_match_text(c.search, c.level, c.signing), c.text) << c.search;
  }
}

}  // namespace
}  // namespace ondara::model
