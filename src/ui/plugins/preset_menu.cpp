/*
 * Builds the sound menu for a plug-in and runs the dialogs behind its items, all through a
 * Context. The Context carries the control surface, the plug-in name, the alert presenter, a
 * window for the alerts and a change callback. items lists the stored sounds with the active one
 * marked, and wires Save, Replace and Delete to promptSave, save and confirmDelete. Each success
 * calls onChange. Each failure goes through showFailure, which logs the problem and shows a
 * warning alert.
 */
#include "ui/plugins/preset_menu.h"

#include <exception>

#include "audio/plugins/plugin_host.h"
#include "audio/sounds/preset_store.h"
#include "platform/log.h"
#include "supervisor/control_surface.h"

namespace vorlane::ui::PresetMenu {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

void changed(const Context& context) {
  if (context.onChange) context.onChange();
}

AlertRequest request(const Context& context) {
  AlertRequest r;
  r.window = context.window.data();
  return r;
}

}  // namespace

std::vector<PlainMenu::Item> items(const Context& context) {
  using PlainMenu::Item;
  // With no surface, the menu is a single item whose action does nothing.
  if (!context.surface) return {Item{"No engine running", false, [] {}, {}}};

  const std::optional<std::string> active = context.surface->activePreset(context.plugin);
  std::vector<Item> out;
  for (const PresetStore::Entry& entry : PresetStore::list(context.plugin)) {
    // The active sound gets a dot, and the others get three spaces so the titles line up. Each
    // action copies the context, so it stays valid after this call returns.
    const QString title = (active && *active == entry.name ? "● " : "   ") + q(entry.name);
    out.push_back(Item{title, false, [context, name = entry.name] {
                         context.surface->recallPreset(name, context.plugin);
                         changed(context);
                       }, {}});
  }
  // The placeholder appears only when no sounds are stored. Save still follows it.
  if (out.empty()) out.push_back(Item{"No sounds saved yet", false, [] {}, {}});
  out.push_back(Item::separator());
  out.push_back(Item{"Save current as…", false, [context] { promptSave(context); }, {}});
  // Replace and Delete are offered only for the active sound. Replace saves without force, so the
  // empty-sound check still applies.
  if (active) {
    out.push_back(Item{"Replace “" + q(*active) + "”", false,
                       [context, name = *active] { save(name, context, false); }, {}});
    out.push_back(Item{"Delete “" + q(*active) + "”…", false,
                       [context, name = *active] { confirmDelete(name, context); }, {}});
  }
  return out;
}

std::string refusal(const std::string& name, const std::string& plugin) {
  // An empty slug is refused. A different stored name with the same slug is refused too, since
  // both would use one file. The same name is allowed, and then an empty string is returned.
  const std::string slug = PresetStore::slug(name);
  if (slug.empty()) return "“" + name + "” cannot be a sound name: it needs at least one Latin letter or digit.";
  for (const PresetStore::Entry& entry : PresetStore::list(plugin)) {
    if (entry.slug == slug && entry.name != name)
      return "“" + name + "” would be stored in the same file as the sound “" + entry.name +
             "” and replace it. Choose another name.";
  }
  return {};
}

void promptSave(const Context& context) {
  AlertRequest r = request(context);
  r.message = "Save this sound";
  r.informative = "Every chain using " + q(context.plugin) + " shares it. Each singer's Range stays their own.";
  r.buttons = {"Save", "Cancel"};
  r.returnButton = 0;
  r.escapeButton = 1;
  r.field = AlertRequest::TextField{{260, 24}, "Sunday pad"};
  const AlertAnswer answer = context.alerts->run(r);
  if (answer.button != 0) return;
  // Surrounding spaces are trimmed. A blank name abandons the save without any message.
  const std::string name = answer.text.trimmed().toStdString();
  if (name.empty()) return;
  // A typed name never overwrites another sound that happens to share its file.
  if (const std::string why = refusal(name, context.plugin); !why.empty()) {
    showFailure(why, context);
    return;
  }
  save(name, context, false);
}

void save(const std::string& name, const Context& context, bool force) {
  if (!context.surface) return;
  try {
    // The byte count is only logged.
    const int64_t bytes = context.surface->savePreset(name, context.plugin, force);
    Log::engine().notice("preset saved — \"%{public}s\" %ld bytes (%{public}s)", name, static_cast<long>(bytes),
                         context.plugin);
    changed(context);
  } catch (const PluginHost::StateError& e) {
    // Only the suspiciouslySmall kind offers to retry. Every other state error is shown as a
    // failure.
    if (e.kind() != PluginHost::StateError::Kind::suspiciouslySmall) {
      showFailure(e.what(), context);
      return;
    }
    AlertRequest r = request(context);
    r.style = AlertRequest::Style::warning;
    r.message = "This looks like an empty sound";
    r.informative = q(e.what()) + "\n\n" + q(context.plugin) +
                    " may still be loading its patch. Open its editor, confirm you can hear the sound you want, "
                    "then save again. Save anyway only if you meant to store silence under “" +
                    q(name) + "”.";
    r.buttons = {"Cancel", "Save Anyway"};
    r.returnButton = 0;  // storing silence never takes Return
    r.escapeButton = 0;
    // The retry calls save again with force set, and that call reports its own errors.
    if (context.alerts->run(r).button == 1) save(name, context, true);
  } catch (const std::exception& e) {
    showFailure(e.what(), context);
  }
}

void confirmDelete(const std::string& name, const Context& context) {
  AlertRequest r = request(context);
  r.style = AlertRequest::Style::warning;
  r.message = "Delete “" + q(name) + "”?";
  r.informative = "It moves to the Trash, so it can be recovered. " + q(context.plugin) +
                  " keeps playing its current sound until something else is recalled.";
  r.buttons = {"Cancel", "Move to Trash"};
  r.returnButton = 0;
  r.escapeButton = 0;
  // Return and Escape both mean Cancel. Nothing is deleted unless the second button is chosen and
  // a surface exists.
  if (context.alerts->run(r).button != 1 || !context.surface) return;
  try {
    context.surface->deletePreset(name, context.plugin);
  } catch (const std::exception& e) {
    showFailure(e.what(), context);
    return;
  }
  // onChange runs only after a successful delete.
  changed(context);
}

void showFailure(const std::string& description, const Context& context) {
  Log::engine().error("preset failed: %{public}s", description);
  AlertRequest r = request(context);
  r.style = AlertRequest::Style::warning;
  r.message = "That did not work";
  r.informative = q(description);
  r.buttons = {"OK"};
  r.returnButton = 0;
  r.escapeButton = 0;
  context.alerts->run(r);
}

}  // namespace vorlane::ui::PresetMenu
