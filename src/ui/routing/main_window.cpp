/*
 * Makes the routing window on the first show and tears it down when it closes or when the
 * controller is destroyed. show builds a QMainWindow holding the app menu and the pane's view. It
 * sizes the window from the content sizes, restores any saved frame, starts the pane and filters
 * the window's events. A Close event saves the frame, stops the pane, schedules the window's
 * deletion and queues onClose on the event loop. window_ is a QPointer, so null means no window is
 * open.
 */
#include "ui/routing/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include "platform/log.h"
#include "ui/common/window_frames.h"

namespace vorlane::ui {

QWidget* EmptyPane::makeView() { return new QWidget; }

MainWindowController::MainWindowController(std::unique_ptr<WindowPane> content, std::function<void()> onClose,
                                           AppMenu::Actions menu)
    : content_(std::move(content)), onClose_(std::move(onClose)), menu_(std::move(menu)) {
  // Both are required, but Q_ASSERT checks them only in debug builds.
  Q_ASSERT(content_ && onClose_);
}

MainWindowController::~MainWindowController() {
  // Destroyed while the window is open: the same steps as a close, except that the window is
  // deleted at once because no close event is in flight.
  if (!window_) return;
  // Removed first, so the window sends no more events to a controller that is being destroyed.
  window_->removeEventFilter(this);
  saveFrame(window_->geometry());
  content_->stop();
  delete window_.data();
}

std::optional<QRect> MainWindowController::savedFrame() { return WindowFrames::load(kFrameName); }

void MainWindowController::saveFrame(const QRect& frame) { WindowFrames::save(kFrameName, frame); }

void MainWindowController::show() {
  if (window_) {
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
    return;
  }
  auto* window = new QMainWindow;
  window->setWindowTitle("Vorlane");
  // The controller deletes the window itself, after saving its geometry.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  AppMenu::install(*window, menu_);
  window->setCentralWidget(content_->makeView());
  // The sizes are the content's: a menu bar drawn in the window adds its height.
  const int menuHeight = window->menuBar()->isNativeMenuBar() ? 0 : window->menuBar()->sizeHint().height();
  window->setMinimumSize(kMinimumContentSize + QSize(0, menuHeight));
  window->resize(kContentSize + QSize(0, menuHeight));
  // A saved frame replaces the default size, but not the minimum.
  if (const auto frame = savedFrame()) window->setGeometry(*frame);
  window->installEventFilter(this);
  window_ = window;
  recenterIfOffscreen();
  content_->start();
  window->show();
  window->raise();
  window->activateWindow();
  // Checked again once the window is shown, since its frame geometry can differ after showing.
  recenterIfOffscreen();
}

void MainWindowController::recenterIfOffscreen() {
  if (!window_) return;
  const QRect frame = window_->frameGeometry();
  const auto screens = QGuiApplication::screens();
  for (const QScreen* screen : screens)
    if (screen->availableGeometry().intersects(frame)) return;
  Log::engine().notice("window restored off-screen — recentering");
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen, the window stays where it is.
  if (!screen) return;
  QRect centred = frame;
  centred.moveCenter(screen->availableGeometry().center());
  window_->move(centred.topLeft());
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // Closing always succeeds here; the controller is gone afterwards.
    windowWillClose();
  }
  // The event is not swallowed, so the close proceeds.
  return QObject::eventFilter(watched, event);
}

void MainWindowController::windowWillClose() {
  QMainWindow* window = window_;
  window->removeEventFilter(this);
  saveFrame(window->geometry());
  content_->stop();
  window_ = nullptr;
  // Deleted later, since the close event is still being delivered to this window.
  window->deleteLater();
  // The close event is still on its way through this controller: its owner drops it later.
  QTimer::singleShot(0, qApp, onClose_);
}

}  // namespace vorlane::ui
