/*
 * Answers requests about processes from the daemon's shared state: a ranked list, a tree grouped
 * by parent, one process in detail, its threads, and what is left behind. The handlers read that
 * state under its read lock; for the ranked list and the tree they take just a shared pointer to
 * the list there and build the text after letting go. Descriptor counts, threads and start times
 * come from the platform provider instead, so those answers are matched to a process by pid
 * together with start time. Tree requests made for the same list share one text through
 * ProcessTreeTexts, which hands it to callbacks either at once or when the writing ends.
 */
#include "rpc/processes.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "lib/json_text.hpp"
#include "lib/json_value.hpp"
#include "lib/result.hpp"
#include "lib/saturating.hpp"
#include "rpc/context.hpp"
#include "rpc/off_loop.hpp"
#include "rpc/params.hpp"
#include "rpc/process_tree.hpp"
#include "spine/state.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc {
namespace {

// Folds A to Z and nothing else, so bytes outside ASCII must match exactly: two names that differ
// in the case of an accented letter are different here.
bool processes_ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Critical, then Warning, then Normal; within a level the higher impact score first. Stable.
void processes_rank(std::vector<const ScoredProcess*>& rows) {
  // Sorts pointers, so the list they point into must outlive the rows. Putting Critical first
  // relies on the level values rising with severity.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoredProcess* a, const ScoredProcess* b) {
    if (a->severity.level != b->severity.level) return a->severity.level > b->severity.level;
    return a->score.total > b->score.total;
  });
}

Json processes_candidate(const ScoredProcess& p) {
  Json c = Json::object();
  c["pid"] = p.sample.pid;
  c["start_time"] = p.sample.start_time;
  c["ppid"] = p.sample.ppid;
  c["command"] = p.sample.command;
  c["score"] = p.score.total;
  return c;
}

// Keyed by pid and start time together, so a reused pid does not pick up the lifecycle of the
// process that had it before. Reads the state directly: call it with the lock held.
Json processes_lifecycle(const DaemonState& state, std::int32_t pid, std::uint64_t start_time) {
  const auto found = state.lifecycles.find({pid, start_time});
  if (found == state.lifecycles.end()) return Json(nullptr);
  return to_json_value(found->second);
}

// A copy small enough to carry out of the lock: which process it is, and the descriptor count
// filled in later.
struct ProcessesIdentity {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::uint32_t fds = 0;
};

// Takes the lock twice, first to copy identities and again to build rows, so that the provider
// calls for the whole list run with the lock released. Without a provider the reply is an empty
// array.
asio::awaitable<JsonRpcResponse> processes_by_fds(ConnectionContext& context, std::uint32_t top_n,
                                                  std::optional<Json> id) {
  auto& shared = *context.services->state;
  std::vector<ProcessesIdentity> pairs;
  {
    auto guard = co_await shared.lock.read();
    pairs.reserve(shared.state.processes.size());
    for (const auto& p : shared.state.processes) pairs.push_back({p.sample.pid, p.sample.start_time, 0});
  }
  std::vector<ProcessesIdentity> counted;
  if (auto* provider = context.services->provider.get()) {
    for (auto& pair : pairs) {
      auto count = provider->open_fd_count(pair.pid);
      if (!count.ok()) continue;  // unreadable: left out of the ranking
      pair.fds = count.value();
      counted.push_back(pair);
    }
  }
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
    if (a.fds != b.fds) return a.fds > b.fds;
    return a.pid < b.pid;
  });
  // The cut comes before the second look at the state, so a process that exits in between shortens
  // the reply and is not replaced: with top_n 3 and one exit, two rows are sent.
  if (counted.size() > top_n) counted.resize(top_n);

  Json rows = Json::array();
  {
    auto guard = co_await shared.lock.read();
    // The list may be a newer one than the identities came from. The row's values are taken from
    // it, while the count is the one read in between.
    const auto& latest = shared.state.processes.list();
    for (const auto& pair : counted) {
      const auto found = std::find_if(latest.begin(), latest.end(), [&](const ScoredProcess& p) {
        return p.sample.pid == pair.pid && p.sample.start_time == pair.start_time;
      });
      if (found == latest.end()) continue;  // exited while the descriptors were counted
      Json row = with_rates(*found);
      row["open_fds"] = pair.fds;
      rows.push_back(std::move(row));
    }
  }
  co_return serialize_ok(std::move(rows), std::move(id));
}

}  // namespace

