/*
 * Answers the two diagnostic requests over JSON-RPC and limits how many runs go on at once. A
 * request is parsed into a job under the shared state's read lock, then `start` takes a slot and
 * runs the blocking `collect` on a detached thread. The outcome comes back through a oneshot
 * channel to the waiting coroutine, which turns it into a reply. `mutex_` guards the slot count,
 * and `idle_` tells `wait_idle` when a slot is given back.
 */
#include "rpc/sample_service.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"
#include "sys/tools.hpp"

#ifndef ONDARA_HELPER_DIR
#error "ONDARA_HELPER_DIR names the directory of the native diagnostic helpers"
#endif

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kServiceLogTarget = "ondacd::rpc::sample";

asio::awaitable<JsonRpcResponse> service_run_diagnostic(ConnectionContext& context,
                                                const JsonRpcRequest& request, bool fs) {
  const auto& services = *context.services;
  if (!services.sampler) {
    co_return JsonRpcResponse::err(kNotSupported, "native diagnostics are not available", request.id);
  }
  SampleService& sampler = *services.sampler;
  // Declared outside the block so that the parsed job outlives the read lock: holding the lock
  // through the run would keep writers of the state waiting for as long as the helper works.
  std::optional<Result<sample::DiagnosticJob, JsonRpcResponse>> parsed;
  {
    auto& shared = *services.state;
    auto guard = co_await shared.lock.read();
    parsed.emplace(sample::parse(context.caller, request.params, shared.state.processes.list(),
                                 services.daemon_pid, sampler.daemon_start_time(), fs, request.id,
                                 *services.peer_warnings));
  }
  if (!parsed->ok()) co_return std::move(*parsed).error();

  auto [tx, rx] = sync::oneshot<SampleService::Outcome>();
  // std::function needs a copyable callable, so the sender sits behind a shared_ptr and copies of
  // the callback share it.
  auto sender = std::make_shared<sync::OneShotSender<SampleService::Outcome>>(std::move(tx));
  std::string thread_error;
  switch (sampler.start(std::move(*parsed).value(),
                        [sender](SampleService::Outcome outcome) { sender->send(std::move(outcome)); },
                        thread_error)) {
    case SampleService::Started::Yes:
      break;
    case SampleService::Started::Busy:
      co_return JsonRpcResponse::err(
          sample::kTooManyDiagnostics,
          fmt::format("{} native diagnostics are already running", sample::kMaxRuns), request.id);
    case SampleService::Started::NoThread:
      co_return JsonRpcResponse::err(kSystemError,
                                     fmt::format("diagnostic worker failed: {}", thread_error),
                                     request.id);
  }
  auto outcome = co_await sync::await_reply(std::move(rx));
  if (!outcome) {
    co_return JsonRpcResponse::err(kSystemError, "diagnostic worker failed: the run ended without an outcome",
                                   request.id);
  }
  if (!outcome->ok()) {
    const auto& error = outcome->error();
    co_return JsonRpcResponse::err(error.code, error.message, request.id);
  }
  Json meta = std::move(*outcome).value();
  // A run that was described but did not complete is still an error; a missing status reads as ""
  // and lands there too.
  if (meta.value("status", "") == "completed") co_return JsonRpcResponse::ok(std::move(meta), request.id);
  std::string message = "native diagnostic failed";
  // The error text moves from the metadata into the reply's message: {"status": "failed", "error":
  // "x"} gives message "x" and data {"status": "failed"}. An error that isn't a string is dropped
  // and the general message stays.
  if (auto it = meta.find("error"); it != meta.end()) {
    if (it->is_string()) message = it->get<std::string>();
    meta.erase(it);
  }
  log::warn(kServiceLogTarget, "Diagnostic failed", {{"message", message}});
  co_return JsonRpcResponse::err_with_data(kSystemError, message, std::move(meta), request.id);
}

}  // namespace

SampleService::SampleService(sample::CollectSettings settings, std::size_t max_runs)
    : settings_(std::move(settings)), max_runs_(max_runs) {
  // If the stamp can't be read, `daemon_start_time_` keeps its initial value.
  if (auto own = sys::read_process_stamp(static_cast<std::int32_t>(::getpid()))) {
    daemon_start_time_ = own->start_time;
  }
}

sample::CollectSettings SampleService::installed_settings(std::function<bool()> stopping) {
  sample::CollectSettings settings;
  settings.helper_dir = ONDARA_HELPER_DIR;
  settings.stopping = std::move(stopping);
  return settings;
}

// `done` is called on the worker thread, and only after Yes; Busy and NoThread leave the reply to
// the caller.
SampleService::Started SampleService::start(sample::DiagnosticJob job,
                                            std::function<void(Outcome)> done, std::string& error) {
  {
    std::lock_guard lock(mutex_);
    // Check and increment share one lock, so two simultaneous starts can't both take the last
    // slot. With `max_runs_` 4, a fifth start finds `running_` at 4 and gets Busy.
    if (running_ >= max_runs_) return Started::Busy;
    ++running_;
  }
  // The thread holds the service: it may outlive every connection.
  auto self = shared_from_this();
  // Gives the slot back, once per slot taken: from the worker, or from the catch below when no
  // thread began.
  auto finish = [self] {
    std::lock_guard lock(self->mutex_);
    --self->running_;
    self->idle_.notify_all();
  };
  try {
    // `job` and `done` are moved in, but `finish` is copied because the catch below still needs
    // it.
    std::thread([self, job = std::move(job), done = std::move(done), finish]() mutable {
      Outcome outcome = Failure{sample::CollectError{kSystemError, "diagnostic worker failed"}};
      // An exception leaving a thread's function would end the daemon through std::terminate, so
      // it becomes a failed outcome.
      try {
        outcome = sample::collect(job, self->settings_);
      } catch (const std::exception& e) {
        outcome = Failure{sample::CollectError{kSystemError,
                                               fmt::format("diagnostic worker failed: {}", e.what())}};
      }
      // Delivered before the slot is freed, so an idle service has no outcome still to hand over.
      done(std::move(outcome));
      finish();
    }).detach();
  } catch (const std::system_error& e) {
    finish();
    error = e.what();
    return Started::NoThread;
  }
  return Started::Yes;
}

// Gives false if runs remain at the timeout. The wait releases `mutex_`, which lets workers
// finish; it doesn't stop new runs from starting.
bool SampleService::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

// Counts slots taken, including one whose thread is still being created.
std::size_t SampleService::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

asio::awaitable<JsonRpcResponse> sample_process(ConnectionContext& context,
                                                const JsonRpcRequest& request) {
  co_return co_await service_run_diagnostic(context, request, false);
}

// Differs from `sample_process` in the flag given to `parse`; both draw on the same sampler's
// slots.
asio::awaitable<JsonRpcResponse> fs_usage(ConnectionContext& context, const JsonRpcRequest& request) {
  co_return co_await service_run_diagnostic(context, request, true);
}

}  // namespace ondac::daemon::rpc
