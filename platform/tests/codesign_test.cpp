// The owner of a process over a fixture tree: a process that is gone is not found, and any other
// failure keeps its cause, a full descriptor table above all.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "macos/codesign.hpp"
#include "traits.hpp"

namespace ondac::platform {
namespace {

namespace fs = std::filesystem;
using Kind = PlatformError::Kind;

// Builds a throwaway tree in which process 100 belongs to user 1000 and checks how
// `codesign::code_identity` reports that owner or a failure to read it. A case plants a `.errno`
// file beside the path whose reading is to fail, and the error that results goes on to
// `descriptor_shortage`. The last test gives that function hand-made errors and needs no tree.
class OwnerTree {
 public:
  OwnerTree() {
    // A writable array, since `mkdtemp` replaces the X's in place.
    char pattern[] = "/tmp/ondac-owner.XXXXXX";
    path_ = ::mkdtemp(pattern);
    write("proc/100/status", "Name:\tcc1plus\nUid:\t1000\t1000\t1000\t1000\n");
  }
  ~OwnerTree() {
    std::error_code ec;
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before
    // anything reads it.
    std::ofstream(path_ + "/" + relative) << text;
  }
  sys::Roots roots() const { return sys::Roots::fixture(path_); }

 private:
  std::string path_;
};

TEST(CodeIdentityTest, AFailureKeepsItsCause) {
  struct Case {
    const char* sidecar;  // the file whose reading fails, empty for none
    int error_number;
    std::int32_t pid;
    std::optional<Kind> kind;  // none: read
    std::optional<int> shortage;
  };
  const Case cases[] = {
      {"", 0, 100, std::nullopt, std::nullopt},
      {"proc/100/status.errno", EMFILE, 100, Kind::System, EMFILE},
      {"proc/100.errno", EMFILE, 100, Kind::System, EMFILE},
      {"proc/100/status.errno", ENFILE, 100, Kind::System, ENFILE},
      {"proc/100/status.errno", ESRCH, 100, Kind::ProcessNotFound, std::nullopt},
      {"proc/100/status.errno", EACCES, 100, Kind::PermissionDenied, std::nullopt},
      {"", 0, 999, Kind::ProcessNotFound, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so one case's `.errno` file cannot fail the next.
    OwnerTree tree;
    if (*c.sidecar != '\0') tree.write(c.sidecar, std::to_string(c.error_number) + "\n");
    const auto id = codesign::code_identity(tree.roots(), c.pid);
    const std::string what = std::string(c.sidecar) + " " + std::to_string(c.error_number);
    if (!c.kind) {
      ASSERT_TRUE(id) << what;
      EXPECT_EQ(id->uid, 1000U);
      continue;
    }
    ASSERT_FALSE(id) << what;
    EXPECT_EQ(id.error().kind(), *c.kind) << what;
    EXPECT_EQ(descriptor_shortage(id.error()), c.shortage) << what;
    if (c.shortage) {
      EXPECT_NE(id.error().text().find(std::strerror(*c.shortage)), std::string::npos) << id.error().text();
    }
  }
}

TEST(CodeIdentityTest, ADescriptorShortageIsReadFromTheFailureText) {
  EXPECT_EQ(descriptor_shortage(PlatformError::system("pid 7: " + failure_text(-1, EMFILE))), EMFILE);
  EXPECT_EQ(descriptor_shortage(PlatformError::system("pid 7: " + failure_text(-1, ENFILE))), ENFILE);
  EXPECT_EQ(descriptor_shortage(PlatformError::system("pid 7: " + failure_text(-1, EIO))), std::nullopt);
  // EMFILE is 24 on Linux: neither 240, which starts with it, nor 2, which it starts with, may
  // pass for it.
  EXPECT_EQ(descriptor_shortage(PlatformError::system("errno = 240")), std::nullopt);
  EXPECT_EQ(descriptor_shortage(PlatformError::system("errno = 2")), std::nullopt);
  // Here 24 is a pid, not an error number: only a `System` error can tell of a shortage.
  EXPECT_EQ(descriptor_shortage(PlatformError::process_not_found(24)), std::nullopt);
}

}  // namespace
}  // namespace ondac::platform
