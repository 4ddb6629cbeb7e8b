// The capture commands (sample, fsusage) and hash: what they send, how long they wait, the copy
// of the report, and the digest of files and of running images.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_daemon.hpp"
#include "support.hpp"
#include "ondac/commands.hpp"
#include "ondac/hash.hpp"
#include "hashing/file_digest.hpp"

namespace ondac::cli {
namespace {

using testing::FakeDaemon;
using testing::TempDir;

constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The keys are set in another order than the requests below show, because the JSON object writes
// them sorted by name.
Json sample_options() {
  Json o = Json::object();
  o["interval_ms"] = 1;
  o["may_die"] = false;
  o["full_paths"] = false;
  return o;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a reader on the next line sees the whole text. An existing file is truncated first.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The path must be a real file name only when a copy is wanted; here none is, and the 11 bytes in
// the text come from the reply.
TEST(Diagnostic, SampleSendsExactParamsAndPrintsTheMetadata) {
  TempDir dir;
  const std::string report = dir.file("report.txt");
  write_file(report, "call graph\n");
  FakeDaemon daemon({testing::reply_result(
      R"({"path":")" + report +
      R"(","pid":1,"seconds":5,"bytes":11,"options":{"full_paths":false,"interval_ms":1,"may_die":false},
          "status":"completed","exit_code":0,"elapsed_seconds":5.25})")});
  Client client = testing::connected(daemon);
  ReportArgs args;
  args.seconds = 5;
  auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                  sample_options(), args);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The whole request is compared, so this also proves what is left out: no name when a pid is
  // given, and no max_output_bytes when the report is not inline.
  EXPECT_EQ(daemon.requests().at(0),
            R"({"id":1,"jsonrpc":"2.0","method":"SampleProcess","params":{"inline":false,)"
            R"("options":{"full_paths":false,"interval_ms":1,"may_die":false},"pid":1,"seconds":5}})");
  EXPECT_EQ(out->text, "sample: pid 1, 5 seconds, 11 bytes\nreport: " + report +
                           "\noptions: {\"full_paths\":false,\"interval_ms\":1,\"may_die\":false}\n"
                           "status: \"completed\", exit_code: 0\nelapsed_seconds: 5.25");
  EXPECT_EQ(out->command, "sample");
  // The client waits 130 s longer than the capture runs, so 5 s gives 135. The limits in the huge
  // capture test follow from this sum.
  EXPECT_EQ(commands::capture_wait_seconds(5), 135u);
}

// The target is given by name, so the request has name and no pid. The inline report is printed
// after the metadata as it came, final line feed included, and the truncated line tells the reader
// that it is cut.
TEST(Diagnostic, InlineReportAndNameAreSentAndPrinted) {
  FakeDaemon daemon({testing::reply_result(
      R"({"path":"/tmp/r/report.txt","pid":7,"seconds":2,"bytes":9,"options":{},"status":"completed",
          "exit_code":0,"elapsed_seconds":2.0,"truncated":true,"report":"openat(\n"})")});
  Client client = testing::connected(daemon);
  ReportArgs args;
  args.seconds = 2;
  args.inline_report = true;
  args.max_output_bytes = 7;
  Json options = Json::object();
  options["mode"] = "pathname";
  auto out = commands::diagnostic(client, "fsusage", "FsUsage", std::nullopt, std::string("x"),
                                  options, args);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(daemon.requests().at(0),
            R"({"id":1,"jsonrpc":"2.0","method":"FsUsage","params":{"inline":true,)"
            R"("max_output_bytes":7,"name":"x","options":{"mode":"pathname"},"seconds":2}})");
  EXPECT_TRUE(out->text.ends_with("elapsed_seconds: 2.0\ntruncated: true\nopenat(\n")) << out->text;
}

// Covers both sides of the point where adding the wait of 130 s to the duration no longer fits in
// 64 bits.
TEST(Diagnostic, HugeCapturesAreClampedOrRefusedBeforeSending) {
  {
    // The longest capture whose wait still fits is sent; the daemon refuses it.
    FakeDaemon daemon({testing::reply_error(
        R"({"code":-32602,"message":"'seconds' must be at most 3600"})")});
    Client client = testing::connected(daemon);
    ReportArgs args;
    // 18446744073709551485 + 130 is 18446744073709551615, the largest unsigned 64-bit value, so
    // the sum just fits and the request goes out.
    args.seconds = 18446744073709551485ull;
    auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                    sample_options(), args);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::InvalidInput);
    EXPECT_EQ(out.error().message, "'seconds' must be at most 3600");
    // The number must arrive digit for digit; a detour through a double or a signed integer would
    // change it.
    EXPECT_NE(daemon.requests().at(0).find("\"seconds\":18446744073709551485"), std::string::npos);
  }
  FakeDaemon daemon({testing::reply_result("{}")});
  Client client = testing::connected(daemon);
  ReportArgs args;
  // One second more and the sum would wrap round to 0, a wait that ends at once, so the client
  // refuses the capture itself.
  args.seconds = 18446744073709551486ull;
  auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                  sample_options(), args);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(out.error().message, "capture duration is too large");
  // The scripted reply is never fetched, which shows that the refusal comes before any request.
  EXPECT_TRUE(daemon.requests().empty());
}

