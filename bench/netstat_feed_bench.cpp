// The netstat feed's CPU per query while TCP connections open: N loopback connections opened (and
// each closed 10 s later) before each of one query a second, with the kernel telling new sockets
// (BPF, where it loads) and without it (new sockets found by walking the socket table whenever
// the namespace's TCP opens moved: a count of opens given to the feed keeps it to that). CPU
// time of the querying thread, the kernel's share (the table walk, the look-ups) included. Run as
// root for the BPF paths; connections stay on the loopback interface.
//
// Usage: ondara_netstat_feed_bench [queries per case] [rates...]   (default 20; 0 5 50)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/netstat_feed.hpp"

namespace {

double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct QuietSink final : ondac::sys::NetstatSink {
  std::size_t sources = 0;
  void source_added(std::uint64_t) override { ++sources; }
  void counts(std::uint64_t, std::optional<std::int64_t>, std::optional<std::int64_t>) override {}
  void described(std::uint64_t, std::optional<ondac::sys::NetRemote>, std::optional<ondac::sys::NetOwner>) override {}
  void removed(std::uint64_t) override {}
  void run_ended(ondac::sys::NetOwner) override {}
  void query_done() override {}
};

// The namespace's TCP opens, as the feed reads them itself.
std::optional<std::uint64_t> snmp_opens() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header) && std::getline(in, values)) {
    if (header.rfind("Tcp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    std::uint64_t opens = 0;
    while (names >> name && numbers >> number) {
      if (name == "ActiveOpens" || name == "PassiveOpens") opens += std::stoull(number);
    }
    return opens;
  }
  return std::nullopt;
}

struct Pair {
  int client = -1;
  int server = -1;
};

int listener = -1;
sockaddr_in listen_address{};

Pair open_pair() {
  Pair p;
  p.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(p.client, reinterpret_cast<const sockaddr*>(&listen_address), sizeof listen_address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  p.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  char byte = 'x';
  (void)!::send(p.client, &byte, 1, MSG_NOSIGNAL);
  (void)!::recv(p.server, &byte, 1, 0);
  return p;
}

struct Result {
  double mean_us = 0;
  double median_us = 0;
  std::uint64_t walks = 0;
  std::uint64_t look_ups = 0;
  bool told = false;
};

Result run(bool told, int rate, int queries) {
  QuietSink sink;
  ondac::sys::NetstatFeedOptions options;
  options.own_thread = false;
  if (!told) options.tcp_opens = snmp_opens;
  auto opened = ondac::sys::open_netstat_feed(sink, options);
  if (!opened) {
    std::fprintf(stderr, "feed: %s\n", opened.error().c_str());
    std::exit(1);
  }
  auto feed = std::move(opened).value();
  feed->query_all();
  feed->step();
  std::deque<std::pair<int, Pair>> open;  // by the query they were opened before
  std::vector<double> costs;
  const auto start_work = feed->work_done();
  auto next = std::chrono::steady_clock::now();
  for (int q = 0; q < queries; ++q) {
    while (!open.empty() && open.front().first <= q - 10) {
      ::close(open.front().second.client);
      ::close(open.front().second.server);
      open.pop_front();
    }
    for (int i = 0; i < rate; ++i) open.emplace_back(q, open_pair());
    const double before = thread_cpu_us();
    feed->query_all();
    feed->step();
    costs.push_back(thread_cpu_us() - before);
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
  }
  for (auto& [q, p] : open) {
    ::close(p.client);
    ::close(p.server);
  }
  Result r;
  r.told = feed->work_done().opens_told;
  r.walks = feed->work_done().walks - start_work.walks;
  r.look_ups = feed->work_done().look_ups - start_work.look_ups;
  double sum = 0;
  for (double c : costs) sum += c;
  r.mean_us = sum / static_cast<double>(costs.size());
  std::sort(costs.begin(), costs.end());
  r.median_us = costs[costs.size() / 2];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int queries = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {0, 5, 50};
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listen_address.sin_family = AF_INET;
  listen_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof listen_address;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&listen_address), sizeof listen_address) != 0 ||
      ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&listen_address), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%-28s %6s %12s %12s %7s %9s\n", "new sockets found by", "conn/s", "mean us/q", "median us/q",
              "walks", "look-ups");
  for (const int rate : rates) {
    for (const bool told : {false, true}) {
      const Result r = run(told, rate, queries);
      const char* how = told ? (r.told ? "the kernel telling (BPF)" : "told: BPF did not load") : "the opens count (walks)";
      std::printf("%-28s %6d %12.1f %12.1f %7llu %9llu\n", how, rate, r.mean_us, r.median_us,
                  static_cast<unsigned long long>(r.walks), static_cast<unsigned long long>(r.look_ups));
      std::fflush(stdout);
    }
  }
  return 0;
}
