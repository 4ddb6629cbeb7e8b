#include "signals.hpp"

#include <csignal>

#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/log.hpp"

namespace ondac::daemon {
namespace {

// SIGHUP stops the daemon like SIGTERM: a hang-up of the terminal that started it by hand, or a
// "kill -HUP" from a log rotation habit, would otherwise end it on the spot, with its socket and
// PID file left behind and the store not closed.
struct ShutdownSignal {
  int number;
  std::string_view name;
};
constexpr ShutdownSignal kShutdownSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

}  // namespace

struct ShutdownSignals::Impl {
  explicit Impl(asio::any_io_executor executor) : set(std::move(executor)) {}
  asio::signal_set set;
};

ShutdownSignals::ShutdownSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShutdownSignals::~ShutdownSignals() = default;

Result<std::shared_ptr<ShutdownSignals>, std::string> shutdown_requested(asio::any_io_executor executor) {
  auto impl = std::make_unique<ShutdownSignals::Impl>(std::move(executor));
  for (const auto& [signal, name] : kShutdownSignals) {
    asio::error_code ec;
    impl->set.add(signal, ec);
    if (ec) return Failure(ec.message());
  }
  return std::make_shared<ShutdownSignals>(std::move(impl));
}

asio::awaitable<std::string_view> ShutdownSignals::next() {
  for (;;) {
    const auto [ec, signal] = co_await impl_->set.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return "";
    if (ec) continue;
    for (const auto& [number, name] : kShutdownSignals) {
      if (number == signal) co_return name;
    }
  }
}

asio::awaitable<void> run_signal_task(std::shared_ptr<ShutdownSignals> signals, sync::CancellationToken token) {
  const std::string_view name = co_await signals->next();
  if (name.empty()) co_return;  // the wait was cancelled: the loop is going away
  log::info("ondacd", "Received shutdown signal", {{"signal", std::string(name)}});
  token.cancel();
}

}  // namespace ondac::daemon
