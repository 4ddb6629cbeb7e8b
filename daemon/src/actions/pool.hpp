#pragma once
// The action executor's own worker threads: an action may block for a tool's whole time limit, so
// it never takes a thread of the pool that samples processes.

#include <cstddef>
#include <functional>
#include <memory>

namespace ondac::actions {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Waits for the jobs already posted.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondac::actions
