/*
 * Turns one chain's live plugin host into a page: an editor in a scroll area with a toolbar
 * underneath. `attach` takes the host's cached editor, or asks the unit for one and gets the reply
 * on the main queue, or shows a placeholder; `installEditor` builds the page the first time one
 * arrives. The toolbar offers a key choice and an Audition button for the PadPlayer (for some MIDI
 * units only), a status line, Panic and a sound menu. Asynchronous callbacks hold a weak pointer
 * to `alive_` and do nothing once it has expired. The size the page wants is kept in
 * `preferredSize_` and announced through `onResize_` whenever the editor's frame changes.
 */
#include "ui/plugins/plugin_pane.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "platform/text.h"
#include "supervisor/control_surface.h"
#include "ui/common/elided_label.h"
#include "ui/common/plain_menu.h"
#include "ui/common/wheel_guard.h"
#include "ui/plugins/parameter_editor.h"
#include "ui/plugins/preset_menu.h"

namespace vorlane::ui {

namespace au = platform::au;

namespace {

// Matches display names without regard to case and returns the first match; null when there is no
// unit or parameter tree.
std::shared_ptr<au::Parameter> parameterNamed(const std::shared_ptr<au::AudioUnit>& unit, std::string_view name) {
  if (!unit) return nullptr;
  const auto tree = unit->parameterTree();
  if (!tree) return nullptr;
  const std::string wanted = platform::text::lowercased(name);
  for (const auto& p : tree->allParameters())
    if (p && platform::text::lowercased(p->displayName()) == wanted) return p;
  return nullptr;
}

// The value string a parameter shows now; none for a value outside its strings.
std::optional<std::string> shownString(const au::Parameter& parameter) {
  const float v = parameter.value();
  if (!parameter.valueStrings() || !std::isfinite(v)) return std::nullopt;
  // Rounds to the nearest index (2.6 gives 3), which must fall inside the strings.
  const long i = std::lround(v);
  if (i < 0 || size_t(i) >= parameter.valueStrings()->size()) return std::nullopt;
  return (*parameter.valueStrings())[size_t(i)];
}

// Sends one three-byte message through the unit's MIDI event block, at once on cable 0.
void sendNow(const std::optional<au::MidiEventBlock>& block, uint8_t status, uint8_t data1, uint8_t data2) {
  // With no block, or an empty one, nothing is sent.
  if (!block || !*block) return;
  const uint8_t bytes[3] = {status, data1, data2};
  (*block)(au::kEventTimeImmediate, 0, 3, bytes);
}

// The placeholder has no parent; the scroll area takes it as its widget.
QWidget* makePlaceholder(const std::string& hostName) {
  auto* view = new QWidget;
  view->resize(PluginPane::kPlaceholderSize);
  auto* layout = new QVBoxLayout(view);
  auto* label = new QLabel(QString::fromStdString(hostName) + QStringLiteral(" returned no editor view."), view);
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(QStringLiteral("placeholder"));
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label, 0, Qt::AlignCenter);
  return view;
}

}  // namespace