// Every case but the first asks for a copy of the report or checks what stands in its way. The
// capture has already succeeded on the daemon's side by then, so a failed copy must still tell the
// user where the original is.
TEST(Diagnostic, ReplyFailuresAndCopies) {
  TempDir dir;
  const std::string report = dir.file("report.txt");
  write_file(report, "the whole report\n");
  // Only the path is needed for a copy: pid, bytes and exit code are absent, and the copy below
  // still succeeds.
  const std::string reply = R"({"path":")" + report + R"(","status":"completed"})";
  {
    FakeDaemon daemon({testing::reply_result(R"({"pid":1,"bytes":3,"status":"completed"})")});
    Client client = testing::connected(daemon);
    // The path is required even when no copy was asked for, and its absence counts as a fault of
    // the reply, hence Internal.
    auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                    sample_options(), ReportArgs{});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
    EXPECT_EQ(out.error().message, "the daemon's diagnostic reply has no report path");
  }
  {
    // An existing destination is left untouched and the message names the daemon's report.
    const std::string existing = dir.file("existing.txt");
    write_file(existing, "keep me");
    FakeDaemon daemon({testing::reply_result(reply)});
    Client client = testing::connected(daemon);
    ReportArgs args;
    // The destination has to be created new. Opening it with truncation would destroy the user's
    // file before the copy had even begun.
    args.output = existing;
    auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                    sample_options(), args);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
    EXPECT_TRUE(out.error().message.starts_with("cannot create " + existing + ": File exists"))
        << out.error().message;
    EXPECT_TRUE(out.error().message.ends_with("; original report: " + report));
    EXPECT_EQ(read_file(existing), "keep me");
    // A default ReportArgs asks for 10 seconds.
    EXPECT_NE(daemon.requests().at(0).find(R"("seconds":10)"), std::string::npos);
    // The copy is made by the client, so the destination stays on its side of the socket.
    EXPECT_EQ(daemon.requests().at(0).find(existing), std::string::npos);  // never sent
  }
  {
    const std::string copy = dir.file("copy.txt");
    FakeDaemon daemon({testing::reply_result(reply)});
    Client client = testing::connected(daemon);
    ReportArgs args;
    args.output = copy;
    auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                    sample_options(), args);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(read_file(copy), "the whole report\n");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be 0600, which lets the owner alone
    // read the copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The data gains the place of the copy, next to the fields the daemon sent.
    EXPECT_EQ(member(out->data, "output_path"), copy);
    EXPECT_TRUE(out->text.ends_with("\ncopy: " + copy));
  }
  {
    // A report path that names a FIFO is refused at once instead of hanging the copy.
    const std::string fifo = dir.file("fifo");
    // A plain open for reading would block here, because a FIFO waits for a writer and none ever
    // comes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakeDaemon daemon({testing::reply_result(R"({"path":")" + fifo + R"("})")});
    Client client = testing::connected(daemon);
    ReportArgs args;
    // Asking for a copy is what makes the client open the report; without an output the path is
    // merely printed.
    args.output = dir.file("from-fifo.txt");
    auto out = commands::diagnostic(client, "sample", "SampleProcess", 1, std::nullopt,
                                    sample_options(), args);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, "cannot read complete report " + fifo + ": not a regular file");
  }
}

