/*
 * Runs posted jobs on an Asio thread pool, kept behind Impl so that the header needs no Asio.
 */
#include "actions/pool.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace ondac::actions {

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

// A job that never returns blocks this for good.
WorkerPool::~WorkerPool() { impl_->pool.join(); }

void WorkerPool::post(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

}  // namespace ondac::actions
