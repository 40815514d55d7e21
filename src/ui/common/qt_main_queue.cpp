#include "ui/common/qt_main_queue.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace vorlane::ui {

// What the wake hook, called on any thread, needs: the object to call back while
// it exists, and whether a call is already on its way (wakes coalesce).
struct QtMainQueue::Shared {
  std::mutex mutex;
  QtMainQueue* target = nullptr;
  std::atomic<bool> scheduled{false};
};

QtMainQueue::QtMainQueue(std::shared_ptr<platform::DispatchQueue> queue)
    : queue_(std::move(queue)), shared_(std::make_shared<Shared>()) {
  shared_->target = this;
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
  queue_->setWakeHook([shared = shared_] {
    if (shared->scheduled.exchange(true)) return;
    std::lock_guard g(shared->mutex);
    if (shared->target)
      QMetaObject::invokeMethod(shared->target, [t = shared->target] { t->drain(); }, Qt::QueuedConnection);
  });
  // Work queued before the loop took over.
  shared_->scheduled = true;
  QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

QtMainQueue::~QtMainQueue() {
  queue_->setWakeHook(nullptr);
  std::lock_guard g(shared_->mutex);
  shared_->target = nullptr;
}

void QtMainQueue::drain() {
  shared_->scheduled = false;
  queue_->runPending();
  if (auto next = queue_->nextDeadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - queue_->clock().now());
    timer_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000)));
  } else {
    timer_.stop();
  }
}

}  // namespace vorlane::ui
