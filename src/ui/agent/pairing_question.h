#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "control/control_pairing.h"
#include "ui/common/alert.h"

namespace vorlane::ui {

// The application that sent a URL, when it can be told.
struct RequestingApplication {
  QString bundleIdentifier;
  QString localizedName;
};

// The question whether to pair with the token a pair URL brought: one at a time, on
// the main thread. An accepted token replaces the stored one at once.
class PairingQuestion final {
 public:
  PairingQuestion(AlertPresenter& alerts, std::shared_ptr<ControlPairing> pairing);

  // Asks, saves the token when the user agrees, then runs `answered` while the
  // question still counts as up. A question asked while another is up is dropped.
  void ask(const QString& token, const std::optional<RequestingApplication>& sender,
           const std::function<void()>& answered);
  bool isAsking() const { return asking_; }

  // Who is asking, as the question's first sentence names it.
  static QString senderText(const std::optional<RequestingApplication>& sender);

 private:
  void save(const QString& token);

  AlertPresenter& alerts_;
  std::shared_ptr<ControlPairing> pairing_;
  bool asking_ = false;
};

}  // namespace vorlane::ui
