#pragma once

// The "SOURCE" column of a chain row: for an audio chain the input-device button,
// Mono/Stereo and the input channels with their meters; for a MIDI chain a checkbox
// per MIDI source with its activity dot, "offline" rows for chosen sources that are
// not present, and the trail of the notes played.

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/midi/midi_input_router.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace vorlane::ui {

class ChainRow;
class ChannelPicker;
class MidiActivityDot;
class MidiNoteTrail;
namespace rowkit {
class RowButton;
}

// One MIDI source's row: its checkbox, and the activity dot while it is checked (or
// "offline" for a chosen source that is not present).
class MidiSourceRow final : public QWidget {
  Q_OBJECT
 public:
  // `uniqueID` none: an offline source.
  MidiSourceRow(ChainRow& row, const std::string& name, std::optional<std::int32_t> uniqueID,
                QWidget* parent = nullptr);
  void show(bool checked);

  const std::string& name() const { return name_; }
  bool isOffline() const { return !uniqueID_; }
  QCheckBox* checkBox() const { return check_; }
  MidiActivityDot* dot() const { return dot_; }

 private:
  ChainRow& row_;
  std::string name_;
  std::optional<std::int32_t> uniqueID_;
  QCheckBox* check_;
  MidiActivityDot* dot_ = nullptr;
};

class SourceColumn final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 250;
  explicit SourceColumn(ChainRow& row, QWidget* parent = nullptr);

  void refresh();

  // Audio parts (none until the chain is an audio chain).
  rowkit::RowButton* deviceButton() const { return deviceButton_; }
  QLabel* deviceLabel() const { return deviceLabel_; }
  QLabel* splitBadge() const { return splitBadge_; }
  ChannelPicker* channels() const { return channels_; }
  // MIDI parts (none until the chain is a MIDI chain).
  const std::vector<MidiSourceRow*>& sourceRows() const { return sourceRows_; }
  const std::vector<MidiSourceRow*>& offlineRows() const { return offlineRows_; }
  MidiNoteTrail* trail() const { return trail_; }
  QLabel* noSourcesLabel() const { return noSources_; }
  QWidget* audioPart() const { return audio_; }
  QWidget* midiPart() const { return midi_; }

 private:
  void buildAudio();
  void buildMidi();
  void refreshAudio();
  void refreshMidi();

  ChainRow& row_;
  QVBoxLayout* layout_;
  QWidget* audio_ = nullptr;
  rowkit::RowButton* deviceButton_ = nullptr;
  QLabel* deviceLabel_ = nullptr;
  QLabel* splitBadge_ = nullptr;
  ChannelPicker* channels_ = nullptr;

  QWidget* midi_ = nullptr;
  QVBoxLayout* midiLayout_ = nullptr;
  std::vector<MidiInputRouter::Source> shownSources_;
  std::vector<std::string> shownOffline_;
  std::vector<MidiSourceRow*> sourceRows_;
  std::vector<MidiSourceRow*> offlineRows_;
  QWidget* sourceBox_ = nullptr;
  QVBoxLayout* sourceLayout_ = nullptr;
  MidiNoteTrail* trail_ = nullptr;
  QLabel* noSources_ = nullptr;
};

}  // namespace vorlane::ui
