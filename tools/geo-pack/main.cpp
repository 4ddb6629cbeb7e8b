// geo-pack: the geo-IP pack tool.
//   geo-pack build --out PACK --country CSV... --asn CSV...
//     Builds the pack from range CSV files (the daemon's writer) into a temporary file beside
//     PACK, then renames it over PACK: a pack that a daemon has mapped is never rewritten in
//     place. Any refused line ends with status 1, naming the file and the line; no pack is left.
//   geo-pack lookup PACK IP...
//     Prints one JSON array, one row per address, as the daemon's LookupGeo answers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geo/geo.hpp"
#include "geo/pack_writer.hpp"

namespace {

using ondac::daemon::geo::IpAddress;
using ondac::daemon::geo::PackedGeo;
using ondac::daemon::geo::PackSummary;
using ondac::daemon::geo::PackWriter;

// Returns the status for a wrong command line, 2, so that callers can write `return usage()`;
// failures of the work itself give 1.
int usage() {
  std::cerr << "usage: geo-pack build --out PACK --country CSV... --asn CSV...\n"
               "       geo-pack lookup PACK IP...\n";
  return 2;
}

// Replaces `out` with the file's bytes, unchanged by any newline conversion. An empty file is a
// success with an empty text.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

// Puts `bytes` at `target` in one step: readers see the old file or the complete new one. `error`
// is set only when the result is false, and the failure paths after mkstemp remove the temporary
// file.
bool write_by_rename(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // The temporary file has to share the target's directory, because rename cannot cross file
  // systems. For the target "geo.pack" the pattern is "./.geo.pack.XXXXXX".
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the name it chose into `pattern`, so from here on `pattern` is the real path.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create a temporary file in " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& what) {
    // The error text is built first, since close and unlink may change errno.
    error = what + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(pattern.c_str());
    return false;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so each round goes on from `done`; an interrupted
    // call is repeated from the same place.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + pattern);
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable by its owner only; fchmod opens it to other readers whatever
  // the umask is.
  if (::fchmod(fd, 0644) != 0) return fail("cannot set the mode of " + pattern);
  // Flushing before the rename keeps the target's name from pointing at data that has not reached
  // the disk.
  if (::fsync(fd) != 0) return fail("cannot flush " + pattern);
  // `fail` is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    error = "cannot close " + pattern + ": " + std::strerror(errno);
    ::unlink(pattern.c_str());
    return false;
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    error = "cannot rename " + pattern + " to " + target.string() + ": " + std::strerror(errno);
    ::unlink(pattern.c_str());
    return false;
  }
  return true;
}

// Every file needs its own flag, as in `--country a.csv --country b.csv`. Files are read in
// command-line order, and the first one refused ends the run before anything is written. A
// repeated --out keeps the last value.
int build(int argc, char** argv) {
  std::string out;
  std::vector<std::pair<PackWriter::Kind, std::string>> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Flags come in pairs with a value, so a last word standing alone is refused here, before
    // argv[++i] could step past the end.
    if (i + 1 >= argc) return usage();
    if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--country") {
      inputs.emplace_back(PackWriter::Kind::Country, argv[++i]);
    } else if (arg == "--asn") {
      inputs.emplace_back(PackWriter::Kind::Asn, argv[++i]);
    } else {
      return usage();
    }
  }
  // One input of either kind is enough; country and AS files need not both be given.
  if (out.empty() || inputs.empty()) return usage();
  PackWriter writer;
  for (const auto& [kind, path] : inputs) {
    std::string text;
    if (!read_file(path, text)) {
      std::cerr << "geo-pack: cannot read " << path << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    if (auto added = writer.add_csv(kind, path, text); !added) {
      std::cerr << "geo-pack: " << added.error() << "\n";
      return 1;
    }
  }
  PackSummary summary;
  auto bytes = writer.build(&summary);
  if (!bytes) {
    std::cerr << "geo-pack: " << bytes.error() << "\n";
    return 1;
  }
  std::string error;
  if (!write_by_rename(out, *bytes, error)) {
    std::cerr << "geo-pack: " << error << "\n";
    return 1;
  }
  std::cout << "geo-pack: wrote " << out << " (" << summary.bytes << " bytes): " << summary.countries
            << " countries, " << summary.asns << " autonomous systems, keys: country IPv4 "
            << summary.country_v4_keys << ", country IPv6 " << summary.country_v6_keys << ", AS IPv4 "
            << summary.asn_v4_keys << ", AS IPv6 " << summary.asn_v6_keys << "; " << summary.as0_rows
            << " AS 0 rows written as gaps; " << summary.overlaps
            << " ranges starting inside another (the later start holds)\n";
  return 0;
}

// Turns a missing value into JSON null, so that each row has the same keys whether or not the pack
// knows the address.
nlohmann::json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

// Rows are collected and printed only after the loop, so one bad address gives status 1 and no
// partial array.
int lookup(int argc, char** argv) {
  if (argc < 4) return usage();
  const auto geo = PackedGeo::open(argv[2]);
  if (!geo.has_reader()) {
    std::cerr << "geo-pack: " << argv[2] << " is not a readable pack\n";
    return 1;
  }
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 3; i < argc; ++i) {
    const auto address = IpAddress::parse(argv[i]);
    if (!address) {
      std::cerr << "geo-pack: not an IP address: " << argv[i] << "\n";
      return 1;
    }
    const auto place = ondac::daemon::geo::place_of(address, geo);
    nlohmann::json row = nlohmann::json::object();
    // The address is echoed as typed, not in a normalized form. nlohmann::json sorts object keys,
    // so the order of these assignments does not show in the output.
    row["ip"] = argv[i];
    row["scope"] = std::string(ondac::daemon::geo::scope_name(*place.scope));
    row["country"] = optional_json(place.country);
    row["asn"] = optional_json(place.asn);
    row["org"] = optional_json(place.org);
    row["cdn"] = place.cdn;
    rows.push_back(std::move(row));
  }
  std::cout << rows.dump() << "\n";
  return 0;
}

}  // namespace

// The subcommands get the whole argv, which is why their own arguments start at index 2.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "build") return build(argc, argv);
  if (command == "lookup") return lookup(argc, argv);
  return usage();
}
