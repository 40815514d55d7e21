#pragma once

#include <deque>
#include <vector>

#include "ui/common/alert.h"

namespace vorlane::ui::testing {

// Stands in for the person: records every alert and answers from a script
// (button -1 when the script has run out).
class FakeAlerts final : public AlertPresenter {
 public:
  AlertAnswer run(const AlertRequest& request) override {
    shown.push_back(request);
    if (answers.empty()) return {};
    AlertAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void answer(int button, QString text = {}) { answers.push_back({button, std::move(text)}); }

  std::vector<AlertRequest> shown;
  std::deque<AlertAnswer> answers;
};

}  // namespace vorlane::ui::testing
