// Peer admission by kernel credentials and the caller kind of the installed-binary rule.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../core/temp_dir.hpp"
#include "rpc/identity.hpp"
#include "rpc/peer.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::uint32_t kTransportDaemonUid = 501;
constexpr std::uint32_t kTransportAdmin = 80;
// Without an admin group no group membership can admit a peer; only root and the daemon's own user
// get in.
const PeerPolicy kTransportUserMode{kTransportDaemonUid, std::nullopt};
// Here the daemon runs as uid 0, so users other than root depend on group 80.
const PeerPolicy kTransportSystemMode{0, kTransportAdmin};

TEST(TransportPeerPolicy, AdmissionByUidPrimaryGroupAndUserDatabase) {
  struct Case {
    const char* what;
    PeerPolicy policy;
    std::uint32_t uid;
    std::uint32_t gid;
    std::vector<std::uint32_t> listed_groups;  // what the user database says
    bool admitted;
    // Says whether the decision should cost a lookup, apart from how the decision turns out.
    bool asks_database;
  };
  // The cheap checks come first: uid, then primary group. The user database matters only when an
  // admin group is set and neither check has decided. In user mode, group 80 is refused without a
  // lookup, even when it is the primary group.
  const Case cases[] = {
      {"root, user mode", kTransportUserMode, 0, 0, {}, true, false},
      {"root, system mode", kTransportSystemMode, 0, 0, {}, true, false},
      {"the daemon's own user", kTransportUserMode, kTransportDaemonUid, 20, {}, true, false},
      {"another user with primary group 80, user mode", kTransportUserMode, 502, kTransportAdmin, {kTransportAdmin}, false, false},
      {"another user listed in 80, user mode", kTransportUserMode, 502, 20, {kTransportAdmin}, false, false},
      {"primary group 80, system mode", kTransportSystemMode, 502, kTransportAdmin, {}, true, false},
      {"listed in 80, system mode", kTransportSystemMode, 502, 20, {20, 12, kTransportAdmin}, true, true},
      {"not listed, system mode", kTransportSystemMode, 502, 20, {20, 12}, false, true},
      {"no user record, system mode", kTransportSystemMode, 4242, 20, {}, false, true},
  };
  for (const auto& c : cases) {
    int lookups = 0;
    // The group list is passed as a callable so that it runs only on demand; the counter catches
    // both a needless lookup and a repeated one.
    const bool admitted = peer_admitted(c.policy, c.uid, c.gid, [&] {
      ++lookups;
      return c.listed_groups;
    });
    EXPECT_EQ(admitted, c.admitted) << c.what;
    EXPECT_EQ(lookups, c.asks_database ? 1 : 0) << c.what;
    // The quick verdict must ask for the database in exactly the cases where peer_admitted
    // performs the lookup, or the two would disagree about which peers can be decided at once.
    EXPECT_EQ(quick_peer_verdict(c.policy, c.uid, c.gid) == PeerVerdict::AskUserDatabase, c.asks_database)
        << c.what;
  }
}

// A user database in which user "u" of `members` groups belongs to group 100 + i for each i.
struct TransportFakeDatabase {
  int members = 0;
  std::vector<int> rooms_offered;

  UserNameCall names() const {
    return [](std::uint32_t uid) -> std::optional<std::string> {
      // uid 77 stands for a user without a record.
      if (uid == 77) return std::nullopt;
      return std::string("u");
    };
  }
  // Follows the getgrouplist contract: *count holds the room on entry and the full number of
  // groups on return, and -1 means the room was too small. The returned callable keeps a pointer
  // to this object, so the object must outlive it.
  GroupListCall groups() {
    return [this](const char*, std::uint32_t base, std::uint32_t* out, int* count) {
      rooms_offered.push_back(*count);
      // Saved first, because the next line overwrites the count that the comparison needs.
      const int room = *count;
      *count = members;
      if (members > room) return -1;
      // The base group takes the first slot and the rest follow as 101, 102 and so on, so a test
      // can recognise the primary group at the front.
      for (int i = 0; i < members; ++i) out[i] = i == 0 ? base : 100 + static_cast<std::uint32_t>(i);
      return members;
    };
  }
};

