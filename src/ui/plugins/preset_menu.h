#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/common/alert.h"
#include "ui/common/plain_menu.h"

namespace vorlane {
class ControlSurface;
}

namespace vorlane::ui {

// The sound menu of one plug-in: recall, save, replace and delete its saved sounds,
// with the dialogs behind those items. Main thread only; the sound operations are
// the supervisor's.
namespace PresetMenu {

// What every operation is given.
struct Context {
  std::string plugin;                       // the sounds' owner
  std::shared_ptr<ControlSurface> surface;  // none without a supervisor
  QPointer<QWidget> window;                 // dialogs run as sheets on it; none: application-modal
  std::function<void()> onChange;           // after a sound was recalled, saved or deleted
  AlertPresenter* alerts = nullptr;         // who puts the questions; required
};

std::vector<PlainMenu::Item> items(const Context& context);
// Asks for a name and saves the current state under it.
void promptSave(const Context& context);
// Saves the current state as `name`; a suspiciously small state asks before saving with `force`.
void save(const std::string& name, const Context& context, bool force);
// Asks, then moves the sound to the Trash.
void confirmDelete(const std::string& name, const Context& context);
void showFailure(const std::string& description, const Context& context);

// Why a typed name cannot be saved as a new sound, or empty when it can: a name that
// gives no file name, or one whose file is another saved sound's.
std::string refusal(const std::string& name, const std::string& plugin);

}  // namespace PresetMenu
}  // namespace vorlane::ui
