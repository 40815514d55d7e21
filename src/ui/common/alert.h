#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace vorlane::ui {

// One question or notice put to the user. The windows describe it; an
// `AlertPresenter` runs it, so tests can answer in place of a person.
struct AlertRequest {
  enum class Style { informational, warning };
  struct TextField {
    QSize size{260, 24};
    QString placeholder;
  };

  Style style = Style::informational;
  QString message;
  QString informative;
  QStringList buttons{"OK"};         // left to right as the system orders them: the first is the main one
  std::optional<int> returnButton = 0;  // the button Return presses; none: Return presses nothing
  std::optional<int> escapeButton;      // the button Escape presses
  std::optional<TextField> field;       // an accessory text field, first responder when present
  QWidget* window = nullptr;            // runs as a sheet on it; none: application-modal
};

struct AlertAnswer {
  int button = -1;  // index into `buttons`; -1 when dismissed without one
  QString text;     // the text field's contents
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Runs the alert and waits for the answer (the event loop keeps running, so anything
  // may change meanwhile: the caller holds what it goes on with by value or guarded).
  // An alert whose window goes while it runs is answered as dismissed.
  virtual AlertAnswer run(const AlertRequest& request) = 0;
};

// Qt dialogs: window-modal on the request's window, else application-modal, with
// the agent brought to the front first.
class QtAlertPresenter final : public AlertPresenter {
 public:
  AlertAnswer run(const AlertRequest& request) override;
};

// The Qt dialogs, process-long: for whoever is given no presenter, so that an action
// that outlives the owner it came from (a sound-menu item whose window closed under
// its alert) still puts its questions.
AlertPresenter& standardAlerts();

}  // namespace vorlane::ui
