#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "ui/common/app_menu.h"

class QWidget;

namespace vorlane::ui {

// What the routing window shows: a view, and a model that runs while the window is open.
class WindowPane {
 public:
  virtual ~WindowPane() = default;
  // The view; the window takes it over.
  virtual QWidget* makeView() = 0;
  virtual void start() {}
  virtual void stop() {}
};

// An empty view, shown until the routing pane is there.
class EmptyPane final : public WindowPane {
 public:
  QWidget* makeView() override;
};

// Owns the routing window: one at most, made on `show`, dropped when it closes. Its
// frame is kept under "VorlaneMain" in the support folder and restored when it opens.
class MainWindowController final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kFrameName = "VorlaneMain";
  static constexpr QSize kContentSize{940, 600};
  static constexpr QSize kMinimumContentSize{720, 320};

  // `onClose` runs once the window has closed, from the event loop (so it may delete
  // this controller).
  MainWindowController(std::unique_ptr<WindowPane> content, std::function<void()> onClose,
                       AppMenu::Actions menu = {});
  ~MainWindowController() override;

  // Opens the window, or brings the open one to the front.
  void show();
  // Centres the window when its frame meets no screen (its saved screen may be gone).
  void recenterIfOffscreen();

  QMainWindow* window() const { return window_; }

  // Where the frames of the windows are kept, and the saved frame of this one.
  static std::optional<QRect> savedFrame();
  static void saveFrame(const QRect& frame);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void windowWillClose();

  std::unique_ptr<WindowPane> content_;
  std::function<void()> onClose_;
  AppMenu::Actions menu_;
  QPointer<QMainWindow> window_;
};

}  // namespace vorlane::ui
