/*
 * Keeps one symbolic link pointing at the bundled client. `bundled_cli` derives the target from
 * the daemon's own path, and `ensure` compares it with what stands at the link's place, then
 * creates, repoints or leaves it. Both judge a bundled client by the ending of its path alone.
 * File system errors come back as text through `io_failure`.
 */
#include "cli_link.hpp"

#include <system_error>

#include <fmt/format.h>

namespace ondac::daemon::cli_link {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundledSuffix = ".app/Contents/MacOS/ondac";

bool is_bundled_client(const fs::path& p) { return p.native().ends_with(kBundledSuffix); }

Result<Outcome, std::string> io_failure(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return Failure(fmt::format("cannot {} {}: {}", what, p.string(), ec.message()));
}

}  // namespace

// The names are indexed by the enum's value, so their order must follow `Outcome`.
std::string_view name_of(Outcome outcome) {
  static constexpr std::array<std::string_view, 5> kNames{"Created", "Repointed", "AlreadyThere",
                                                          "Foreign", "NotBundled"};
  return kNames[static_cast<std::size_t>(outcome)];
}

std::optional<fs::path> bundled_cli(const fs::path& executable) {
  // A bare name such as "ondacd" has no directory to look beside. From
  // "/Applications/A.app/Contents/MacOS/ondacd" the result is
  // "/Applications/A.app/Contents/MacOS/ondac".
  if (!executable.has_parent_path()) return std::nullopt;
  fs::path client = executable.parent_path() / "ondac";
  if (!is_bundled_client(client)) return std::nullopt;
  return client;
}

Result<Outcome, std::string> ensure(const fs::path& directory, const std::optional<fs::path>& target) {
  if (!target) return Outcome::NotBundled;
  const fs::path link = directory / "ondac";
  std::error_code ec;
  // Looks at the link itself, not through it, so a link whose target is gone still counts as a
  // link.
  const fs::file_status st = fs::symlink_status(link, ec);
  // A missing link may also set `ec`; that is the ordinary first run, not a failure.
  if (ec && st.type() != fs::file_type::not_found) return io_failure("read", link, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(directory, ec);
    if (ec) return io_failure("create", directory, ec);
    fs::create_symlink(*target, link, ec);
    if (ec) return io_failure("create the link", link, ec);
    return Outcome::Created;
  }
  if (st.type() != fs::file_type::symlink) return Outcome::Foreign;
  const fs::path destination = fs::read_symlink(link, ec);
  if (ec) return io_failure("read the link", link, ec);
  // Compares the stored text of the link, without resolving it: another spelling of the same file
  // does not count as equal.
  if (destination == *target) return Outcome::AlreadyThere;
  if (!is_bundled_client(destination)) return Outcome::Foreign;
  // `create_symlink` does not replace an existing name, so the old link has to go first.
  fs::remove(link, ec);
  if (ec) return io_failure("remove the link", link, ec);
  fs::create_directories(directory, ec);
  if (ec) return io_failure("create", directory, ec);
  fs::create_symlink(*target, link, ec);
  if (ec) return io_failure("create the link", link, ec);
  return Outcome::Repointed;
}

}  // namespace ondac::daemon::cli_link