// The digest accepts regular files only, judged by what the path leads to. Anything else must give
// an error at once, since a FIFO could block the read and a device could feed it without end.
TEST(Digest, FilesAndWhatIsNoFile) {
  TempDir dir;
  write_file(dir.file("empty"), "");
  write_file(dir.file("abc"), "abc");
  EXPECT_EQ(*hash::sha256_file(dir.file("empty")), kEmptyDigest);
  EXPECT_EQ(*hash::sha256_file(dir.file("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The link itself looks harmless; its target never reaches an end of file, so the type has to be
  // checked after the link is followed.
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("abc").c_str(), dir.file("link").c_str()), 0);
  struct Case {
    std::string path;
    // Makes a symbolic link as the last part of the path an error instead of following it.
    bool no_follow;
    std::string error;
  };
  // A failed system call carries its error number, 2 for a missing file and 40 for a refused link
  // on Linux. The refusal by file type has none, because there the open itself did not fail.
  const Case cases[] = {
      {dir.file("fifo"), false, "not a regular file"},  // answers at once, nobody writes
      {dir.file("zero"), false, "not a regular file"},
      {dir.path(), false, "not a regular file"},
      {dir.file("missing"), false, "No such file or directory (os error 2)"},
      {dir.file("link"), true, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    auto digest = hash::sha256_file(c.path, c.no_follow);
    ASSERT_FALSE(digest.ok()) << c.path;
    EXPECT_EQ(digest.error().text, c.error) << c.path;
  }
  // The same link that was refused above is followed by default.
  EXPECT_TRUE(hash::sha256_file(dir.file("link")).ok());
}

// Guards against reading or mapping the file as a whole, and against a length kept in 32 bits,
// where 4 GiB would turn into 0.
TEST(Digest, ASparseFourGibibyteFileIsReadInBoundedChunks) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file without writing leaves a hole that reads as zeros, so the test needs hardly
  // any disk space. The LL suffix is needed because 4 << 30 does not fit in an int.
  ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
  ::close(fd);
  // The kernel keeps a peak that never falls, so the difference is the growth beyond whatever
  // earlier tests had reached. The bound is 64 MiB against a file of 4096 MiB.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto digest = hash::sha256_file(path);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(digest.ok()) << digest.error().text;
  // SHA-256 of 4 GiB of zero bytes (head -c 4294967296 /dev/zero | sha256sum).
  EXPECT_EQ(*digest, "8479e43911dc45e89f934fe48d01297e16f51d17aa561d4d1c216b1ae0fcddca");
  // The peak resident size grew by far less than the file (ru_maxrss is in KiB).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// A copy of sleep, started from a file of the test's own, so the file can be replaced and removed.
class SpawnedCopy {
 public:
  // Returns once the child runs the copy, or after about two seconds of looking. The file needs
  // the chmod because a stream creates it without execute permission. In the child, _exit after a
  // failed exec keeps the forked test program from running on as a second copy of itself.
  explicit SpawnedCopy(const TempDir& dir, const std::string& name = "sleeper") : path_(dir.file(name)) {
    write_file(path_, read_file("/usr/bin/sleep"));
    ::chmod(path_.c_str(), 0755);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(path_.c_str(), "sleeper", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the child runs the copy rather than the test binary.
    for (int i = 0; i < 2000; ++i) {
      // One byte is held back and the returned length is used, as readlink does not terminate its
      // result.
      char link[4096] = {};
      const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
      const ssize_t n = ::readlink(exe.c_str(), link, sizeof link - 1);
      // Until the exec the link still names the test binary. The comparison needs path_ to be
      // absolute and free of links, because the kernel reports the resolved path.
      if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path_) break;
      ::usleep(1000);
    }
  }
  // Waiting after the kill reaps the child. Until then its pid cannot be given to another process,
  // so pid() stays valid for the life of the object.
  ~SpawnedCopy() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::int32_t pid() const { return pid_; }
  const std::string& path() const { return path_; }
  // Together with the pid this identifies one run of a program, since a reused pid comes with
  // another start time. The value counts clock ticks, the unit the daemon's start_time has in
  // these tests.
  std::uint64_t start_ticks() const {
    return *hash::start_ticks_of_stat(read_file("/proc/" + std::to_string(pid_) + "/stat"));
  }

 private:
  std::string path_;
  // Owned by this object alone: the destructor kills and reaps it.
  pid_t pid_ = -1;
};

// Answers the one question hash asks, the process detail, with the given sample. The daemon
// supplies only the path and the start time; the digest is computed on this side from the live
// process, so the pid must belong to a running child.
Result<Output, CliError> hash_with_detail(std::int32_t pid, const Json& sample) {
  Json detail = Json::object();
  detail["process"]["sample"] = sample;
  FakeDaemon daemon({testing::reply_result(write_json_value(detail))});
  Client client = testing::connected(daemon);
  auto out = hash::hash(client, pid);
  // Checked on every call, so each hash test also proves that the pid is the only thing sent.
  EXPECT_EQ(daemon.requests().at(0),
            R"({"id":1,"jsonrpc":"2.0","method":"GetProcessDetail","params":{"pid":)" +
                std::to_string(pid) + "}}");
  return out;
}

// Takes one process through three states of its file: unchanged, replaced and removed. The process
// keeps its image open throughout, so the digest must stay equal to the one taken here at the
// start, and only on_disk changes.
TEST(Hash, DigestOfTheRunningImageThroughReplaceAndRemove) {
  TempDir dir;
  SpawnedCopy copy(dir);
  const std::string digest = *hash::sha256_file(copy.path());
  Json sample = Json::object();
  sample["pid"] = copy.pid();
  sample["command"] = copy.path();
  // hash compares this with the live process, so it has to be the real value.
  sample["start_time"] = copy.start_ticks();

  auto out = hash_with_detail(copy.pid(), sample);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The first line has the layout of sha256sum: digest, two spaces, path.
  EXPECT_EQ(out->text, digest + "  " + copy.path() + "\nhttps://www.virustotal.com/gui/file/" + digest);
  EXPECT_EQ(member(out->data, "on_disk"), "same");
  EXPECT_EQ(member(out->data, "sha256"), digest);
  EXPECT_EQ(member(out->data, "path"), copy.path());
  EXPECT_EQ(out->command, "hash");

  // An upgrade renames a new file over the path: the digest stays the running image's.
  write_file(copy.path() + ".new", "#!/bin/sh\n");
  // A rename puts a new inode behind the path and leaves the old one to the running process.
  // Writing into the file in place would not do, as Linux refuses that while it is being executed.
  ASSERT_EQ(::rename((copy.path() + ".new").c_str(), copy.path().c_str()), 0);
  out = hash_with_detail(copy.pid(), sample);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(member(out->data, "sha256"), digest);
  EXPECT_EQ(member(out->data, "on_disk"), "replaced");
  // The note is needed because hashing the path by hand would now give another digest than the one
  // printed.
  EXPECT_TRUE(out->text.ends_with("\nnote: " + copy.path() + " was replaced after pid " +
                                  std::to_string(copy.pid()) +
                                  " started; the digest is of the running image"))
      << out->text;

  // With no file left at the path, the digest can come only from the running process.
  ASSERT_EQ(::unlink(copy.path().c_str()), 0);
  out = hash_with_detail(copy.pid(), sample);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(member(out->data, "sha256"), digest);
  EXPECT_EQ(member(out->data, "on_disk"), "deleted");
}

// The path is another program's file name: its hidden characters and line feed are escaped in the
// text, and the data keeps the path.
TEST(Hash, AHostileFileNameIsEscaped) {
  TempDir dir;
  // The start of this name also lands in the parentheses of the process's stat line, so
  // start_ticks() has to find its field behind these bytes too.
  SpawnedCopy copy(dir, "sl\xe2\x80\xae" "\xe2\x80\xa8" "\xe2\x80\x8b" "\n\x1b[2J" "eeper");
  Json sample = Json::object();
  sample["pid"] = copy.pid();
  sample["command"] = copy.path();
  sample["start_time"] = copy.start_ticks();
  auto out = hash_with_detail(copy.pid(), sample);
  ASSERT_TRUE(out.ok()) << out.error().message;
  const std::string digest = *hash::sha256_file(copy.path());
  EXPECT_EQ(out->text, digest + "  " + dir.path() +
                           "/sl\\u{202e}\\u{2028}\\u{200b}\\u{a}\\u{1b}[2Jeeper\n"
                           "https://www.virustotal.com/gui/file/" + digest);
  EXPECT_EQ(member(out->data, "sha256"), digest);
  EXPECT_EQ(member(out->data, "path"), copy.path());
}

// Each case changes one thing about a process that really runs, so the refusal must come from the
// sample and not from a missing process.
TEST(Hash, RefusesWhatIsNotTheRunAskedAbout) {
  TempDir dir;
  SpawnedCopy copy(dir);
  const std::string pid = std::to_string(copy.pid());
  struct Case {
    // Held as JSON so that a case can give null as well as text.
    Json command;
    std::uint64_t start_ticks;
    std::string message;
  };
  // A start time one tick off means that the pid now belongs to another run. The ending (deleted)
  // is what Linux adds to the image path once the file is gone, so such a command names no usable
  // file. A bare name, an empty one and null are all treated as no path.
  const Case cases[] = {
      {copy.path(), copy.start_ticks() + 1, "pid " + pid + " exited before its executable was read"},
      {copy.path() + " (deleted)", copy.start_ticks(),
       "cannot read " + copy.path() + " (deleted): the executable of pid " + pid +
           " was deleted after it started"},
      {"sleeper", copy.start_ticks(), "the daemon knows no executable path for pid " + pid},
      {"", copy.start_ticks(), "the daemon knows no executable path for pid " + pid},
      {nullptr, copy.start_ticks(), "the daemon knows no executable path for pid " + pid},
  };
  for (const auto& c : cases) {
    Json sample = Json::object();
    sample["command"] = c.command;
    sample["start_time"] = c.start_ticks;
    auto out = hash_with_detail(copy.pid(), sample);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
    EXPECT_EQ(out.error().message, c.message);
  }
}

// The name may itself hold spaces and brackets, so fields are counted from the last closing
// bracket: the state S is field 3, which makes the start time the 20th word after the name, here
// 987654. A first-bracket search would stop inside the name and count wrongly.
TEST(Hash, StartTimeIsFieldTwentyTwoAfterTheName) {
  EXPECT_EQ(hash::start_ticks_of_stat(
                "42 (a b) c) S 1 42 42 0 -1 4194304 100 0 0 0 5 6 0 0 20 0 1 0 987654 1000 10"),
            987654u);
  // A line that ends before field 22 or has no bracketed name gives no value instead of a wrong
  // one.
  EXPECT_EQ(hash::start_ticks_of_stat("42 (x) S 1 2"), std::nullopt);
  EXPECT_EQ(hash::start_ticks_of_stat("no name"), std::nullopt);
}

}  // namespace
}  // namespace ondac::cli
