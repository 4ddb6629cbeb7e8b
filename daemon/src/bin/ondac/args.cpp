/*
 * Parses the words of a command line against a tree of CommandSpec and yields either Matches or a
 * Stop that holds the text and exit status to end with. parse walks the words once, growing a
 * Chain as subcommands are named and storing values by argument id; then it checks the rules
 * between arguments; last it fills in environment values and defaults. That order lets the rules
 * see typed values alone. Help, usage lines and error texts are built from the same Chain, so they
 * fit the command reached so far.
 */
#include "ondac/args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/json_text.hpp"

namespace ondac::cli::args {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Lets "-5" pass as a value or positional where "-x" is taken for an option. Only digits may
// follow the dash, so "-" and "-1.5" do not count.
bool is_negative_number(std::string_view s) {
  return s.size() > 1 && s[0] == '-' &&
         s.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

bool valid_utf8(std::string_view s) { return json::to_valid_utf8(s) == s; }

// The command chain from the root down to the current command.
struct Chain {
  const CommandSpec* root;
  // Starts with root and is never empty, which current() relies on; it stays one longer than
  // names.
  std::vector<const CommandSpec*> commands;
  std::vector<std::string_view> names;  // below the root

  const CommandSpec& current() const { return *commands.back(); }
};

std::string full_name(const Chain& chain) {
  std::string out(chain.root->name);
  for (auto n : chain.names) {
    out += ' ';
    out += n;
  }
  return out;
}

std::string option_form(const ArgSpec& a) {
  switch (a.kind) {
    case Kind::Flag:
      return fmt::format("--{}", a.id);
    case Kind::Option:
      return fmt::format("--{} <{}>", a.id, a.value_name);
    case Kind::Positional:
      break;
  }
  return a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
}

// The arguments usable at the current command, its own first. The root's are added only below the
// root, where they are not already listed, and only if global_args is set. The pointers lead into
// the spec tree, which must outlive them.
std::vector<const ArgSpec*> visible_args(const Chain& chain) {
  std::vector<const ArgSpec*> out;
  for (const auto& a : chain.current().args) out.push_back(&a);
  if (chain.commands.size() > 1 && chain.root->global_args) {
    for (const auto& a : chain.root->args) out.push_back(&a);
  }
  return out;
}

std::string usage(const Chain& chain) {
  std::string out = full_name(chain);
  const auto args = visible_args(chain);
  out += " [OPTIONS]";  // every command has at least -h
  for (const ArgSpec* a : args) {
    if (a->kind == Kind::Option && a->required) out += " " + option_form(*a);
  }
  for (const ArgSpec* a : args) {
    if (a->kind == Kind::Positional) out += " " + option_form(*a);
  }
  if (!chain.current().subcommands.empty()) out += " <COMMAND>";
  return out;
}

// Builds the help page of the current command. All rows are collected before any is printed,
// because the column widths depend on the longest of them. long_form picks after_long_help over
// after_help when there is one.
std::string help_of(const Chain& chain, bool long_form) {
  const CommandSpec& cmd = chain.current();
  const bool is_root = chain.commands.size() == 1;
  std::string out;
  out += cmd.about;
  out += "\n\nUsage: ";
  out += usage(chain);
  out += '\n';

  // One column for every name, as wide as the widest.
  std::vector<std::pair<std::string, std::string>> command_rows;
  for (const auto& sub : cmd.subcommands) command_rows.emplace_back(sub.name, sub.about);
  if (!cmd.subcommands.empty()) command_rows.emplace_back("help", kHelpAbout);

  std::vector<std::pair<std::string, std::string>> positional_rows;
  std::vector<std::pair<std::string, std::string>> option_rows;
  for (const ArgSpec* a : visible_args(chain)) {
    std::string text(a->help);
    const auto add = [&text](const std::string& extra) {
      if (!text.empty()) text += ' ';
      text += extra;
    };
    if (!a->default_value.empty()) add(fmt::format("[default: {}]", a->default_value));
    if (!a->possible.empty()) {
      std::string list;
      for (auto p : a->possible) list += (list.empty() ? "" : ", ") + std::string(p);
      add(fmt::format("[possible values: {}]", list));
    }
    if (!a->env.empty()) add(fmt::format("[env: {}]", a->env));
    if (a->kind == Kind::Positional) {
      positional_rows.emplace_back(option_form(*a), text);
    } else {
      // Four spaces stand where a short form such as "-h, " would be, so the long names line up.
      option_rows.emplace_back("    " + option_form(*a), text);
    }
  }
  const bool differs = !cmd.after_long_help.empty();
  option_rows.emplace_back(
      "-h, --help", differs && !long_form ? "Print help (see more with '--help')" : "Print help");
  if (is_root && !cmd.version.empty()) option_rows.emplace_back("-V, --version", "Print version");

  // Commands get their own column; arguments and options share one.
  const auto widest = [](const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t w = 0;
    for (const auto& r : rows) w = std::max(w, r.first.size());
    return w;
  };
  const std::size_t arg_width = std::max(widest(positional_rows), widest(option_rows));
  const auto section = [&](std::string_view title,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) return;
    // The address tells the command rows from the others, so section must be given command_rows
    // itself and not a copy.
    const std::size_t width = &rows == &command_rows ? widest(rows) : arg_width;
    out += '\n';
    out += title;
    out += ":\n";
    for (const auto& [name, text] : rows) {
      std::string line = "  " + name;
      if (!text.empty()) {
        // With a width of 15, the 10 characters of "-h, --help" get 7 spaces, so each text starts
        // two columns past the widest name. width must not be below name.size(), or the unsigned
        // subtraction would wrap.
        line.append(width - name.size() + 2, ' ');
        line += text;
      }
      out += line;
      out += '\n';
    }
  };
  section("Commands", command_rows);
  section("Arguments", positional_rows);
  section("Options", option_rows);

  const std::string& after = long_form && differs ? cmd.after_long_help : cmd.after_help;
  if (!after.empty()) {
    out += '\n';
    out += after;
    out += '\n';
  }
  return out;
}

Stop error_stop(const Chain& chain, std::string_view message) {
  return Stop{2, false,
              fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                          message, usage(chain))};
}

