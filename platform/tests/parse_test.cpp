// The pure readers of the kernel's text and netlink formats.

#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <linux/genetlink.h>
#include <linux/taskstats.h>
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "sys/linux/parse/cpu_stat.hpp"
#include "sys/linux/parse/fd_link.hpp"
#include "sys/linux/parse/pid_order.hpp"
#include "sys/linux/parse/proc_stat.hpp"
#include "sys/linux/parse/proc_status.hpp"
#include "sys/linux/parse/sock_diag.hpp"
#include "sys/linux/parse/taskstats.hpp"

namespace ondac::sys::parse {
namespace {

// Everything after the name in a stat line, starting with the blank that follows the closing
// parenthesis. The values around those the test reads mostly differ, so a reader that is off by
// one field gives a wrong number: the fault counts are 111 222 3 4 and the times 50 25 7 8.
constexpr std::string_view kRest =
    " S 1 10 10 0 -1 4194560 111 222 3 4 50 25 7 8 20 0 2 0 5000 10000000 500 18446744073709551615 1 1 0 0 0 0 "
    "0 0 0 0 0 0 17 3 0 5 0 0 0";

// The kernel writes the name unescaped, so it may hold blanks and parentheses itself. Its end is
// therefore the last closing parenthesis of the line: "10 (a) b) c)" must give "a) b) c", where
// stopping at the first one would give "a" and shift every later field.
TEST(ParseStatTest, NamesWithBlanksAndParentheses) {
  // An absent comm means that the whole line must be refused, which is not the same as the empty
  // name of "10 ()".
  struct Case {
    std::string text;
    std::optional<std::string> comm;
  };
  const Case cases[] = {
      {"10 (bash)" + std::string(kRest) + "\n", "bash"},
      {"10 (my (weird) name)" + std::string(kRest), "my (weird) name"},  // no trailing newline
      {"10 (a) b) c)" + std::string(kRest), "a) b) c"},
      {"10 ( )" + std::string(kRest), " "},
      {"10 ()" + std::string(kRest), ""},
      {"10 (bash) S 1 10 10 0 -1 4194560 111", std::nullopt},  // cut short
      {"10 bash S 1", std::nullopt},
      {"", std::nullopt},
      {"x (bash)" + std::string(kRest), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = parse_stat(c.text);
    // This has to be an ASSERT: it guarantees that a parsed line has an expected name, so the
    // dereference of c.comm below is valid. Lines refused as expected then leave through the
    // continue.
    ASSERT_EQ(f.has_value(), c.comm.has_value());
    if (!f) continue;
    EXPECT_EQ(f->comm, *c.comm);
    EXPECT_EQ(f->pid, 10);
    EXPECT_EQ(f->state, 'S');
    EXPECT_EQ(f->ppid, 1);
    EXPECT_EQ(f->flags, 4194560u);
    EXPECT_EQ(f->minflt, 111u);
    EXPECT_EQ(f->majflt, 3u);
    EXPECT_EQ(f->cmajflt, 4u);
    EXPECT_EQ(f->utime, 50u);
    EXPECT_EQ(f->stime, 25u);
    EXPECT_EQ(f->cutime, 7u);
    EXPECT_EQ(f->priority, 20);
    EXPECT_EQ(f->num_threads, 2u);
    EXPECT_EQ(f->starttime, 5000u);
    EXPECT_EQ(f->vsize, 10000000u);
    EXPECT_EQ(f->rss_pages, 500u);
    // The policy is field 41, far behind the memory fields. In kRest it is the 5 that comes after
    // 17, 3 and 0.
    EXPECT_EQ(f->policy, 5u);
  }
}

TEST(ParseStatTest, PolicyMissingOnShortLine) {
  // The line ends with the resident page count, here 1. A missing policy reads as 0 and leaves the
  // line valid, while the "cut short" case above ends at the minor faults, before required fields,
  // and is refused.
  auto f = parse_stat("10 (x) R 1 10 10 0 -1 0 1 2 3 4 5 6 7 8 20 0 1 0 99 4096 1");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->policy, 0u);
  EXPECT_EQ(f->starttime, 99u);
  EXPECT_EQ(f->state, 'R');
}

TEST(ParseStatusTest, ReadsSizesUidsAndSwitches) {
  // The last line has no newline, and its value 4 must still be read.
  const auto f = parse_status(
      "Name:\tbash\nState:\tS (sleeping)\nUid:\t1000\t0\t0\t0\nVmSize:\t  10000 kB\nVmRSS:\t2000 kB\n"
      "RssAnon:\t1500 kB\nVmSwap:\t100 kB\nvoluntary_ctxt_switches:\t30\nnonvoluntary_ctxt_switches:\t4");
  // The Uid line lists the real, effective, saved and filesystem ids. With 1000 first and 0
  // second, a reader that took the real id would give 1000 here.
  EXPECT_EQ(f.effective_uid, 0u);
  // The kernel's kB are units of 1024 bytes, so 10000 kB become 10240000 bytes. The blanks that
  // align the number after the tab are skipped.
  EXPECT_EQ(f.vm_size_bytes, 10000u * 1024);
  EXPECT_EQ(f.vm_rss_bytes, 2000u * 1024);
  EXPECT_EQ(f.rss_anon_bytes, 1500u * 1024);
  EXPECT_EQ(f.vm_swap_bytes, 100u * 1024);
  EXPECT_EQ(f.voluntary_switches, 30u);
  EXPECT_EQ(f.involuntary_switches, 4u);
  // The state is the letter alone; the word in parentheses after it is dropped.
  EXPECT_EQ(f.state, 'S');

  // A kernel thread has no memory lines; a garbled value stays absent.
  const auto k = parse_status("Name:\tkthreadd\nUid:\t0\t0\t0\t0\nVmRSS:\tlots kB\n");
  EXPECT_EQ(k.effective_uid, 0u);
  // Absent and 0 differ: a size that could not be read must not look like a process without
  // memory.
  EXPECT_FALSE(k.vm_rss_bytes);
  EXPECT_FALSE(k.rss_anon_bytes);
  // With the real id alone there is no effective one, and the real id is not used in its place.
  EXPECT_FALSE(parse_status("Uid:\t1000\n").effective_uid);
}

TEST(ParseIoTest, ReadsCounters) {
  // rchar and wchar count what passed through read and write calls, read_bytes and write_bytes
  // what went to or from storage. The names share parts, so each must be matched as a whole key;
  // the syscr line is passed over.
  const auto f = parse_io("rchar: 5000\nwchar: 7000\nsyscr: 10\nread_bytes: 4096\nwrite_bytes: 8192\n");
  EXPECT_EQ(f.rchar, 5000u);
  EXPECT_EQ(f.wchar, 7000u);
  EXPECT_EQ(f.read_bytes, 4096u);
  EXPECT_EQ(f.write_bytes, 8192u);
  // A counter whose line is missing stays absent instead of reading as 0.
  EXPECT_FALSE(parse_io("rchar: 5000\nwchar: 7").write_bytes);
}

TEST(ParseStatmTest, ReadsTheFirstThreeNumbersOrNothing) {
  // The three numbers are total, resident and shared size, counted in pages and not in bytes. The
  // columns after them are ignored.
  EXPECT_EQ(parse_statm("212516 71802 1690 1 0 78837 0\n"), (StatmPages{212516, 71802, 1690}));
  EXPECT_EQ(parse_statm("0 0 0 0 0 0 0\n"), (StatmPages{0, 0, 0}));  // a process whose memory is gone
  EXPECT_EQ(parse_statm("10 5 5"), (StatmPages{10, 5, 5}));
  // Besides missing or garbled numbers, this list holds a doubled blank, a negative number, one
  // beyond 64 bits, and "10 5 7 0", where the third figure is above the second. Equal figures are
  // fine, as "10 5 5" above shows.
  for (const char* bad : {"", "\n", "10 5", "10  5 1 0", "10 5 x", "-1 5 1", "10 5 7 0\n", "10 5 1x 0",
                          "99999999999999999999 1 1"}) {
    EXPECT_FALSE(parse_statm(bad)) << bad;
  }
}

TEST(ParseSwapsTest, TellsWhetherAnAreaIsListed) {
  // The heading alone is a valid answer: the kernel lists no swap area. The next check shows that
  // its newline may be missing.
  EXPECT_EQ(lists_swap_area("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"), false);
  EXPECT_EQ(lists_swap_area("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority"), false);
  EXPECT_EQ(lists_swap_area("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                            "/dev/zram0                              partition\t4194300\t\t0\t\t100\n"),
            true);
  // Without the heading the text does not count as a swap list, even when a later line looks like
  // an area, as in the next check.
  EXPECT_FALSE(lists_swap_area(""));
  EXPECT_FALSE(lists_swap_area("garbage\n/dev/sda2 partition 1 0 -2\n"));
}

TEST(ParseCpuLinesTest, TakesGuestOutAndFoldsInterruptsAndWaits) {
  // The first line sums up all processors and must not become a core of its own. The intr and
  // btime lines end the list of cores.
  const auto ticks = parse_cpu_lines(
      "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 100 20 30 400 5 6 7 8 9 10\ncpu1 1 2 3 4\nintr 5\nbtime 1700000000\n");
  ASSERT_TRUE(ticks);
  ASSERT_EQ(ticks->size(), 2u);
  // Guest time is already contained in user and nice time, so it is taken out: 100 - 9 = 91 and 20
  // - 10 = 10. Interrupt times join the system time, 30 + 6 + 7 = 43, and the I/O wait joins idle,
  // 400 + 5 = 405. The 8 ticks of steal time go into none of the four.
  EXPECT_EQ((*ticks)[0], (CoreTicks{91, 10, 43, 405}));
  // A line with just the first four columns is complete: the missing ones count as 0.
  EXPECT_EQ((*ticks)[1], (CoreTicks{1, 2, 3, 4}));
  // Fewer than four columns give no result at all, not a core with made-up zeros.
  EXPECT_FALSE(parse_cpu_lines("cpu0 1 2\n"));
  EXPECT_EQ(parse_boot_time("cpu 1\nbtime 1700000000\n"), 1700000000u);
  EXPECT_FALSE(parse_boot_time("cpu 1\n"));
}

TEST(ParseCpuLinesTest, TasksCreatedIsTheProcessesLineOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  // 18446744073709551615 is the largest value of 64 bits and is accepted. One more must be
  // refused, since wrapping would turn it into 0.
  const Case cases[] = {
      {"cpu 1\nintr 9 8\nctxt 7\nbtime 1700000000\nprocesses 927881\nprocs_running 2\n", 927881u},
      {"cpu 1\nprocesses 18446744073709551615\n", 18446744073709551615u},
      {"cpu 1\nprocesses 12", 12u},                   // the last line without its newline
      {"cpu 1\nprocs_running 2\nprocs_blocked 0\n", std::nullopt},  // another line starting alike
      {"processes 5\n", std::nullopt},                // never the file's first line
      {"cpu 1\nprocesses \n", std::nullopt},
      {"cpu 1\nprocesses 5x\n", std::nullopt},
      {"cpu 1\nprocesses 18446744073709551616\n", std::nullopt},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_tasks_created(c.text), c.want);
  }
}

TEST(ParseCpuLinesTest, LoadTasksAreTheThreadCountAndTheLastPid) {
  struct Case {
    std::string_view text;
    // The thread count comes from behind the slash, so 2/357 gives 357 and the number of runnable
    // tasks before it is dropped.
    std::optional<TaskFigures> want;
  };
  // A last pid of 0 is a valid figure, but an empty one is not. Both figures must be readable, as
  // one alone gives no result.
  const Case cases[] = {
      {"0.12 0.30 0.25 2/357 12345\n", TaskFigures{357, 12345}},
      {"26.28 16.30 10.53 31/4194304 4194303", TaskFigures{4194304, 4194303}},  // no newline
      {"0.00 0.00 0.00 0/1 0\n", TaskFigures{1, 0}},
      {"0.12 0.30 2/357 12345\n", std::nullopt},   // an average missing
      {"0.12 0.30 0.25 357 12345\n", std::nullopt},  // no running/threads pair
      {"0.12 0.30 0.25 2/357\n", std::nullopt},      // no last pid
      {"0.12 0.30 0.25 2/357 \n", std::nullopt},
      {"0.12 0.30 0.25 2/3x7 12345\n", std::nullopt},
      {"0.12 0.30 0.25 2/357 12345x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_load_tasks(c.text), c.want);
  }
}

TEST(ParseFdTargetTest, Kinds) {
  using K = FdTarget::Kind;
  struct Case {
    std::string link;
    FdTarget want;
  };
  // Sockets and pipes keep their inode and lose the text, while paths and unknown links keep the
  // whole text. " (deleted)" stays because a file's real name may end that way too.
  // "net:[4026531840]" has the shape of a socket link, but its prefix makes it Other, and so does
  // a bracket that holds no plain number.
  const Case cases[] = {
      {"/home/u/file", {K::Path, 0, "/home/u/file"}},
      {"/tmp/x (deleted)", {K::Path, 0, "/tmp/x (deleted)"}},
      {"socket:[12345]", {K::Socket, 12345, ""}},
      {"pipe:[77]", {K::Pipe, 77, ""}},
      {"anon_inode:[eventfd]", {K::AnonInode, 0, "eventfd"}},
      {"anon_inode:inotify", {K::AnonInode, 0, "inotify"}},
      {"socket:[12x]", {K::Other, 0, "socket:[12x]"}},
      {"net:[4026531840]", {K::Other, 0, "net:[4026531840]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(parse_fd_target(c.link), c.want);
  }
}

TEST(ParseDrmFdinfoTest, SumsEngineNanoseconds) {
  // The capacity line shares the "drm-engine-" prefix but counts engines, not time. The sum must
  // be 1000 + 500 = 1500; taking the capacity in would make it 1502.
  const auto d = parse_drm_fdinfo(
      "pos:\t0\ndrm-driver:\ti915\ndrm-client-id:\t42\ndrm-engine-render:\t1000 ns\ndrm-engine-video:\t500 ns\n"
      "drm-engine-capacity-video:\t2\ndrm-memory-system:\t100 KiB\n");
  EXPECT_TRUE(d.is_drm);
  EXPECT_EQ(d.client_id, 42u);
  EXPECT_TRUE(d.has_engine_time);
  EXPECT_EQ(d.engine_ns, 1500u);
  const auto plain = parse_drm_fdinfo("pos:\t0\ndrm-driver:\tsimpledrm\ndrm-client-id:\t3\n");
  EXPECT_TRUE(plain.is_drm);
  // A driver may report no engine times at all. The flag tells that apart from a client whose
  // engines have been idle.
  EXPECT_FALSE(plain.has_engine_time);
  EXPECT_FALSE(parse_drm_fdinfo("pos:\t0\nflags:\t02\n").is_drm);
}

TEST(ParseAppScopeTest, ScopesAndSlices) {
  struct Case {
    std::string text;
    std::optional<std::string> scope;
  };
  // The name is what stands between "app-" and the trailing "-4242.scope" or ".slice", with any
  // launcher part such as "gnome-" left in. When the innermost scope has no such name, as with
  // vte-spawn-1.scope, the enclosing app slice supplies it. With several hierarchies, a line
  // without an app does not end the search.
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope\n",
       "gnome-org.gnome.Terminal"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
       "org.gnome.Terminal"},
      {"0::/system.slice/ssh.service\n", std::nullopt},
      {"0::/\n", std::nullopt},
      {"12:cpu:/\n1:name=systemd:/user.slice/app.slice/app-firefox-77.scope\n", "firefox"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_app_scope(c.text), c.scope);
  }
}

// Netlink replies as the kernel sends them: one header and an inet_diag_msg each, then DONE.
std::vector<std::uint8_t> inet_reply(std::uint8_t family, std::uint8_t state, const char* src, std::uint16_t sport,
                                     const char* dst, std::uint16_t dport, std::uint32_t inode) {
  // Zeroed first, so that each field not set below has a known value. The length covers the header
  // and the payload: 16 + 72 = 88 bytes.
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
  h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  inet_diag_msg m{};
  m.idiag_family = family;
  m.idiag_state = state;
  // Ports travel in network byte order, so the reader has to swap them back on little-endian
  // machines.
  m.id.idiag_sport = htons(sport);
  m.id.idiag_dport = htons(dport);
  // The field holds 16 bytes. An IPv4 address fills the first 4 and the rest stay zero from the
  // initialization. The text must belong to the given family.
  inet_pton(family, src, m.id.idiag_src);
  inet_pton(family, dst, m.id.idiag_dst);
  m.idiag_inode = inode;
  // NLMSG_SPACE includes the padding up to the next message, so replies can be appended to each
  // other and still start aligned.
  std::vector<std::uint8_t> out(NLMSG_SPACE(sizeof(inet_diag_msg)));
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + NLMSG_HDRLEN, &m, sizeof m);
  return out;
}

std::vector<std::uint8_t> done_message() {
  nlmsghdr h{};
  // The message that ends a dump carries an int as its payload, left at zero here.
  h.nlmsg_len = NLMSG_LENGTH(sizeof(int));
  h.nlmsg_type = NLMSG_DONE;
  std::vector<std::uint8_t> out(NLMSG_SPACE(sizeof(int)));
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

TEST(ParseDiagTest, ReadsSocketsUntilDone) {
  // State 10 is a listening TCP socket, and 1 in the next reply an established one. The two
  // replies and the end message go into one buffer, as a single receive may deliver them, so the
  // reader must step by each message's length.
  auto bytes = inet_reply(AF_INET, 10, "127.0.0.1", 8765, "0.0.0.0", 0, 111);
  auto second = inet_reply(AF_INET6, 1, "::1", 40000, "::ffff:10.0.0.1", 443, 222);
  auto done = done_message();
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), done.begin(), done.end());
  DiagReplies r;
  parse_diag_messages(bytes, SocketProtocol::Tcp, r);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.error, 0);
  ASSERT_EQ(r.inet.size(), 2u);
  EXPECT_EQ(r.inet[0].inode, 111u);
  EXPECT_EQ(r.inet[0].state, 10);
  EXPECT_EQ(r.inet[0].local_port, 8765);
  EXPECT_EQ(r.inet[0].family, SocketFamily::Inet4);
  EXPECT_EQ(r.inet[0].local[0], 127);
  EXPECT_EQ(r.inet[1].family, SocketFamily::Inet6);
  EXPECT_EQ(r.inet[1].remote_port, 443);
  // An IPv4 address mapped into IPv6 is kept as it came: family Inet6, with the 0xff marker in
  // bytes 10 and 11.
  EXPECT_EQ(r.inet[1].remote[10], 0xff);
}

