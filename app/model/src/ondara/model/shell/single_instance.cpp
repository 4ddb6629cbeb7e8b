/*
 * Tells a supervised start from a hand-started one by an environment variable, and combines that
 * with the number of other copies to decide what the starting copy does.
 */
#include "ondara/model/shell/single_instance.hpp"

#include <cstdlib>

namespace ondara::model::SingleInstance {

bool isSupervised(const std::map<std::string, std::string>& environment) {
  const auto it = environment.find(std::string(kSupervisedVariable));
  // An unset variable or a different value counts as hand-started.
  return it != environment.end() && it->second == kSupervisedBy;
}

bool isSupervised() {
  const char* value = std::getenv(std::string(kSupervisedVariable).c_str());
  return value != nullptr && std::string_view(value) == kSupervisedBy;
}

InstanceDecision decide(bool supervised, int other_copies) {
  if (other_copies == 0) return InstanceDecision::Run;
  return supervised ? InstanceDecision::TakeOver : InstanceDecision::Yield;
}

}  // namespace ondara::model::SingleInstance
