#pragma once
// The names shown for processes: the daemon's display names, a tool's folder for an executable
// named only by its version (…/tool/versions/2.0.14 is "tool"), and "pid:N" names resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

class ProcessNames {
 public:
  ProcessNames(const std::vector<ProcessSample>& samples,
               const std::vector<ProcessView::DisplayName>& names);

  // The name to show for a reported name.
  std::string display(std::string_view reported) const;
  // The name to show for a reported name that comes with its process's pid (a connection's): the
  // name the process list shows for that pid when it has the row, so one process has one name
  // across the screens whichever reading named it; else display(reported).
  std::string display(std::string_view reported, std::int32_t pid) const;
  // The name the process list shows for a process reported under `reported` (a stored series'):
  // a current process of that name as the list shows it; else, for a name that is only a version,
  // its folder's; else the name itself. The daemon's other names (a renamed process's executable)
  // are not used, so that a process has the one name the list gives it on every screen.
  std::string listed(std::string_view reported) const;

  static std::string display_name(std::string_view name, const std::optional<std::string>& command);
  // The number of a "pid:N" name when it fits an Int32.
  static std::optional<std::int32_t> unnamed_pid(std::string_view name);

 private:
  std::unordered_map<std::int32_t, std::string> by_pid_;
  std::unordered_map<std::string, std::string> folder_by_name_;
  std::unordered_map<std::string, std::string> listed_by_name_;
};

}  // namespace ondara::model