TEST(ParseDiagTest, ErrorsAndTruncation) {
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
  h.nlmsg_type = NLMSG_ERROR;
  nlmsgerr e{};
  // The kernel sends the error code negated, and the reader hands it on as the positive errno.
  e.error = -EPERM;
  std::vector<std::uint8_t> bytes(NLMSG_SPACE(sizeof(nlmsgerr)));
  std::memcpy(bytes.data(), &h, sizeof h);
  std::memcpy(bytes.data() + NLMSG_HDRLEN, &e, sizeof e);
  DiagReplies r;
  parse_diag_messages(bytes, SocketProtocol::Tcp, r);
  EXPECT_EQ(r.error, EPERM);

  auto cut = inet_reply(AF_INET, 1, "1.2.3.4", 1, "5.6.7.8", 2, 3);
  // The header still announces 88 bytes but 80 are left. A message that reaches past the buffer
  // must be reported as EPROTO and its socket dropped, not read beyond the end.
  cut.resize(cut.size() - 8);
  // A separate result object, so that the error checked below cannot be the one left by the
  // refusal above.
  DiagReplies t;
  parse_diag_messages(cut, SocketProtocol::Tcp, t);
  EXPECT_EQ(t.error, EPROTO);
  EXPECT_TRUE(t.inet.empty());
}

}  // namespace
}  // namespace ondac::sys::parse