Json with_rates(const ScoredProcess& process) {
  TreeBuilder builder;
  write_json_with_rates(builder, process);
  return std::move(builder).take();
}

// An exact match shuts out the others: with "foo" and "Foo" running, "foo" gives one process,
// while "FOO" has no exact match and gives both. The pointers are into `processes` and last no
// longer than it does.
std::vector<const ScoredProcess*> processes_named(const std::vector<ScoredProcess>& processes,
                                                  std::string_view name) {
  std::vector<const ScoredProcess*> out;
  for (const auto& p : processes) {
    if (p.sample.name == name) out.push_back(&p);
  }
  if (!out.empty()) return out;
  for (const auto& p : processes) {
    if (processes_ascii_iequal(p.sample.name, name)) out.push_back(&p);
  }
  return out;
}

JsonRpcResponse identity_mismatch(std::int32_t pid, std::uint64_t expected, std::uint64_t actual,
                                  std::optional<Json> id) {
  Json data = Json::object();
  data["pid"] = pid;
  data["expected_start_time"] = expected;
  data["actual_start_time"] = actual;
  return JsonRpcResponse::err_with_data(
      kIdentityMismatch,
      fmt::format("pid {} is a different process now: it started at {}, not {}", pid, actual,
                  expected),
      std::move(data), std::move(id));
}

asio::awaitable<JsonRpcResponse> get_processes(ConnectionContext& context,
                                               const JsonRpcRequest& request) {
  const std::uint32_t top_n = extract_top_n(request.params);
  if (request.params.is_object()) {
    const auto by = request.params.find("by");
    // Without this member, or with params that are not an object, the ranking is by severity and
    // score.
    if (by != request.params.end()) {
      if (!by->is_string() || by->get_ref<const std::string&>() != "fds") {
        co_return invalid_params("'by' must be \"fds\" when given", request.id);
      }
      co_return co_await processes_by_fds(context, top_n, request.id);
    }
  }
  std::shared_ptr<const PublishedProcesses::List> list;
  {
    auto& shared = *context.services->state;
    auto guard = co_await shared.lock.read();
    list = shared.state.processes.shared();
  }
  // Five hundred rated processes are a megabyte of text: written on the worker pool, from the list
  // as it was read (no one writes into a list while it is held), one row's values at a time.
  using Text = Result<std::string, std::string>;
  // The closure owns the list through its shared pointer, which keeps the pointers in `ranked`
  // valid on the worker after the lock is released. Exceptions become a Failure here, so they
  // reach the caller as a reply and do not escape into the pool.
  std::function<Text()> write = [list, top_n]() -> Text {
    try {
      std::vector<const ScoredProcess*> ranked;
      ranked.reserve(list->size());
      for (const auto& p : *list) ranked.push_back(&p);
      processes_rank(ranked);
      // Cut before writing, so values are built just for the rows that are sent.
      if (ranked.size() > top_n) ranked.resize(top_n);
      std::string text = "[";
      for (const auto* p : ranked) {
        // A size above 1 means a row already follows the opening bracket.
        if (text.size() > 1) text += ',';
        append_json(text, with_rates(*p));
      }
      text += ']';
      return text;
    } catch (const std::exception& e) {
      return Failure{std::string(e.what())};
    }
  };
  auto text = co_await off_loop<Text>(context.services->worker, std::move(write));
  if (!text) co_return serialization_failed("the worker pool dropped the work", request.id);
  if (!text->ok()) co_return serialization_failed(text->error(), request.id);
  JsonRpcResponse reply;
  reply.result_text = std::move(*text).value();
  reply.id = request.id;
  co_return reply;
}

