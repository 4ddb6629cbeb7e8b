/*
 * Checks the choice of an admin group and the warning given when none is found. A table drives
 * choose_admin_group with an optional override and a lookup over a map, so those rows do not
 * depend on the machine's groups. A second test sets the override variable and calls it without
 * arguments, which reaches the real group database.
 */
#include "spine/admin_group.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ondac::daemon {
namespace {

TEST(AdminGroup, FirstExistingDefaultOrTheOverride) {
  struct Case {
    std::string name;
    std::map<std::string, std::uint32_t> groups;
    std::optional<std::string> override_name;
    std::optional<AdminGroup> chosen;
    std::string warning_part;
  };
  const Case cases[] = {
      {"Debian", {{"sudo", 27}, {"adm", 4}}, std::nullopt, AdminGroup{"sudo", 27}, ""},
      {"sudo before wheel", {{"wheel", 10}, {"sudo", 27}}, std::nullopt, AdminGroup{"sudo", 27}, ""},
      {"Fedora", {{"wheel", 10}, {"admin", 80}}, std::nullopt, AdminGroup{"wheel", 10}, ""},
      {"only admin", {{"admin", 80}}, std::nullopt, AdminGroup{"admin", 80}, ""},
      {"none", {{"adm", 4}}, std::nullopt, std::nullopt, "No admin group (sudo, wheel or admin)"},
      {"override", {{"sudo", 27}, {"ops", 1500}}, "ops", AdminGroup{"ops", 1500}, ""},
      {"override missing: no fallback", {{"sudo", 27}}, "ops", std::nullopt, "Admin group 'ops' named by"},
      {"empty override is no override", {{"sudo", 27}}, "", AdminGroup{"sudo", 27}, ""},
  };
  for (const auto& c : cases) {
    // A name missing from the map yields nullopt, which moves the default search on: with wheel 10
    // and admin 80, sudo misses and wheel answers 10.
    const auto choice = choose_admin_group(c.override_name, [&](const std::string& n) -> std::optional<std::uint32_t> {
      const auto it = c.groups.find(n);
      if (it == c.groups.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(choice.group, c.chosen) << c.name;
    if (c.warning_part.empty()) {
      EXPECT_TRUE(choice.warning.empty()) << c.name;
    } else {
      EXPECT_NE(choice.warning.find(c.warning_part), std::string::npos) << c.name << ": " << choice.warning;
      EXPECT_NE(choice.warning.find("0600"), std::string::npos) << choice.warning;
    }
  }
}

TEST(AdminGroup, GroupDatabaseIsRead) {
  // Group 0 is "root" on Linux.
  setenv(kAdminGroupVariable, "root", 1);
  const auto real = choose_admin_group();
  // Unset before the assertions, because a failing ASSERT leaves the test at once and later tests
  // would see the override.
  unsetenv(kAdminGroupVariable);
  ASSERT_TRUE(real.group.has_value()) << real.warning;
  EXPECT_EQ(real.group->gid, 0u);
}

}  // namespace
}  // namespace ondac::daemon