TEST(TransportPeerPolicy, GroupListGrowsItsRoomUpTo4096) {
  struct Case {
    int members;
    std::vector<int> rooms;
    std::size_t listed;
  };
  // The room grows fourfold from 64 whatever total the call reports: 65 groups lead to a second
  // try with 256, not 65. An exact fit of 64 needs no second try. With 4097 groups the answer is
  // an empty list and not the first 4096, so a partial list is never used.
  const Case cases[] = {
      {3, {64}, 3},
      {64, {64}, 64},
      {65, {64, 256}, 65},
      {4096, {64, 256, 1024, 4096}, 4096},
      {4097, {64, 256, 1024, 4096}, 0},  // more than 4096 groups: none
  };
  for (const auto& c : cases) {
    TransportFakeDatabase db{c.members, {}};
    const auto groups = user_groups(501, 20, db.names(), db.groups());
    EXPECT_EQ(db.rooms_offered, c.rooms) << c.members;
    EXPECT_EQ(groups.size(), c.listed) << c.members;
    // front() on an empty vector is undefined, and the 4097 row returns one.
    if (!groups.empty()) {
      EXPECT_EQ(groups.front(), 20u);
    }
  }
  TransportFakeDatabase no_record{3, {}};
  EXPECT_TRUE(user_groups(77, 20, no_record.names(), no_record.groups()).empty());
  // Without a user name there is nothing to look up, so the group call must not run at all.
  EXPECT_TRUE(no_record.rooms_offered.empty());
}

TEST(TransportPeerPolicy, RootIsListedInItsOwnGroupsByTheSystemDatabase) {
  // The form with two arguments uses the real system database instead of the fakes.
  const auto groups = user_groups(0, 0);
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.front(), 0u);
}

// ---- caller kind ----------------------------------------------------------------------------------

TEST(TransportIdentity, FirstFailingCheckGivesTheReason) {
  // The first list makes a caller App, the second Cli.
  const TrustedPrograms trusted{{"/opt/ondara/Ondara"}, {"/usr/bin/ondac", "/opt/ondara/ondac"}};
  // Starts from facts that pass every check, so each case below spoils just what it is about. A
  // null path leaves the path unset, which stands for an unreadable executable.
  auto facts = [](const char* path) {
    ExecutableFacts f;
    if (path) f.path = path;
    f.same_file = true;
    f.protected_file = true;
    return f;
  };
  struct Case {
    const char* what;
    std::int32_t pid;
    ExecutableFacts facts;
    CallerKind kind;
    std::optional<std::string_view> why;
  };
  // Paths are compared whole and with case: neither /usr/bin/ondac2 nor /opt/ondara/ondara may
  // match a trusted entry.
  std::vector<Case> cases = {
      {"app", 10, facts("/opt/ondara/Ondara"), CallerKind::App, std::nullopt},
      {"cli", 10, facts("/usr/bin/ondac"), CallerKind::Cli, std::nullopt},
      {"second cli path", 10, facts("/opt/ondara/ondac"), CallerKind::Cli, std::nullopt},
      {"no pid", 0, facts("/usr/bin/ondac"), CallerKind::Other, kWhyNoPid},
      {"unreadable", 10, facts(nullptr), CallerKind::Other, kWhyUnreadable},
      {"other program", 10, facts("/usr/bin/python3"), CallerKind::Other, kWhyNotInstalled},
      {"prefix of a trusted path", 10, facts("/usr/bin/ondac2"), CallerKind::Other, kWhyNotInstalled},
      {"case differs", 10, facts("/opt/ondara/ondara"), CallerKind::Other, kWhyNotInstalled},
  };
  auto replaced = facts("/usr/bin/ondac");
  replaced.same_file = false;
  cases.push_back({"replaced on disk", 10, replaced, CallerKind::Other, kWhyReplaced});
  auto deleted = facts("/usr/bin/ondac");
  // same_file stays true here, so the deleted flag alone has to be enough; it shares its reason
  // with a replaced file.
  deleted.deleted = true;
  cases.push_back({"deleted", 10, deleted, CallerKind::Other, kWhyReplaced});
  auto traced = facts("/usr/bin/ondac");
  traced.traced = true;
  cases.push_back({"traced", 10, traced, CallerKind::Other, kWhyTraced});
  auto unprotected = facts("/usr/bin/ondac");
  unprotected.protected_file = false;
  cases.push_back({"writable by others", 10, unprotected, CallerKind::Other, kWhyUnprotected});
  // Two checks would fail for this peer, which fixes their order: being traced is reported before
  // the path not being installed.
  auto traced_python = facts("/usr/bin/python3");
  traced_python.traced = true;
  cases.push_back({"traced comes before the path", 10, traced_python, CallerKind::Other, kWhyTraced});
  // The path is missing too, so this row proves that running out of descriptors is reported ahead
  // of the general unreadable reason.
  auto short_of_fds = facts(nullptr);
  short_of_fds.short_of_descriptors = true;
  cases.push_back({"no descriptor left", 10, short_of_fds, CallerKind::Other, kWhyNoDescriptors});

  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // No notes are passed, so nothing is held back and every Other caller must leave its line in
    // the log.
    const Caller caller = classify_caller(502, c.pid, c.facts, trusted);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(caller.uid, 502u) << c.what;
    EXPECT_EQ(caller.kind, c.kind) << c.what;
    EXPECT_EQ(caller.why_other, c.why) << c.what;
    // Only the lack of descriptors sets unread; an executable that is unreadable for another
    // reason does not.
    EXPECT_EQ(caller.unread, c.why == kWhyNoDescriptors) << c.what;
    const bool logged = log.find("RPC peer may read but not act uid=502 why=") != std::string::npos;
    EXPECT_EQ(logged, c.kind == CallerKind::Other) << c.what << ": " << log;
  }
}