asio::awaitable<JsonRpcResponse> get_process_tree(ConnectionContext& context,
                                                  const JsonRpcRequest& request) {
  const Services& services = *context.services;
  std::shared_ptr<const ProcessTreeTexts::List> list;
  {
    auto& shared = *services.state;
    auto guard = co_await shared.lock.read();
    list = shared.state.processes.shared();
  }
  auto [tx, rx] = sync::oneshot<ProcessTreeTexts::Text>();
  // A std::function must be copyable, so the sender is moved behind a shared pointer that copies
  // of the callback share.
  auto sender = std::make_shared<sync::OneShotSender<ProcessTreeTexts::Text>>(std::move(tx));
  services.process_trees->text(std::move(list), services.worker,
                               [sender](ProcessTreeTexts::Text text) { sender->send(std::move(text)); });
  auto text = co_await sync::await_reply(std::move(rx));
  // Two failures get the same answer: no reply arrived because the callback was dropped, or the
  // reply was a null text because the writing threw.
  if (!text || !*text) co_return serialization_failed("the process tree could not be written", request.id);
  JsonRpcResponse reply;
  reply.result_shared_text = std::move(*text);
  reply.id = request.id;
  co_return reply;
}

asio::awaitable<JsonRpcResponse> get_process_detail(ConnectionContext& context,
                                                    const JsonRpcRequest& request) {
  const auto name = extract_name(request.params);
  auto pid_read = extract_pid(request.params);
  // A pid that is absent reads as ok with no value; an error here means one was given but could
  // not be used.
  if (!pid_read.ok()) co_return invalid_params(pid_read.error(), request.id);
  const auto pid = pid_read.value();
  if (!name && !pid) co_return invalid_params("Missing 'name' or 'pid' parameter", request.id);

  Json result = Json::object();
  std::int32_t found_pid = 0;
  {
    auto& shared = *context.services->state;
    auto guard = co_await shared.lock.read();
    const auto& latest = shared.state.processes.list();
    std::vector<const ScoredProcess*> candidates;
    if (name) {
      candidates = processes_named(latest, *name);
    } else {
      for (const auto& p : latest) candidates.push_back(&p);
    }
    // A name and a pid together must both match, so a pid can pick one process out of several with
    // the same name.
    if (pid) std::erase_if(candidates, [&](const ScoredProcess* p) { return p->sample.pid != *pid; });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto* a, const auto* b) { return a->sample.pid < b->sample.pid; });

    if (candidates.empty()) {
      std::string message;
      if (name && pid) {
        message = fmt::format("Process not found: {} with pid {}", *name, *pid);
      } else if (pid) {
        message = fmt::format("Process not found: pid {}", *pid);
      } else {
        message = fmt::format("Process not found: {}", *name);
      }
      co_return JsonRpcResponse::err(kProcessNotFound, message, request.id);
    }
    // No winner is picked among several matches: the caller gets the candidates in ascending pid
    // order and can ask again with a pid.
    if (candidates.size() > 1) {
      Json data = Json::object();
      data["name"] = name ? Json(*name) : Json(nullptr);
      Json list = Json::array();
      for (const auto* p : candidates) list.push_back(processes_candidate(*p));
      data["candidates"] = std::move(list);
      co_return JsonRpcResponse::err_with_data(
          kAmbiguousName,
          fmt::format("Ambiguous process name: {} names {} running processes; pass 'pid' to "
                      "select one",
                      name.value_or(""), candidates.size()),
          std::move(data), request.id);
    }
    // Refers into the list guarded by the lock, so what is needed later is copied out before the
    // block ends.
    const auto& chosen = *candidates.front();
    found_pid = chosen.sample.pid;
    result["process"] = with_rates(chosen);
    result["lifecycle"] = processes_lifecycle(shared.state, chosen.sample.pid, chosen.sample.start_time);
  }
  // Stays null when there is no provider or the count fails; the rest of the detail is still sent.
  result["open_fds"] = nullptr;
  if (auto* provider = context.services->provider.get()) {
    auto count = provider->open_fd_count(found_pid);
    if (count.ok()) result["open_fds"] = count.value();
  }
  co_return serialize_ok(std::move(result), request.id);
}

