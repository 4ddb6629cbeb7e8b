#pragma once
// A small table-driven argument parser: commands, options, flags and positional arguments with
// value checks, possible values, defaults, an environment fallback, the rules between arguments,
// and generated help. The command table itself lives with the command line.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondac::cli::args {

// Checks one typed value; returns the reason it is refused, or none.
using Check = std::optional<std::string> (*)(std::string_view value);

enum class Kind { Flag, Option, Positional };

struct ArgSpec {
  std::string_view id;  // option name without dashes ("start-time"), or positional value name
  Kind kind = Kind::Option;
  std::string_view value_name;  // "START_TIME"; unused for flags
  std::string_view help;
  Check check = nullptr;
  std::vector<std::string_view> possible;  // a closed set, compared exactly, in this order
  std::string_view default_value;
  bool required = false;
  std::vector<std::string_view> required_unless;  // required unless one of these is present
  std::vector<std::string_view> requires_all;     // each of these must be present too
  std::vector<std::string_view> conflicts;        // none of these may be present
  std::string_view env;                           // environment fallback when absent
  bool path = false;                              // a file-system path: any bytes
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
  std::string after_help;       // shown by -h and --help
  std::string after_long_help;  // shown by --help alone, in place of after_help
  bool global_args = false;     // the root's args are accepted at every level
  std::string_view version;     // root only: -V and --version
};

// What a successful parse yields: the chosen command names below the root and every value by
// argument id (flags as "true"), defaults and environment values included.
struct Matches {
  std::vector<std::string_view> path;
  std::map<std::string, std::string, std::less<>> values;

  bool has(std::string_view id) const { return values.find(id) != values.end(); }
  const std::string* get(std::string_view id) const {
    const auto it = values.find(id);
    return it == values.end() ? nullptr : &it->second;
  }
};

// The run ends inside the parser: help or version on standard output (status 0), or an error or
// help on standard error (status 2).
struct Stop {
  int status = 2;
  bool to_stdout = false;
  std::string text;
};

using Environment = std::map<std::string, std::string, std::less<>>;

std::variant<Matches, Stop> parse(const CommandSpec& root, const std::vector<std::string>& argv,
                                  const Environment& env);

}  // namespace ondac::cli::args
