/*
 * Asks the daemon for a process's executable path and start time, then computes the digest of the
 * running image and prints it with a lookup address. When the image is refused, the file at the
 * same path is read instead and a note says so. Every other obstacle ends in a failure, so a
 * digest is not printed without a known source. The daemon's reply is read through member(), which
 * turns a missing level into null, so the checks on path and start time also cover an incomplete
 * reply.
 */
#include "ondac/hash.hpp"

#include <string_view>

#include <fmt/format.h>

#include "ondac/commands.hpp"

#ifndef ONDARA_LOOKUP_HOST
// The guard lets the build define another host on the compiler's command line; this value applies
// when it does not.
#define ONDARA_LOOKUP_HOST "www.virustotal.com"
#endif

namespace ondac::cli::hash {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Accepts both integer forms of the JSON library, since a non-negative number may be stored as
// signed. A negative number, a float such as 5.0 or a null gives none.
std::optional<std::uint64_t> unsigned_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

CliError cannot_read(const std::string& path, const ReadError& error) {
  return unavailable_data(
      fmt::format("cannot read {}: {}", commands::escape_controls(path), error.text));
}

CliError exited_before(std::int32_t pid) {
  return unavailable_data(fmt::format("pid {} exited before its executable was read", pid));
}

}  // namespace

std::string_view lookup_host() { return ONDARA_LOOKUP_HOST; }

std::string lookup_address(std::string_view digest) {
  return fmt::format("https://{}/gui/file/{}", lookup_host(), digest);
}

Result<Output, CliError> hash(Client& client, std::int32_t pid) {
  Json params = Json::object();
  params["pid"] = pid;
  auto detail = client.call("GetProcessDetail", params);
  if (!detail.ok()) {
    if (detail.error().kind == CliErrorKind::UnavailableData) {
      // If the helper returns a text, it replaces the daemon's error. The kind stays
      // UnavailableData, so the exit status is the same either way.
      if (auto note = commands::first_readings_pending(client)) return Failure{unavailable_data(std::move(*note))};
    }
    return Failure{std::move(detail).error()};
  }

  const Json& sample = member(member(*detail, "process"), "sample");
  const Json& command = member(sample, "command");
  // The empty test must come before front(), which has no defined result on an empty string. A
  // bare command name such as "sh" is refused too, because it does not say which file to read.
  if (!command.is_string() || command.get<std::string>().empty() ||
      command.get<std::string>().front() != '/') {
    return Failure{unavailable_data(fmt::format("the daemon knows no executable path for pid {}", pid))};
  }
  const std::string path = command.get<std::string>();
  if (path.ends_with(kDeletedSuffix)) {
    // The daemon saw the running file deleted: no file on disk is the image any more.
    return Failure{unavailable_data(fmt::format(
        "cannot read {}: the executable of pid {} was deleted after it started",
        commands::escape_controls(path), pid))};
  }
  const auto start_ticks = unsigned_of(member(sample, "start_time"));
  // A pid can be reused, so the number alone does not identify a process. Without a usable start
  // time there is nothing to tell two holders of the pid apart, and the run ends here.
  if (!start_ticks) return Failure{exited_before(pid)};

  std::string digest;
  // Stays null, and is printed as null in the data, when the image reader makes no statement about
  // the file or when the digest comes from the path.
  Json on_disk(nullptr);
  std::string note;
  auto image = sha256_of_running_image(pid, *start_ticks, path);
  if (image.ok()) {
    digest = image->sha256;
    if (image->on_disk) {
      on_disk = on_disk_name(*image->on_disk);
      if (*image->on_disk != OnDisk::Same) {
        note = fmt::format("note: {} was {} after pid {} started; the digest is of the running image",
                           commands::escape_controls(path), on_disk_name(*image->on_disk), pid);
      }
    }
  } else if (image.error().failure == ImageFailure::Refused) {
    // Another user's process: its image cannot be opened, but the file at its path may be.
    // The path comes from the daemon: a link put in its place is not followed.
    auto file = sha256_file(path, /*no_follow=*/true);
    // The error shown is that of the file at the path, not the earlier refusal of the image.
    if (!file.ok()) return Failure{cannot_read(path, file.error())};
    digest = std::move(file).value();
    note = fmt::format(
        "note: the running image of pid {} cannot be read ({}); the digest is of {} as it is on "
        "disk now",
        pid, image.error().read.text, commands::escape_controls(path));
  } else if (image.error().failure == ImageFailure::Gone) {
    return Failure{exited_before(pid)};
  } else {
    return Failure{cannot_read(path, image.error().read)};
  }

  const std::string address = lookup_address(digest);
  Output out;
  out.command = "hash";
  // The text escapes the path because it goes to a terminal; the data below carries the path as
  // the daemon sent it.
  out.text = fmt::format("{}  {}\n{}", digest, commands::escape_controls(path), address);
  if (!note.empty()) out.text += "\n" + note;
  out.data = Json::object();
  out.data["pid"] = pid;
  out.data["path"] = path;
  out.data["sha256"] = digest;
  out.data["virustotal"] = address;
  out.data["on_disk"] = on_disk;
  return out;
}

}  // namespace ondac::cli::hash