// Threads are read by pid alone, so the start time is read before and after them. If it is 500
// first and 900 afterwards, the threads may belong to another process, and the reply is a mismatch
// with no threads in it.
asio::awaitable<JsonRpcResponse> get_process_threads(ConnectionContext& context,
                                                     const JsonRpcRequest& request) {
  auto pid_read = extract_pid(request.params);
  if (!pid_read.ok()) co_return invalid_params(pid_read.error(), request.id);
  if (!pid_read.value()) co_return invalid_params("Missing 'pid' parameter", request.id);
  const std::int32_t pid = *pid_read.value();
  auto start_read = extract_start_time(request.params);
  if (!start_read.ok()) co_return invalid_params(start_read.error(), request.id);
  const auto expected = start_read.value();

  std::optional<std::string> boot_session;
  {
    auto& shared = *context.services->state;
    auto guard = co_await shared.lock.read();
    boot_session = shared.state.boot_session;
  }
  auto* provider = context.services->provider.get();
  if (!provider) co_return platform_error(platform::PlatformError::not_supported(), request.id);

  auto first = provider->process_rusage(pid);
  if (!first.ok()) co_return platform_error(first.error(), request.id);
  const std::uint64_t started = first.value().start_abstime;
  // The check is made only when the caller gave a start time; without one, whichever process holds
  // the pid now is accepted.
  if (expected && *expected != started) {
    co_return identity_mismatch(pid, *expected, started, request.id);
  }
  auto threads = provider->process_threads(pid);
  if (!threads.ok()) co_return platform_error(threads.error(), request.id);
  auto second = provider->process_rusage(pid);
  if (!second.ok()) co_return platform_error(second.error(), request.id);
  if (second.value().start_abstime != started) {
    // The pid was reused while the threads were read.
    co_return identity_mismatch(pid, started, second.value().start_abstime, request.id);
  }

  auto rows = std::move(threads).value();
  // Busiest thread first, by user plus system time. The saturating sum stops at the maximum, where
  // a wrapped one would turn a huge time into a small one and sort it last.
  std::stable_sort(rows.begin(), rows.end(), [](const ThreadSample& a, const ThreadSample& b) {
    return saturating_add(a.user_time_ns, a.system_time_ns) >
           saturating_add(b.user_time_ns, b.system_time_ns);
  });
  Json result = Json::object();
  result["pid"] = pid;
  result["start_time"] = started;
  result["boot_session"] = boot_session ? Json(*boot_session) : Json(nullptr);
  result["threads"] = to_json_value(rows);
  co_return serialize_ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> get_left_behind(ConnectionContext& context,
                                                 const JsonRpcRequest& request) {
  auto& shared = *context.services->state;
  auto guard = co_await shared.lock.read();
  // The result is computed while the guard is held, since it reads both the left-behind record and
  // the current list.
  co_return serialize_ok(shared.state.left_behind.left_behind(shared.state.processes.list()), request.id);
}

// ---- the tree's text ------------------------------------------------------------------------

struct ProcessTreeTexts::Written {
  // The texts handed out point at this member but share ownership of the whole struct, so it lives
  // until the last holder lets go.
  std::string text;
};

// One text in progress, with the callbacks of the callers that asked for its list. `waiting` is
// changed under `mutex_` once the writing is registered.
struct ProcessTreeTexts::Writing {
  std::shared_ptr<const List> list;
  std::vector<std::function<void(Text)>> waiting;
};

// Writes a flat array with one entry per parent pid, in ascending order, not nested trees. For
// pids 1 (parent 0), 20 and 30 (both parent 1) there are two entries: parent 0 with child 1, and
// parent 1 with children 20 and 30.
std::string write_process_tree(const std::vector<ScoredProcess>& processes, std::size_t room) {
  std::unordered_map<std::int32_t, std::string_view> names;
  names.reserve(processes.size());
  std::vector<const ScoredProcess*> rows;
  rows.reserve(processes.size());
  for (const auto& p : processes) {
    names.insert_or_assign(p.sample.pid, p.sample.name);
    rows.push_back(&p);
  }
  // Brings children of one parent together so that a single pass can group them; being stable, it
  // keeps siblings in list order.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoredProcess* a, const ScoredProcess* b) {
    return a->sample.ppid < b->sample.ppid;
  });
  std::string out;
  out.reserve(room);
  out += '[';
  // Each turn writes one group and moves `first` to the start of the next. The inner loop takes at
  // least the row at `first`, so the loop always advances.
  for (std::size_t first = 0; first < rows.size();) {
    const std::int32_t ppid = rows[first]->sample.ppid;
    if (first > 0) out += ',';
    // The keys are written by hand in sorted order: children, parent_name, parent_pid.
    out += R"({"children":[)";
    std::size_t i = first;
    for (; i < rows.size() && rows[i]->sample.ppid == ppid; ++i) {
      if (i > first) out += ',';
      // One process's values at a time: their members sorted as every result's are, and gone
      // before the next.
      append_json(out, to_json_value(*rows[i]));
    }
    out += R"(],"parent_name":)";
    const auto parent = names.find(ppid);
    // A parent that is not in the list itself gets a null name but keeps its group.
    if (parent == names.end()) {
      out += "null";
    } else {
      json::append_string(out, parent->second);
    }
    out += R"(,"parent_pid":)";
    json::append_integer(out, ppid);
    out += '}';
    first = i;
  }
  out += ']';
  return out;
}

