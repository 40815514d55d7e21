#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/dispatch.h"

namespace vorlane::ui {

// Makes Qt's event loop the pump of a pumped queue (the main queue in agent mode):
// work posted from any thread runs on Qt's thread, and the queue's timers fire from
// a Qt timer set to the earliest deadline. Lives on the queue's owning thread.
class QtMainQueue final : public QObject {
 public:
  explicit QtMainQueue(std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::main());
  ~QtMainQueue() override;

 private:
  struct Shared;
  void drain();

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<Shared> shared_;
  QTimer timer_;
};

}  // namespace vorlane::ui
