/*
 * Cuts a developer's name out of a certificate summary by plain text search, and gives an empty
 * list as the management evidence for a process.
 */
#include "ondara/model/inspector/code_signer.hpp"

namespace ondara::model {

std::string developer_name(std::string_view summary) {
  if (const auto colon = summary.find(':'); colon != std::string_view::npos) {
    summary.remove_prefix(colon + 1);
  }
  if (summary.ends_with(')')) {
    // The last "(" is taken, so earlier brackets stay: "X: Foo (Bar) Ltd (AB12)" gives "Foo (Bar)
    // Ltd".
    if (const auto open = summary.rfind('('); open != std::string_view::npos) {
      summary = summary.substr(0, open);
    }
  }
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = summary.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = summary.find_last_not_of(kSpace);
  return std::string(summary.substr(first, last - first + 1));
}

namespace ManagedPolicy {

std::vector<std::string> evidence(const ProcessSample&) { return {}; }

}  // namespace ManagedPolicy

}  // namespace ondara::model