const CommandSpec* find_sub(const CommandSpec& cmd, std::string_view name) {
  for (const auto& s : cmd.subcommands) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Searches what is visible here, so a root option typed after a subcommand is found only with
// global_args. kind_not shuts out one kind: parse passes Positional, so a positional's id cannot
// be typed as an option.
const ArgSpec* find_arg(const Chain& chain, std::string_view id, Kind kind_not) {
  for (const ArgSpec* a : visible_args(chain)) {
    if (a->id == id && a->kind != kind_not) return a;
  }
  return nullptr;
}

// Searches the whole chain, including root arguments that global_args does not open to the
// subcommand. It serves to word messages about the other argument in a rule, whose id may belong
// to any level.
const ArgSpec* find_any(const Chain& chain, std::string_view id) {
  for (const CommandSpec* c : chain.commands) {
    for (const auto& a : c->args) {
      if (a.id == id) return &a;
    }
  }
  return nullptr;
}

// Returns the message for a refused value, or none. A closed set settles the matter by itself: a
// listed value is accepted without calling check.
std::optional<std::string> refuse_value(const ArgSpec& a, std::string_view value) {
  if (!a.path && !valid_utf8(value)) return "invalid UTF-8 was detected in one or more arguments";
  if (!a.possible.empty()) {
    if (std::find(a.possible.begin(), a.possible.end(), value) != a.possible.end()) {
      return std::nullopt;
    }
    std::string list;
    for (auto p : a.possible) list += (list.empty() ? "" : ", ") + std::string(p);
    return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value,
                       option_form(a), list);
  }
  if (a.check != nullptr) {
    if (auto reason = a.check(value)) {
      return fmt::format("invalid value '{}' for '{}': {}", value, option_form(a), *reason);
    }
  }
  return std::nullopt;
}