const QStringList& PluginPane::keyTitles() {
  // Twelve pitch classes; an entry's index is its number of semitones above C.
  static const QStringList titles{"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  return titles;
}

PluginPane::PluginPane(std::string chainID, std::string chainName, LiveHost live,
                       std::shared_ptr<ControlSurface> surface, Services services)
    : chainID_(std::move(chainID)),
      chainName_(std::move(chainName)),
      host_(std::move(live.host)),
      unit_(live.unit),
      hostName_(std::move(live.name)),
      surface_(std::move(surface)),
      services_(std::move(services)),
      view_(new QWidget) {
  // The player sends to the unit this page was opened on, and to nothing once it is gone.
  std::weak_ptr<au::AudioUnit> unit = unit_;
  // The voice is kBaseNote at kVelocity; the player's work goes through the main queue.
  player_ = PadPlayer::create([unit] { return unit.lock(); }, PadVoice{kBaseNote, uint8_t(kVelocity)},
                              services_.mainQueue);
}

PluginPane::~PluginPane() {
  // Lets go of held notes, so nothing keeps sounding after the page is gone.
  if (player_) player_->releaseAll();
  removeEditorView();
  // Deletes the view together with whatever children are still in it.
  delete view_.data();
}

// Null once the unit is gone.
std::shared_ptr<au::AudioUnit> PluginPane::unit() const { return unit_.lock(); }

bool PluginPane::drives(const LiveHost& live) const {
  // Neither weak pointer ordering before the other means both share one control block, i.e. the
  // same unit; a unit that has gone never matches.
  return host_ == live.host && !unit_.owner_before(live.unit) && !live.unit.owner_before(unit_) &&
         !unit_.expired();
}

void PluginPane::attach(QWidget* window, std::function<void()> onResize) {
  window_ = window;
  onResize_ = std::move(onResize);
  const auto fit = [this] {
    if (onResize_) onResize_();
  };
  // A cached editor is installed at once, without a round trip to the unit.
  if (auto cached = host_ ? host_->cachedEditor() : nullptr) {
    installEditor(std::move(cached));
    fit();
    return;
  }
  if (auto u = unit()) {
    // The reply may come after the page is gone, so `alive` is checked on the main queue before
    // `this` is touched.
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<PluginHost> host = host_;
    auto mainQueue = services_.mainQueue;
    u->requestViewController([alive, host, mainQueue, this](std::shared_ptr<au::EditorView> editor) {
      PluginHost::cacheEditor(
          std::move(editor), host,
          [alive, this](std::shared_ptr<au::EditorView> given) {
            if (!alive.lock()) return;  // the page went meanwhile
            installEditor(given);
            if (onResize_) onResize_();
          },
          mainQueue);
    });
    return;
  }
  // No cached editor and no unit: the placeholder.
  installEditor(nullptr);
  fit();
}

void PluginPane::installEditor(std::shared_ptr<au::EditorView> editor) {
  // A second install, such as a late reply after a cached one, does nothing.
  if (!view_ || scroll_) return;  // closed, or installed already
  QWidget* shown = nullptr;
  if (editor) {
    editor_ = editor;
    shown = new ParameterEditor(editor->parameters());
    au::ViewSize frame = editor->frameSize();
    // An empty frame falls back to the preferred size, one side at a time: frame 0×0 with a
    // preferred 800×1 gives 800 wide and the fallback height.
    if (frame.width < 1 || frame.height < 1) {
      const au::ViewSize wanted = editor->preferredContentSize();
      frame = {wanted.width > 1 ? wanted.width : kFallbackEditorSize.width(),
               wanted.height > 1 ? wanted.height : kFallbackEditorSize.height()};
    }
    shown->resize(int(std::lround(frame.width)), int(std::lround(frame.height)));
    // The host takes the view out where it unloads; the page lets go of it here.
    std::weak_ptr<bool> alive = alive_;
    auto mainQueue = services_.mainQueue;
    // The hook only posts; the view is removed later on the main queue, and only while the page
    // still lives.
    editor->setRemovalHook([alive, mainQueue, this] {
      mainQueue->async([alive, this] {
        if (alive.lock()) removeEditorView();
      });
    });
  } else {
    shown = makePlaceholder(hostName_);
    placeholder_ = true;
  }
  editorView_ = shown;

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(false);  // the editor keeps its own frame
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(shown);
  scroll_ = scroll;

  // The layout is made here, and `makeToolbar` casts view_'s layout to this QVBoxLayout, so it
  // must be called after this.
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(scroll, 1);
  makeToolbar();

  // Each side at least its minimum; the height adds the toolbar's.
  preferredSize_ = QSize(std::max(kMinimumWidth, shown->width()),
                         std::max(kMinimumEditorHeight, shown->height()) + kToolbarHeight);
  // Only a real editor is watched for resizing; the placeholder keeps its size.
  if (editor) shown->installEventFilter(this);
  // Needs the toolbar's status label, so it comes after `makeToolbar`.
  refreshStatus();
}

void PluginPane::makeToolbar() {
  auto* bar = new QWidget(view_);
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setFixedHeight(kToolbarHeight);
  auto* stack = new QHBoxLayout(bar);
  stack->setContentsMargins(14, 0, 14, 0);
  stack->setSpacing(10);

  const auto u = unit();
  const bool takesMidi = u && u->scheduleMidiEventBlock().has_value();
  // Units with a "Scale Root" parameter show their key in the status line instead of getting the
  // key menu.
  if (takesMidi && !parameterNamed(u, "Scale Root")) {
    keyPopUp_ = new QComboBox(bar);
    WheelGuard::apply(keyPopUp_);
    keyPopUp_->addItems(keyTitles());
    keyPopUp_->setCurrentText(QStringLiteral("Bb"));
    stack->addWidget(keyPopUp_);
    auditionButton_ = new QPushButton(QStringLiteral("Audition"), bar);
    auditionButton_->setCheckable(true);  // push on, push off
    connect(auditionButton_, &QPushButton::clicked, this, [this] { toggleAudition(); });
    stack->addWidget(auditionButton_);
  }

  // Cut in the middle and given the bar's spare width.
  statusLabel_ = new ElidedLabel(Qt::ElideMiddle, bar);
  QFont small = statusLabel_->font();
  small.setPointSizeF(11);
  statusLabel_->setFont(small);
  statusLabel_->setForegroundRole(QPalette::PlaceholderText);
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  statusLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  stack->addWidget(statusLabel_, 1);  // it takes the spare width

  panicButton_ = new QPushButton(QStringLiteral("Panic"), bar);
  panicButton_->setToolTip(QStringLiteral("All notes off on every channel"));
  connect(panicButton_, &QPushButton::clicked, this, [this] { panicNow(); });
  stack->addWidget(panicButton_);

  soundButton_ = new QPushButton(QStringLiteral("Sound ▾"), bar);
  soundButton_->setToolTip(QStringLiteral("Save or recall a sound — shared by every chain using ") +
                           QString::fromStdString(hostName_));
  connect(soundButton_, &QPushButton::clicked, this, [this] { showPresets(); });
  stack->addWidget(soundButton_);

  // Goes under the scroll area in the layout `installEditor` created.
  static_cast<QVBoxLayout*>(view_->layout())->addWidget(bar);
}

std::optional<std::string> PluginPane::currentKey() const {
  // Read from the unit's parameters, which any thread may read while the queue
  // fans a key out to the same host.
  const auto u = unit();
  const auto root = parameterNamed(u, "Scale Root");
  if (!root) return std::nullopt;
  // "?" when the root's value has no string; the scale is appended only when it shows one, so a
  // root showing "A" and a scale showing "Minor" give "A Minor".
  std::string text = shownString(*root).value_or("?");
  if (const auto scale = parameterNamed(u, "Scale Type"))
    if (const auto name = shownString(*scale)) text += " " + *name;
  return text;
}

void PluginPane::refreshStatus() {
  const bool sounding = !player_->sounding().empty();
  if (auditionButton_) {
    auditionButton_->setChecked(sounding);
    auditionButton_->setText(sounding ? QStringLiteral("Stop") : QStringLiteral("Audition"));
  }
  if (!statusLabel_) return;
  std::string text;
  // Status chooses, in this order: held notes, the unit's key, the host's active sound, then the
  // fallback text.
  if (sounding) {
    text = "Holding " + PadPlayer::notesDescription(player_->sounding());
  } else if (const auto key = currentKey()) {
    text = "Key: " + *key;
  } else if (const auto sound = surface_ ? surface_->activePreset(hostName_) : std::nullopt) {
    text = "Sound: " + *sound;
  } else {
    text = "No sound saved yet.";
  }
  statusLabel_->setText(QString::fromStdString(text));
  statusLabel_->update();
}

void PluginPane::toggleAudition() {
  if (!player_->sounding().empty()) {
    player_->releaseAll();
  } else {
    // Without a key menu or a selection, C; a title PadPlayer cannot read also falls back to pitch
    // class 0.
    const QString title = keyPopUp_ && keyPopUp_->currentIndex() >= 0 ? keyPopUp_->currentText() : QStringLiteral("C");
    player_->play(PadPlayer::pitchClass(title.toStdString()).value_or(0));
  }
  refreshStatus();
}

void PluginPane::panicNow() {
  silence();
  refreshStatus();
}

void PluginPane::silence() {
  // The player lets go of its own notes first; the unit then gets 16 × 3 controller messages and
  // 16 × 128 note-offs, 2096 in all. Without a block none are sent, but the line is still logged.
  player_->releaseAll();
  const auto u = unit();
  const auto block = u ? u->scheduleMidiEventBlock() : std::nullopt;
  // All notes off as the host sends it: sustain, all sound off and all notes off at 0.
  for (uint8_t channel = 0; channel < 16; ++channel)
    for (uint8_t controller : {uint8_t(64), uint8_t(120), uint8_t(123)}) sendNow(block, 0xB0 + channel, controller, 0);
  // Then a note-off for every note on every channel, for units that ignore those.
  for (uint8_t channel = 0; channel < 16; ++channel)
    for (int note = 0; note < 128; ++note) sendNow(block, 0x80 + channel, uint8_t(note), 0);
  Log::engine().notice("MIDI panic — all notes off, all channels");
}

void PluginPane::showPresets() {
  std::weak_ptr<bool> alive = alive_;
  PresetMenu::Context context;
  context.plugin = hostName_;
  context.surface = surface_;
  context.window = window_;
  context.alerts = services_.alerts;
  // The menu can outlive the page, so the callback checks `alive` before touching it.
  context.onChange = [alive, this] {
    if (alive.lock()) refreshStatus();
  };
  const auto items = PresetMenu::items(context);
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();  // ends any text editing
  // Replaces the sound menu shown before, which is deleted later rather than at once.
  QMenu& menu = soundMenu_.replace(PlainMenu::build(items));
  // The owner's pop-up function when one was given, else the menu appears at the pointer.
  if (services_.popUpMenu)
    services_.popUpMenu(menu);
  else
    menu.popup(QCursor::pos());
}

bool PluginPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == editorView_.data())
    editorFrameChanged(static_cast<QResizeEvent*>(event)->size());
  // The filter only watches; it never consumes an event.
  return QObject::eventFilter(watched, event);
}

