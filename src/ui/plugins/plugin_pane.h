#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/midi/pad_player.h"
#include "supervisor/device_supervisor.h"
#include "ui/common/alert.h"
#include "ui/common/plain_menu.h"

#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

class QMenu;

namespace vorlane {
class ControlSurface;
}

namespace vorlane::ui {

// One page of the "Plugins" window: a chain's plug-in editor (or a placeholder when
// the plug-in gives none) above a toolbar with a status line, a MIDI panic, the sound
// menu and, for an instrument, a key pop-up with an audition button that holds a pad
// chord. Main thread only.
class PluginPane final : public QObject {
 public:
  using LiveHost = DeviceSupervisor::LiveHost;

  static constexpr QSize kInitialSize{640, 400};
  static constexpr int kToolbarHeight = 46;
  static constexpr int kMinimumWidth = 520;
  static constexpr int kMinimumEditorHeight = 200;
  static constexpr QSize kPlaceholderSize{520, 200};
  static constexpr QSize kFallbackEditorSize{900, 500};
  static constexpr int kBaseNote = 48;
  static constexpr int kVelocity = 90;
  static const QStringList& keyTitles();  // "C" … "B"; "Bb" is selected at first

  // What a page reaches beyond its chain.
  struct Services {
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    AlertPresenter* alerts = nullptr;  // the sound menu's questions; required
    // Shows the sound menu; none: at the mouse pointer.
    std::function<void(QMenu&)> popUpMenu;
  };

  PluginPane(std::string chainID, std::string chainName, LiveHost live, std::shared_ptr<ControlSurface> surface,
             Services services);
  ~PluginPane() override;
  PluginPane(const PluginPane&) = delete;
  PluginPane& operator=(const PluginPane&) = delete;

  // Puts the page in `window`; `onResize` asks the window to fit the page again.
  void attach(QWidget* window, std::function<void()> onResize);
  // The plug-in's editor, or none for the placeholder.
  void installEditor(std::shared_ptr<platform::au::EditorView> editor);
  void refreshStatus();
  // Before the window goes: every note off, the editor out of the page, the page emptied.
  void close();

  // The toolbar's actions.
  void toggleAudition();
  void panicNow();
  void showPresets();

  // Whether the page drives this very host and unit.
  bool drives(const LiveHost& live) const;

  const std::string& chainID() const { return chainID_; }
  const std::string& chainName() const { return chainName_; }
  // The chain was renamed: the page takes the name its window shows.
  void setChainName(std::string name) { chainName_ = std::move(name); }
  const std::shared_ptr<PluginHost>& host() const { return host_; }
  const std::string& hostName() const { return hostName_; }
  PadPlayer& player() { return *player_; }
  QWidget* view() const { return view_; }
  QSize preferredSize() const { return preferredSize_; }
  // The editor's view (none while its request is pending or after it was taken out).
  QWidget* editorView() const { return editorView_; }
  const std::shared_ptr<platform::au::EditorView>& editor() const { return editor_; }
  bool showsPlaceholder() const { return placeholder_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QPushButton* auditionButton() const { return auditionButton_; }
  QComboBox* keyPopUp() const { return keyPopUp_; }
  QPushButton* panicButton() const { return panicButton_; }
  QPushButton* soundButton() const { return soundButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeToolbar();
  // The panic without the status refresh: the pad released, all notes off on every channel.
  void silence();
  void editorFrameChanged(QSize size);
  // Takes the editor's view out of the page and lets go of the view.
  void removeEditorView();
  std::shared_ptr<platform::au::AudioUnit> unit() const;
  std::optional<std::string> currentKey() const;

  std::string chainID_;
  std::string chainName_;
  std::shared_ptr<PluginHost> host_;
  std::weak_ptr<platform::au::AudioUnit> unit_;
  std::string hostName_;
  std::shared_ptr<PadPlayer> player_;
  std::shared_ptr<ControlSurface> surface_;
  Services services_;
  QPointer<QWidget> window_;
  QPointer<QWidget> view_;
  QSize preferredSize_ = kInitialSize;
  std::shared_ptr<platform::au::EditorView> editor_;
  QPointer<QWidget> editorView_;
  QPointer<QScrollArea> scroll_;
  bool placeholder_ = false;
  QPointer<QLabel> statusLabel_;
  QPointer<QPushButton> auditionButton_;
  QPointer<QComboBox> keyPopUp_;
  QPointer<QPushButton> panicButton_;
  QPointer<QPushButton> soundButton_;
  std::function<void()> onResize_;
  // The sound menu, popped up without blocking: the page may close while it is open.
  PlainMenu::Kept soundMenu_;
  // Held weakly by work that may outlive the page (the editor's removal hook, which
  // runs on the unloading thread, and the editor request); checked on the main thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane::ui