// `help` as a subcommand: the rest of the words name the command whose help is wanted.
std::variant<Matches, Stop> help_subcommand(Chain chain, const std::vector<std::string>& argv,
                                            std::size_t from) {
  // chain is a copy of the caller's, so it can be extended freely here. With no words left, the
  // page is that of the command under which "help" was typed.
  for (std::size_t i = from; i < argv.size(); ++i) {
    const CommandSpec* sub = find_sub(chain.current(), argv[i]);
    if (sub == nullptr) {
      return error_stop(chain, fmt::format("unrecognized subcommand '{}'", argv[i]));
    }
    chain.commands.push_back(sub);
    chain.names.push_back(sub->name);
  }
  return Stop{0, true, help_of(chain, true)};
}

}  // namespace

std::variant<Matches, Stop> parse(const CommandSpec& root, const std::vector<std::string>& argv,
                                  const Environment& env) {
  Chain chain{&root, {&root}, {}};
  Matches m;
  std::size_t positional = 0;
  bool only_positionals = false;

  if (argv.empty()) return Stop{2, false, help_of(chain, false)};

  // Typed values all go through here. m is keyed by id alone, so an id used at two levels counts
  // as the same argument. Flags skip refuse_value because their value is the parser's own "true".
  const auto store = [&](const ArgSpec& a, std::string value) -> std::optional<Stop> {
    if (m.has(a.id)) {
      return error_stop(
          chain, fmt::format("the argument '{}' cannot be used multiple times", option_form(a)));
    }
    if (a.kind != Kind::Flag) {
      if (auto why = refuse_value(a, value)) return error_stop(chain, *why);
    }
    m.values.emplace(std::string(a.id), std::move(value));
    return std::nullopt;
  };

  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& tok = argv[i];
    if (!only_positionals && tok == "--") {
      only_positionals = true;
      continue;
    }
    if (!only_positionals && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
      const auto eq = tok.find('=');
      // For "--limit=5" eq is 7, so five characters from index 2 give "limit". Without "=" the
      // rest of the word is the name.
      const std::string_view name =
          std::string_view(tok).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "help") return Stop{0, true, help_of(chain, true)};
      if (name == "version" && chain.commands.size() == 1 && !root.version.empty()) {
        return Stop{0, true, fmt::format("{} {}\n", root.name, root.version)};
      }
      const ArgSpec* a = find_arg(chain, name, Kind::Positional);
      if (a == nullptr) {
        return error_stop(chain, fmt::format("unexpected argument '--{}' found", name));
      }
      if (a->kind == Kind::Flag) {
        if (eq != std::string::npos) {
          return error_stop(
              chain, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                 tok.substr(eq + 1), option_form(*a)));
        }
        if (auto stop = store(*a, "true")) return *stop;
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        // The next word is taken as the value unless it looks like an option: "--pid -5" takes
        // "-5", while "--pid --json" fails. An empty word and a lone "-" are values too.
        value = tok.substr(eq + 1);
      } else if (i + 1 < argv.size() && (argv[i + 1].empty() || argv[i + 1][0] != '-' ||
                                         argv[i + 1] == "-" || is_negative_number(argv[i + 1]))) {
        value = argv[++i];
      } else {
        return error_stop(chain, fmt::format("a value is required for '{}' but none was supplied",
                                             option_form(*a)));
      }
      if (auto stop = store(*a, std::move(value))) return *stop;
      continue;
    }
    if (!only_positionals && tok.size() > 1 && tok[0] == '-' && !is_negative_number(tok)) {
      if (tok == "-h") return Stop{0, true, help_of(chain, false)};
      if (tok == "-V" && chain.commands.size() == 1 && !root.version.empty()) {
        return Stop{0, true, fmt::format("{} {}\n", root.name, root.version)};
      }
      return error_stop(chain, fmt::format("unexpected argument '{}' found", tok));
    }
    const CommandSpec& cmd = chain.current();
    // While a command has subcommands, a bare word must name one of them or be "help"; such a
    // command never fills positional slots of its own.
    if (!cmd.subcommands.empty()) {
      if (tok == "help") return help_subcommand(chain, argv, i + 1);
      const CommandSpec* sub = find_sub(cmd, tok);
      if (sub == nullptr) {
        return error_stop(chain, fmt::format("unrecognized subcommand '{}'", tok));
      }
      chain.commands.push_back(sub);
      chain.names.push_back(sub->name);
      // The spec's name is pushed, not tok: path holds views, and tok belongs to argv, which may
      // be gone when the caller reads path.
      m.path.push_back(sub->name);
      positional = 0;
      continue;
    }
    const ArgSpec* slot = nullptr;
    std::size_t seen = 0;
    for (const auto& a : cmd.args) {
      if (a.kind != Kind::Positional) continue;
      if (seen++ == positional) {
        slot = &a;
        break;
      }
    }
    if (slot == nullptr)
      return error_stop(chain, fmt::format("unexpected argument '{}' found", tok));
    ++positional;
    if (auto stop = store(*slot, tok)) return *stop;
  }

  // The words ended at a command that needs a subcommand. Below the root its short help goes to
  // standard error with status 2; at the root an error says what is missing.
  if (!chain.current().subcommands.empty()) {
    if (chain.commands.size() > 1) return Stop{2, false, help_of(chain, false)};
    return error_stop(
        chain, fmt::format("'{}' requires a subcommand but one was not provided", root.name));
  }

  // Rules between the arguments the user gave, before defaults fill in.
  for (const CommandSpec* c : chain.commands) {
    for (const auto& a : c->args) {
      const bool present = m.has(a.id);
      if (present) {
        for (auto other : a.conflicts) {
          if (m.has(other)) {
            const ArgSpec* o = find_any(chain, other);
            return error_stop(
                chain, fmt::format("the argument '{}' cannot be used with '{}'", option_form(a),
                                   o ? option_form(*o) : std::string(other)));
          }
        }
        for (auto other : a.requires_all) {
          if (!m.has(other)) {
            const ArgSpec* o = find_any(chain, other);
            return error_stop(
                chain, fmt::format("the following required arguments were not provided:\n  {}",
                                   o ? option_form(*o) : std::string(other)));
          }
        }
        continue;
      }
      // Reached only for an absent argument. One typed id from required_unless is enough to excuse
      // it; an empty list leaves the decision to required.
      const bool excused = std::any_of(a.required_unless.begin(), a.required_unless.end(),
                                       [&](std::string_view o) { return m.has(o); });
      const bool needed = a.required || (!a.required_unless.empty() && !excused);
      if (needed) {
        // option_form would put an argument that is needed only through required_unless in square
        // brackets, as if it were optional.
        const std::string form =
            a.kind == Kind::Positional ? fmt::format("<{}>", a.value_name) : option_form(a);
        return error_stop(
            chain, fmt::format("the following required arguments were not provided:\n  {}", form));
      }
    }
  }

  // Environment fallbacks (an empty value counts as absent) and defaults.
  for (const CommandSpec* c : chain.commands) {
    for (const auto& a : c->args) {
      // Typed beats environment, and environment beats default. Environment values pass
      // refuse_value like typed ones; defaults are stored unchecked, so the table must hold valid
      // ones.
      if (m.has(a.id)) continue;
      if (!a.env.empty()) {
        const auto it = env.find(a.env);
        if (it != env.end() && !it->second.empty()) {
          if (auto why = refuse_value(a, it->second)) return error_stop(chain, *why);
          m.values.emplace(std::string(a.id), it->second);
          continue;
        }
      }
      if (!a.default_value.empty())
        m.values.emplace(std::string(a.id), std::string(a.default_value));
    }
  }
  return m;
}

}  // namespace ondac::cli::args
