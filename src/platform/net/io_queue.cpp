/*
 * Runs an Asio I/O context on a named thread of its own, with the context, a work guard and the
 * thread kept in a shared core that the thread also holds. `async` posts work, `sync` runs it
 * inline on the queue or waits for it, and ending the queue drops the guard so the thread ends
 * once queued work is done.
 */
#include "platform/net/io_queue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <future>
#include <optional>
#include <thread>

#include "platform/sync_call.h"
#include "platform/thread_name.h"

namespace vorlane::platform::net {

struct IoQueue::Core {
  // The guard keeps `run` from returning while there is no work.
  explicit Core(std::string l) : label(std::move(l)), guard(asio::make_work_guard(io)) {}
  const std::string label;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
};

IoQueue::IoQueue(std::string label) : core_(std::make_shared<Core>(std::move(label))) {
  // The thread keeps the core alive, so a queue dropped from its own work is safe.
  core_->thread = std::thread([core = core_, name = threadNameForLabel(core_->label)] {
    nameThisThread(name.c_str());
    core->io.run();
  });
}

IoQueue::~IoQueue() {
  // Without this, `run` never returns and the join below never ends.
  core_->guard.reset();
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself; detached, it ends on its own, with the core kept by its own
    // copy.
    core_->thread.detach();
    return;
  }
  core_->thread.join();
}

asio::io_context& IoQueue::context() { return core_->io; }
const std::string& IoQueue::label() const { return core_->label; }
bool IoQueue::isCurrent() const { return core_->io.get_executor().running_in_this_thread(); }

void IoQueue::async(std::function<void()> work) { asio::post(core_->io, std::move(work)); }

void IoQueue::sync(const std::function<void()>& work) {
  // Posting and waiting from the queue's own thread would wait forever.
  if (isCurrent()) {
    work();
    return;
  }
  submitAndWait([this](std::function<void()> w) { async(std::move(w)); }, work);
}

}  // namespace vorlane::platform::net
