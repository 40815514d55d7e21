#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "control/control_pairing.h"
#include "platform/process_tree.h"
#include "ui/common/alert.h"

namespace vorlane::ui {

// The application that sent a URL, when it can be told.
struct RequestingApplication {
  QString bundleIdentifier;
  QString localizedName;
  // The process that asked and its program file, as they were when it connected; the
  // question names the application only while that process still runs that file.
  // 0: not tied to a process.
  int pid = 0;
  std::filesystem::path executable;
};

// The question whether to pair with the token a pair URL brought: one at a time, on
// the main thread. An accepted token replaces the stored one at once.
class PairingQuestion final {
 public:
  // `processes`: where the asking process is looked for when the question is asked.
  PairingQuestion(AlertPresenter& alerts, std::shared_ptr<ControlPairing> pairing,
                  platform::ProcessTree processes = platform::ProcessTree());

  // Asks, saves the token when the user agrees, then runs `answered` while the
  // question still counts as up. A question asked while another is up is dropped.
  // A sender whose process no longer runs the program it ran when it connected (it
  // may have started another since) counts as unknown.
  void ask(const QString& token, const std::optional<RequestingApplication>& sender,
           const std::function<void()>& answered);
  bool isAsking() const { return asking_; }

  // Who is asking, as the question's first sentence names it.
  static QString senderText(const std::optional<RequestingApplication>& sender);

 private:
  void save(const QString& token);

  AlertPresenter& alerts_;
  std::shared_ptr<ControlPairing> pairing_;
  platform::ProcessTree processes_;
  bool asking_ = false;
};

}  // namespace vorlane::ui