namespace ondac::sys::parse {
namespace {

// A TASKSTATS reply: the aggregate of a thread group holding its pid and its statistics record.
std::vector<std::uint8_t> taskstats_reply(std::uint64_t nvcsw, std::uint64_t nivcsw, std::size_t stats_size) {
  taskstats t{};
  t.nvcsw = nvcsw;
  t.nivcsw = nivcsw;
  std::vector<std::uint8_t> stats(NLA_HDRLEN + stats_size);
  // The attribute's length leaves out its padding, so it is taken before the buffer is aligned
  // below. It has 16 bits, which limits stats_size.
  nlattr s{static_cast<std::uint16_t>(NLA_HDRLEN + stats_size), TASKSTATS_TYPE_STATS};
  std::memcpy(stats.data(), &s, sizeof s);
  // Copies no more than the record holds. A smaller stats_size cuts the record off at that byte,
  // as a kernel with a shorter structure would.
  std::memcpy(stats.data() + NLA_HDRLEN, &t, std::min(stats_size, sizeof t));
  stats.resize(NLA_ALIGN(stats.size()));
  // Room for the netlink header, the generic netlink header and the outer attribute's header: 16 +
  // 4 + 4 = 24 bytes. The generic header stays zero.
  std::vector<std::uint8_t> out(NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(out.size() + stats.size());
  h.nlmsg_type = 30;
  std::memcpy(out.data(), &h, sizeof h);
  // The outer attribute spans the inner one with its padding, so its length comes from the aligned
  // buffer.
  nlattr aggr{static_cast<std::uint16_t>(NLA_HDRLEN + stats.size()), TASKSTATS_TYPE_AGGR_TGID};
  std::memcpy(out.data() + NLMSG_HDRLEN + GENL_HDRLEN, &aggr, sizeof aggr);
  out.insert(out.end(), stats.begin(), stats.end());
  return out;
}

TEST(ParseTaskstatsTest, ReadsSwitchesOfTheThreadGroup) {
  auto whole = parse_taskstats_reply(taskstats_reply(40, 2, sizeof(taskstats)));
  EXPECT_EQ(whole.error, 0);
  EXPECT_EQ(whole.switches, (TaskSwitches{40, 2}));
  // An older kernel's shorter record still holds the counts.
  auto older = parse_taskstats_reply(taskstats_reply(7, 1, offsetof(taskstats, nivcsw) + 8));
  EXPECT_EQ(older.switches, (TaskSwitches{7, 1}));
  // 16 bytes end before the two counts. The result must be an error without counts, since zeros
  // would look like a real reading.
  auto cut = parse_taskstats_reply(taskstats_reply(7, 1, 16));
  EXPECT_FALSE(cut.switches);
  EXPECT_EQ(cut.error, EPROTO);

  // A refusal arrives as a plain netlink error without attributes, so the reader must look at the
  // message type before it looks for any.
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
  h.nlmsg_type = NLMSG_ERROR;
  nlmsgerr e{};
  e.error = -EPERM;
  std::vector<std::uint8_t> refused(NLMSG_SPACE(sizeof(nlmsgerr)));
  std::memcpy(refused.data(), &h, sizeof h);
  std::memcpy(refused.data() + NLMSG_HDRLEN, &e, sizeof e);
  EXPECT_EQ(parse_taskstats_reply(refused).error, EPERM);
}

// The owner search looks at the newest processes first; after the pid count has started again
// low, the newest are the low pids up to the last one handed out.
TEST(PidOrderTest, NewestFirstAcrossTheWrap) {
  // Pids up to and including the last one handed out come first, then those above it, each group
  // from high to low. With 450 as the last, 450 300 7 1 go ahead of 32000 31000, which are left
  // from before the wrap. The last pid need not be in the list itself.
  const struct {
    const char* name;
    std::vector<std::int32_t> pids;
    std::optional<std::int32_t> last;
    std::vector<std::int32_t> want;
  } cases[] = {
      {"no wrap yet", {1, 700, 42, 9000}, 9000, {9000, 700, 42, 1}},
      {"wrapped", {1, 300, 32000, 450, 31000, 7}, 450, {450, 300, 7, 1, 32000, 31000}},
      {"the last pid has ended", {1, 300, 32000, 31000}, 301, {300, 1, 32000, 31000}},
      {"last pid unknown", {5, 32000, 300}, std::nullopt, {32000, 300, 5}},
      {"none at or below the last", {900, 800}, 10, {900, 800}},
      {"empty", {}, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sort works in place, so it gets a copy of the constant case.
    auto pids = c.pids;
    sort_newest_first(pids, c.last);
    EXPECT_EQ(pids, c.want);
  }
}

TEST(PidOrderTest, LastPidText) {
  // The newline is optional and 0 is a valid pid here; a sign or anything after the digits makes
  // the text unreadable.
  EXPECT_EQ(parse_last_pid("11841\n"), 11841);
  EXPECT_EQ(parse_last_pid("0"), 0);
  EXPECT_EQ(parse_last_pid(""), std::nullopt);
  EXPECT_EQ(parse_last_pid("12x\n"), std::nullopt);
  EXPECT_EQ(parse_last_pid("-3"), std::nullopt);
}

}  // namespace
}  // namespace ondac::sys::parse