void PluginPane::editorFrameChanged(QSize size) {
  // Widths of 0 or 1 come from a view not laid out yet and are ignored.
  if (size.width() <= 1) return;
  const QSize wanted(std::max(kMinimumWidth, size.width()), std::max(kMinimumEditorHeight, size.height()) + kToolbarHeight);
  if (wanted == preferredSize_) return;  // whole points: "more than half a point" is any change
  preferredSize_ = wanted;
  if (onResize_) onResize_();
}

void PluginPane::removeEditorView() {
  // Clearing the hook first stops the host from posting another removal for a view already gone.
  if (editor_) editor_->setRemovalHook(nullptr);
  editor_.reset();  // the host keeps its own
  if (editorView_) {
    editorView_->removeEventFilter(this);
    // Taken out of the scroll area before deletion, so the scroll area does not keep a deleted
    // widget.
    if (scroll_ && scroll_->widget() == editorView_) scroll_->takeWidget();
    delete editorView_.data();
  }
}

void PluginPane::close() {
  // Notes are silenced while the unit can still be reached, before its view is removed.
  silence();
  removeEditorView();
  if (view_) {
    // Deletes the toolbar and scroll area, then the layout; view_ itself stays until the
    // destructor.
    for (QWidget* child : view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    delete view_->layout();
  }
}

}  // namespace vorlane::ui