TEST(TransportIdentity, ReadOnlyPeerIsSaidOncePerUserAndExecutableAnHour) {
  const TrustedPrograms trusted{{"/opt/ondara/Ondara"}, {"/usr/bin/ondac"}};
  // A hand-driven clock in seconds, captured by reference, so that each step can move time without
  // waiting.
  std::int64_t now = 1000;
  ReadOnlyPeerNotes notes([&now] { return now; });
  auto program = [](const char* path) {
    ExecutableFacts f;
    if (path) f.path = path;
    f.same_file = true;
    f.protected_file = true;
    return f;
  };
  // Each connection in order: who, after how many seconds, and whether its line shows at info.
  struct Step {
    const char* what;
    std::uint32_t uid;
    const char* path;
    std::int64_t advance;
    bool said;
  };
  // The hour runs from the last line said, and silent connections do not extend it. The script is
  // said at 1000, silent at 1001 and at 4599 (3599 seconds later), and said again at 4600. User
  // and executable form the key together, and peers with an unreadable path share one entry per
  // user.
  const Step steps[] = {
      {"first connection of a script", 502, "/usr/bin/python3", 0, true},
      {"the same script again", 502, "/usr/bin/python3", 1, false},
      {"and again within the hour", 502, "/usr/bin/python3", 3598, false},
      {"another executable of the same user", 502, "/usr/bin/curl", 0, true},
      {"the same executable of another user", 503, "/usr/bin/python3", 0, true},
      {"a peer whose executable cannot be read", 502, nullptr, 0, true},
      {"again unreadable", 502, nullptr, 0, false},
      {"an hour after the first line", 502, "/usr/bin/python3", 1, true},
      {"quiet again after that", 502, "/usr/bin/python3", 10, false},
  };
  for (const auto& step : steps) {
    now += step.advance;
    ::testing::internal::CaptureStderr();
    const Caller caller = classify_caller(step.uid, 10, program(step.path), trusted, &notes);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(caller.kind, CallerKind::Other) << step.what;
    EXPECT_EQ(log.find("RPC peer may read but not act") != std::string::npos, step.said)
        << step.what << ": " << log;
  }
  // The installed CLI is never said, and does not count against anyone.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(classify_caller(502, 10, program("/usr/bin/ondac"), trusted, &notes).kind, CallerKind::Cli);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("may read"), std::string::npos);
}

TEST(TransportIdentity, ReadOnlyPeerNotesStayBoundedAndFreeRoomAfterAnHour) {
  std::int64_t now = 0;
  ReadOnlyPeerNotes notes([&now] { return now; });
  // Fills the memory with distinct paths at one moment, so that no entry can expire during the
  // loop.
  for (std::size_t i = 0; i < ReadOnlyPeerNotes::kMaxRemembered; ++i) {
    ASSERT_TRUE(notes.first_in_hour(502, "/tmp/copy-" + std::to_string(i)));
  }
  // This path was never seen, yet the answer is false: when the memory is full, a new executable
  // is treated as already said and does not push out an older one.
  EXPECT_FALSE(notes.first_in_hour(502, std::string("/tmp/one-copy-too-many")))
      << "beyond the bound a new executable is said at debug, not at info";
  // Moving by exactly the quiet time is enough for the old entries to give up their room; the new
  // path is then remembered, so its second call is false.
  now += ReadOnlyPeerNotes::kQuietSecs;
  EXPECT_TRUE(notes.first_in_hour(502, std::string("/tmp/one-copy-too-many")));
  EXPECT_FALSE(notes.first_in_hour(502, std::string("/tmp/one-copy-too-many")));
}