// Answers from the last text, joins a writing in progress, or starts a new one. Lists are matched
// by pointer, not by content, so a new list with equal processes is written anew.
void ProcessTreeTexts::text(std::shared_ptr<const List> list, const Worker& worker,
                            std::function<void(Text)> done) {
  std::shared_ptr<Writing> start;
  {
    std::unique_lock lock(mutex_);
    // The last text is held weakly: it can be reused only while someone still holds it.
    if (auto last = last_.lock(); last && last_list_ == list) {
      // The callback runs unlocked, so it may call back in here and does not hold up other
      // callers.
      lock.unlock();
      done(Text(last, &last->text));
      return;
    }
    // Once its text is gone the list is of no use as a key, and keeping it would hold a whole
    // snapshot in memory.
    if (last_.expired()) last_list_.reset();
    std::erase_if(writing_, [](const std::weak_ptr<Writing>& w) { return w.expired(); });
    for (const auto& entry : writing_) {
      const auto writing = entry.lock();
      if (writing && writing->list == list) {
        writing->waiting.push_back(std::move(done));
        return;
      }
    }
    start = std::make_shared<Writing>();
    start->list = std::move(list);
    start->waiting.push_back(std::move(done));
    // Registered under the same lock as the search above, so two callers with the same list cannot
    // both start writing it.
    writing_.push_back(start);
  }
  // Only the work holds the writing: dropped unrun, it drops its callers' callbacks with it.
  auto work = [self = shared_from_this(), writing = std::move(start)] { self->write(writing); };
  if (worker) {
    worker(std::move(work));
  } else {
    // Without a worker the text is written on the caller's thread, and `done` has run by the time
    // this returns.
    work();
  }
}

void ProcessTreeTexts::write(const std::shared_ptr<Writing>& writing) {
  std::shared_ptr<const Written> written;
  try {
    const std::size_t count = writing->list->size();
    auto made = std::make_shared<Written>();
    // Reserves the last size per process times the count, plus a sixteenth: 800 bytes and 320
    // processes give 256000, so 272000 are reserved and slight growth needs no reallocation.
    made->text = write_process_tree(*writing->list, per_process_.load() * count / 16 * 17);
    // A text grown by doubling may have room for twice its bytes: a text that waits for its reader
    // keeps no more than it holds, give or take an eighth.
    if (made->text.capacity() > made->text.size() / 8 * 9) made->text.shrink_to_fit();
    // The divisor is at least 1, so an empty list does not divide by zero.
    per_process_.store(made->text.size() / std::max<std::size_t>(count, 1));
    written = std::move(made);
    written_.fetch_add(1);
  } catch (const std::exception&) {
    // Out of memory: every caller is answered that the text could not be written.
  }
  std::vector<std::function<void(Text)>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (written) {
      last_ = written;
      last_list_ = writing->list;
    }
    // Callbacks are taken and the entry removed under one lock. Otherwise a caller could join
    // after the callbacks were taken and never be answered.
    waiting = std::move(writing->waiting);
    std::erase_if(writing_, [&](const std::weak_ptr<Writing>& w) {
      const auto held = w.lock();
      return !held || held == writing;
    });
  }
  // Runs outside the lock. A null text reports failure; on success `written` keeps the text alive
  // until each callback has been given its share.
  for (auto& done : waiting) done(written ? Text(written, &written->text) : Text());
}

}  // namespace ondac::daemon::rpc
