#include "config.hpp"

#include "os_error.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace ondac::daemon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemDataDir = "/var/lib/ondara";
constexpr const char* kSystemRunDir = "/var/run/ondac";
constexpr const char* kUserDirName = ".ondac";

bool absolute_text(const std::optional<std::string>& s) { return s && !s->empty() && s->front() == '/'; }

std::optional<std::string> passwd_home_of(uid_t uid) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}


// Creates `dir` (and missing parents), then holds it open without following a symbolic link, so
// that the checks and the mode change apply to the directory itself.
Result<std::monostate, std::string> ensure_dir(const fs::path& dir, mode_t mode,
                                               std::optional<uid_t> required_owner) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return Failure(fmt::format("cannot create {}: {}", dir.parent_path().string(), ec.message()));
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return Failure(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR) {
      return Failure(fmt::format("{} is not a directory (a symbolic link or another file); refusing it",
                                 dir.string()));
    }
    return Failure(fmt::format("cannot open {}: {}", dir.string(), errno_text(e)));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failure(fmt::format("cannot read {}: {}", dir.string(), errno_text(errno)));
  if (required_owner) {
    if (st.st_uid != *required_owner) {
      return Failure(fmt::format("{} is owned by uid {}, not by uid {}; refusing it", dir.string(),
                                 st.st_uid, *required_owner));
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return Failure(fmt::format("{} is writable by group or others (mode {:04o}); refusing it",
                                 dir.string(), st.st_mode & 07777));
    }
  }
  if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    return Failure(fmt::format("cannot set the mode of {} to {:04o}: {}", dir.string(), mode,
                               errno_text(errno)));
  }
  return std::monostate{};
}

}  // namespace

Result<Config, std::string> Config::from(const ConfigInputs& in) {
  Config c;
  const bool forced_user = in.mode_env && *in.mode_env == "user";
  c.privileged = in.effective_uid == 0 && !forced_user;
  fs::path data_dir;
  fs::path run_dir;
  if (c.privileged) {
    data_dir = kSystemDataDir;
    run_dir = kSystemRunDir;
  } else {
    std::optional<std::string> home;
    if (absolute_text(in.home_env)) {
      home = in.home_env;
    } else if (absolute_text(in.passwd_home)) {
      home = in.passwd_home;
    }
    if (!home) {
      return Failure(fmt::format(
          "no home directory: HOME is not an absolute path and the user database has none for uid {}",
          in.effective_uid));
    }
    data_dir = fs::path(*home) / kUserDirName;
    run_dir = data_dir;
  }
  c.db_path = data_dir / "daemon.db";
  c.socket_path = run_dir / "daemon.sock";
  c.pid_path = run_dir / "daemon.pid";
  return c;
}

Result<Config, std::string> Config::load() {
  ConfigInputs in;
  in.effective_uid = geteuid();
  in.mode_env = env("ONDACD_MODE");
  in.home_env = env("HOME");
  if (!absolute_text(in.home_env)) in.passwd_home = passwd_home_of(in.effective_uid);
  return from(in);
}

Result<std::monostate, std::string> prepare_dirs(const Config& config, std::uint32_t system_owner) {
  if (config.privileged) {
    // Whoever else could write the data directory could plant the database as a link to any file
    // root may write, or a crafted database for root to read.
    if (auto r = ensure_dir(config.data_dir(), 0700, static_cast<uid_t>(system_owner)); !r)
      return r;
    struct stat st {};
    if (::lstat(config.db_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Failure(fmt::format("{} is a symbolic link; refusing it", config.db_path.string()));
    }
    // The same for the run directory: whoever else could write it could put a link in place of
    // the socket or the PID file, serve a socket of their own there, or hold the PID file's lock.
    return ensure_dir(config.run_dir(), 0755, static_cast<uid_t>(system_owner));
  }
  // In user mode the data and run directories are one.
  return ensure_dir(config.data_dir(), 0700, geteuid());
}

}  // namespace ondac::daemon