TEST(TransportIdentity, RootProtectedPathsAcceptOnlyRootOwnedUnwritableChains) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over the fixture files";
  testing::TempDir tmp;  // root-owned 0700 below the sticky /tmp
  const auto dir = tmp / "bin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  const auto file = dir / "ondac";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0755);
  // The probe lies beside the directory under test and checks only the surroundings. If a parent
  // of the temporary directory is writable by others, every positive expectation below would fail
  // for that reason, so the test is skipped.
  const auto probe = tmp / "probe";
  std::ofstream(probe) << "x";
  ::chmod(probe.c_str(), 0644);
  if (!root_protected(probe.string())) GTEST_SKIP() << "the temporary directory's parents are not root-protected";

  EXPECT_TRUE(root_protected(file.string()));
  EXPECT_FALSE(root_protected("relative/ondac"));
  EXPECT_FALSE(root_protected((dir / "missing").string()));
  EXPECT_FALSE(root_protected(dir.string())) << "a directory is not an executable file";

  ::chmod(file.c_str(), 0775);
  EXPECT_FALSE(root_protected(file.string())) << "group-writable file";
  ::chmod(file.c_str(), 0755);
  ::chmod(dir.c_str(), 0757);
  EXPECT_FALSE(root_protected(file.string())) << "other-writable directory";
  ::chmod(dir.c_str(), 01777);
  // With the sticky bit, other users cannot rename or remove a file they do not own, so a
  // directory open to all is accepted as long as root owns the file.
  EXPECT_TRUE(root_protected(file.string())) << "sticky directory over a root-owned file";
  // In a sticky directory the owner of a file may still replace it, so the ownership of the file
  // now decides the answer.
  ASSERT_EQ(::chown(file.c_str(), 1234, 0), 0);
  EXPECT_FALSE(root_protected(file.string())) << "file owned by another user in a sticky directory";
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(root_protected(file.string())) << "file owned by another user";
  // Ownership of the file goes back to root first, so that the directory's owner is the one thing
  // left to fail.
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(dir.c_str(), 1234, 0), 0);
  EXPECT_FALSE(root_protected(file.string())) << "directory owned by another user";

  const auto link = tmp / "link";
  std::filesystem::create_symlink(file, link);
  EXPECT_FALSE(root_protected(link.string())) << "a symbolic link is not the installed file";
}

TEST(TransportIdentity, FactsOfTheRunningTestProgram) {
  const auto facts = read_executable_facts(static_cast<std::int32_t>(::getpid()), -1);
  ASSERT_TRUE(facts.path);
  // canonical resolves the /proc link to the real path, which is the form expected from the facts.
  EXPECT_EQ(*facts.path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_TRUE(facts.same_file);
  EXPECT_FALSE(facts.deleted);
  // Pid 0 names no peer process, so no path may be reported for it.
  EXPECT_FALSE(read_executable_facts(0, -1).path);
  EXPECT_FALSE(facts.short_of_descriptors);
}

// Takes every descriptor a limit of 64 allows, then reads the facts of this process: 0 when they
// say no descriptor was left.
[[noreturn]] void read_facts_with_no_descriptor_left() {
  rlimit limit{};
  // Both limits are lowered for the whole process, and an unprivileged process cannot raise the
  // hard one again, so this must run in a child that exits afterwards.
  limit.rlim_cur = limit.rlim_max = 64;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Each dup takes the lowest free descriptor until the limit makes it fail. Descriptor 0 has to
  // be open, or the loop would end at once with descriptors still free.
  while (::dup(0) >= 0) {
  }
  const auto facts = read_executable_facts(static_cast<std::int32_t>(::getpid()), -1);
  ::_exit(!facts.path && facts.short_of_descriptors ? 0 : 1);
}

TEST(TransportIdentityDeathTest, FactsReadWithNoDescriptorLeftSaySo) {
  // The statement runs in a child process, so the lowered limit and the used-up descriptors do not
  // reach the other tests; the child's exit code carries the result back.
  EXPECT_EXIT(read_facts_with_no_descriptor_left(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ondac::daemon::rpc
