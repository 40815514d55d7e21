// The plug-in editor window ("Plugins"), as the delegate opens it for the routing
// window and closes it before plug-ins are rebuilt.

#include "ui/agent/app_delegate.h"

namespace vorlane::ui {

PluginsWindowController& AppDelegate::editors() {
  if (editors_) return *editors_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  PluginsWindowController::Services services;
  services.liveHost = [weak](const std::string& chainID) -> std::optional<DeviceSupervisor::LiveHost> {
    auto self = weak.lock();
    if (!self || !self->agent_->supervisor()) return std::nullopt;
    return self->agent_->supervisor()->host(chainID);
  };
  services.surface = [weak]() -> std::shared_ptr<ControlSurface> {
    auto self = weak.lock();
    return self ? self->agent_->supervisor() : nullptr;
  };
  services.pane.mainQueue = mainQueue_;
  services.pane.alerts = &alerts();
  services.menu = appMenuActions();
  editors_ = std::make_unique<PluginsWindowController>(std::move(services), [weak] {
    if (auto self = weak.lock()) self->editorsClosed();
  });
  return *editors_;
}

void AppDelegate::openEditor(const Chain& chain) { editors().open(chain); }

void AppDelegate::closeEditors() {
  if (editors_) editors_->closeAll();
}

void AppDelegate::editorsClosed() {
  // An agent on this desktop has no Dock icon or activation policy to give back when
  // its last window closes: the status item is all that remains, unchanged.
}

std::function<void(const Chain&)> AppDelegate::openEditorCallback() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  return [weak](const Chain& chain) {
    if (auto self = weak.lock()) self->openEditor(chain);
  };
}

std::function<void()> AppDelegate::willRebuildPluginsCallback() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  return [weak] {
    if (auto self = weak.lock()) self->closeEditors();
  };
}

}  // namespace vorlane::ui
