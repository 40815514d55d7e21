// The source, output and plug-in columns of a chain row over a supervisor on the
// simulated machine: texts, tooltips, symbols, menus and the edits they deliver.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "audio/devices/aggregate_devices.h"
#include "model/keys/vocal_range.h"
#include "row_fixture.h"
#include "ui/common/elided_label.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/rows/chain_row_widgets.h"
#include "ui/rows/channel_picker.h"
#include "ui/rows/meter_bar.h"
#include "ui/rows/midi_activity.h"
#include "ui/rows/note_trail.h"
#include "ui/rows/output_column.h"
#include "ui/rows/plugin_column.h"
#include "ui/rows/source_column.h"
#include "widget_probes.h"

namespace vorlane::ui::testing {
namespace {

// Collects each cell's label text in the picker's cell order, so tests can compare a whole channel
// list in one expectation, such as {"in 5", "in 6"}.
std::vector<std::string> cellLabels(ChannelPicker* picker) {
  std::vector<std::string> out;
  for (auto* cell : picker->cells()) out.push_back(cell->label()->text().toStdString());
  return out;
}

// Whether `widget` draws some pixel in about `color` (the strokes of its text, say).
bool draws(QWidget* widget, const QColor& color) {
  // A grab of a widget that was never shown would paint at its unlaid-out size. Showing the
  // top-level window and processing events first gives the label the geometry and elision it has
  // on screen.
  widget->window()->show();  // laid out as on screen
  QCoreApplication::processEvents();
  const QImage image = widget->grab().toImage();
  // Scans every pixel and stops at the first match. A pixel counts when it is at least 160 of 255
  // opaque and within 12 of the colour on each of red, green and blue.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Text is antialiased: a well-covered pixel of nearly the colour will do.
      if (c.alpha() >= 160 && std::abs(c.red() - color.red()) <= 12 && std::abs(c.green() - color.green()) <= 12 &&
          std::abs(c.blue() - color.blue()) <= 12)
        return true;
    }
  // No pixel qualified, which is also the result for a widget that draws nothing.
  return false;
}

// Each test runs on a desk with 8 inputs and 4 outputs and a stage box with 2 inputs and no
// outputs. The menu texts and channel lists below depend on these counts.
class RowColumnsTest : public RowFixture {
 protected:
  RowColumnsTest() {
    addDevice("desk", "Sim Desk", 8, 4);
    addDevice("box", "Sim Stage Box", 2, 0);
  }
  // Publishes and shows the chain again, as the window does.
  void republish(ChainRow& r, size_t index = 0) {
    // The row does not follow the model by itself. The edit is published first, and then the row
    // is handed the chain at `index` from the new snapshot, which is what the window does.
    publish();
    r.setChain(model->snapshot().config.chains.at(index));
  }
};

// Covers the tooltip and symbols of the source device button, its menu, and the split badge that
// appears when input and output devices differ.
TEST_F(RowColumnsTest, InputDeviceButtonAndItsMenu) {
  Chain vox = audioChain("Vox", "desk", {1}, {1});
  vox.deviceName = "Sim Desk";
  run({vox});
  auto r = row();
  SourceColumn* source = r->sourceColumn();
  EXPECT_EQ(source->deviceButton()->toolTip(), "Device this chain reads from");
  EXPECT_EQ(symbols(source->deviceButton()), (std::vector<std::string>{"mic", "chevron.down"}));
  EXPECT_EQ(source->deviceLabel()->text(), "Sim Desk");
  EXPECT_TRUE(source->splitBadge()->isHidden());

  source->deviceButton()->click();
  EXPECT_EQ(popUps, 1);
  // The menu starts with an item that reuses the output device, named after it. A separator
  // follows, then every device with inputs, with its input count.
  EXPECT_EQ(lastMenu(), (std::vector<std::string>{"Same as output \u2014 Sim Desk", "-", "Sim Desk  \u00B7  8 in",
                                                  "Sim Stage Box  \u00B7  2 in"}));
  choose("Sim Stage Box  \u00B7  2 in");
  // Choosing a device closes the plug-in editors at once, before anything is published.
  EXPECT_EQ(events, std::vector<std::string>{"close editors"});
  republish(*r);
  EXPECT_EQ(configured(vox.id).inputDeviceUID, "box");
  EXPECT_EQ(source->deviceLabel()->text(), "Sim Stage Box");
  // The input now comes from the box while the output stays on the desk, so the badge shows.
  EXPECT_FALSE(source->splitBadge()->isHidden());
  EXPECT_EQ(source->splitBadge()->text(), "split");

  // The first item clears the input device again.
  source->deviceButton()->click();
  // Choosing this item empties inputDeviceUID rather than storing the desk's uid. The badge then
  // hides again.
  choose("Same as output \u2014 Sim Desk");
  republish(*r);
  EXPECT_EQ(configured(vox.id).inputDeviceUID, "");
  EXPECT_TRUE(source->splitBadge()->isHidden());
}

TEST_F(RowColumnsTest, OutputDeviceMenuListsEveryOutputDevice) {
  // The chain has no output device, so the label falls back to "Pick device".
  Chain vox = audioChain("Vox", "", {1}, {1});
  run({vox});
  auto r = row();
  OutputColumn* output = r->outputColumn();
  EXPECT_EQ(output->deviceButton()->toolTip(), "Device this chain writes to");
  EXPECT_EQ(output->deviceLabel()->text(), "Pick device");
  EXPECT_EQ(symbols(output->deviceButton()), (std::vector<std::string>{"hifispeaker", "chevron.down"}));
  output->deviceButton()->click();
  ASSERT_EQ(lastMenu().size(), 1u);  // no separator, no item that clears; the stage box has no outputs
  // A rfind at position 0 that returns 0 is a prefix test. The item starts with the name and
  // output count and ends with a sample rate in Hz.
  EXPECT_EQ(lastMenu()[0].rfind("Sim Desk  \u00B7  4 out  \u00B7  ", 0), 0u) << lastMenu()[0];
  EXPECT_EQ(lastMenu()[0].substr(lastMenu()[0].size() - 3), " Hz");
  choose(lastMenu()[0]);
  EXPECT_EQ(events, std::vector<std::string>{"close editors"});
  republish(*r);
  EXPECT_EQ(configured(vox.id).deviceUID, "desk");
  EXPECT_EQ(output->deviceLabel()->text(), "Sim Desk");
}

// The aggregate a split chain runs on is the agent's own means, not a device to offer.
TEST_F(RowColumnsTest, DeviceMenusLeaveOutTheAgentsOwnAggregates) {
  Chain split = audioChain("Vox", "desk", {1}, {1});
  split.deviceName = "Sim Desk";
  split.inputDeviceUID = "box";
  split.inputDeviceName = "Sim Stage Box";
  run({split});
  // Running a split chain leaves an aggregate of box and desk on the machine. The menus below must
  // still list only the two real devices.
  ASSERT_NE(machine.deviceWithUID(AggregateDevices::uid("box", "desk")), 0u);
  auto r = row();
  r->outputColumn()->deviceButton()->click();
  ASSERT_EQ(lastMenu().size(), 1u);
  EXPECT_EQ(lastMenu()[0].rfind("Sim Desk  \u00B7  4 out", 0), 0u) << lastMenu()[0];
  r->sourceColumn()->deviceButton()->click();
  EXPECT_EQ(lastMenu(), (std::vector<std::string>{"Same as output \u2014 Sim Desk", "-", "Sim Desk  \u00B7  8 in",
                                                  "Sim Stage Box  \u00B7  2 in"}));
}

TEST_F(RowColumnsTest, PickAChannelThenItsMenuOffersEveryInput) {
  // With no input channels the picker has no cells and offers only its pick button.
  const Chain vox = audioChain("Vox", "desk", {}, {1});
  run({vox});
  auto r = row();
  ChannelPicker* inputs = r->sourceColumn()->channels();
  EXPECT_TRUE(inputs->cells().empty());
  ASSERT_FALSE(inputs->pickButton()->isHidden());
  // Pressing pick stores channel 1, and after republishing, the button gives way to a single cell.
  inputs->pickButton()->click();
  republish(*r);
  EXPECT_EQ(configured(vox.id).source.channels(), std::vector<ChannelNumber>{1});
  EXPECT_TRUE(inputs->pickButton()->isHidden());
  ASSERT_EQ(cellLabels(inputs), std::vector<std::string>{"in 1"});
  EXPECT_EQ(inputs->cells()[0]->menuButton()->width(), ChannelCell::kMenuWidth);

  inputs->cells()[0]->menuButton()->click();
  // The cell's menu offers every input of the desk, one item for each of its 8 channels.
  EXPECT_EQ(lastMenu(),
            (std::vector<std::string>{"in 1", "in 2", "in 3", "in 4", "in 5", "in 6", "in 7", "in 8"}));
  choose("in 6");
  republish(*r);
  EXPECT_EQ(configured(vox.id).source.channels(), std::vector<ChannelNumber>{6});
  EXPECT_EQ(cellLabels(inputs), std::vector<std::string>{"in 6"});
}

TEST_F(RowColumnsTest, UnknownDeviceOffersChannelOneAndNoPickButton) {
  // The uid "gone" names no device, so the input pick button stays hidden.
  const Chain lost = audioChain("Lost", "gone", {}, {3});
  run({lost});
  auto r = row();
  EXPECT_TRUE(r->sourceColumn()->channels()->pickButton()->isHidden());
  ChannelPicker* outputs = r->outputColumn()->channels();
  ASSERT_EQ(cellLabels(outputs), std::vector<std::string>{"out 3"});
  outputs->cells()[0]->menuButton()->click();
  // With no channel count known, the output menu offers only channel 1.
  EXPECT_EQ(lastMenu(), std::vector<std::string>{"out 1"});
}

TEST_F(RowColumnsTest, MonoAndStereoHandOnTheListAsBuilt) {
  const Chain vox = audioChain("Vox", "desk", {5}, {3, 4});
  run({vox});
  auto r = row();
  // The mono/stereo controls show the channel list the chain was built with: one input is mono,
  // two outputs are stereo.
  auto* in = r->sourceColumn()->channels()->monoStereo();
  auto* out = r->outputColumn()->channels()->monoStereo();
  EXPECT_FALSE(in->showsStereo());
  EXPECT_TRUE(out->showsStereo());
  EXPECT_EQ(in->width(), rowkit::MonoStereoControl::kWidth);
  EXPECT_EQ(cellLabels(r->outputColumn()->channels()), (std::vector<std::string>{"out 3", "out 4"}));

  // Asking for stereo on mono input 5 adds the next channel, giving {5, 6}, but only once the edit
  // comes back in a publication.
  in->segment(true)->click();
  EXPECT_FALSE(in->showsStereo());  // the control shows the published list until the edit comes back
  republish(*r);
  EXPECT_EQ(configured(vox.id).source.channels(), (std::vector<ChannelNumber>{5, 6}));
  EXPECT_TRUE(in->showsStereo());
  EXPECT_EQ(cellLabels(r->sourceColumn()->channels()), (std::vector<std::string>{"in 5", "in 6"}));

  // Going mono on outputs {3, 4} keeps only the first channel, 3.
  out->segment(false)->click();
  republish(*r);
  EXPECT_EQ(configured(vox.id).outputChannels, std::vector<ChannelNumber>{3});
  EXPECT_EQ(cellLabels(r->outputColumn()->channels()), std::vector<std::string>{"out 3"});
}

TEST_F(RowColumnsTest, ChannelCellsMeterTheirChannelAtTheDeviceOffset) {
  const Chain vox = audioChain("Vox", "desk", {2}, {1, 2});
  run({vox});
  auto r = row();
  // deviceState supplies the offsets that place this device's channels among the meter store's
  // channels.
  const auto state = model->deviceState(vox);
  ASSERT_TRUE(state);
  MeterBar* in = r->sourceColumn()->channels()->cells()[0]->meter();
  MeterBar* out2 = r->outputColumn()->channels()->cells()[1]->meter();
  EXPECT_TRUE(in->isInput());
  EXPECT_EQ(in->deviceKey(), vox.deviceKey());
  // Input channel 2 reads meter index 2 plus the device's input offset. Output channel 2 uses the
  // output offset in the same way.
  EXPECT_EQ(in->index(), 2 + state->inputOffset);
  EXPECT_FALSE(out2->isInput());
  EXPECT_EQ(out2->index(), 2 + state->outputOffset);
  // A publication that changes nothing keeps the meters.
  republish(*r);
  // The same MeterBar pointer proves the cell was updated in place and not rebuilt.
  EXPECT_EQ(r->sourceColumn()->channels()->cells()[0]->meter(), in);
}

TEST_F(RowColumnsTest, GainSliderStoresHalfDecibelSteps) {
  const Chain vox = audioChain("Vox", "desk", {1}, {1});
  run({vox});
  auto r = row();
  QSlider* slider = r->outputColumn()->gainSlider();
  // The slider spans -40 to +12 dB in units of 1/kSliderScale dB.
  EXPECT_EQ(slider->minimum(), -40 * OutputColumn::kSliderScale);
  EXPECT_EQ(slider->maximum(), 12 * OutputColumn::kSliderScale);
  EXPECT_EQ(r->outputColumn()->gainText()->text(), "+0.0 dB");
  QLabel* value = r->outputColumn()->gainText();
  EXPECT_GE(value->width(), 58);
  // The value label must be at least 58 wide and wide enough for "-40.0 dB", the longest text it
  // shows, so the text does not jump as the value changes.
  EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance("-40.0 dB"));
  struct Case {
    int position;  // hundredths of a decibel
    float stored;
    const char* shown;
  };
  // Positions are rounded to the nearest half decibel. 326 gives 3.5 and 324 gives 3.0. The tie at
  // -25 goes to -0.5, away from zero, and -130 gives -1.5.
  for (const Case c : {Case{326, 3.5f, "+3.5 dB"}, Case{324, 3.0f, "+3.0 dB"}, Case{-25, -0.5f, "-0.5 dB"},
                       Case{-130, -1.5f, "-1.5 dB"}}) {
    slider->setValue(c.position);
    republish(*r);
    EXPECT_EQ(configured(vox.id).gainDb, c.stored) << c.position;
    EXPECT_EQ(r->outputColumn()->gainText()->text(), c.shown);
    // After publication the slider snaps to the stored value, for example from 326 to 350.
    EXPECT_EQ(slider->value(), int(c.stored * 100));
  }
}

// Builds MIDI-driven chains that name one source the simulated machine may offer and one it never
// offers.
class MidiColumnTest : public RowColumnsTest {
 protected:
  Chain pad() {
    // Has no audio input channels, two outputs and the "Sim Pad" plug-in. Its source is then
    // replaced by a MIDI list.
    Chain c = audioChain("Pad", "desk", {}, {1, 2}, "Sim Pad");
    c.source = ChainSource::midi({"Sim Keys", "Old Controller"});
    return c;
  }
};

TEST_F(MidiColumnTest, SourcesPresentAndOfflineWithTheTrail) {
  // The number passed with each source is its unique ID, which the activity dot of a present row
  // is bound to.
  midi.addSource({"Sim Keys", 11});
  midi.addSource({"Sim Drums", 12});
  const Chain chain = pad();
  run({chain});
  auto r = row();
  SourceColumn* source = r->sourceColumn();
  EXPECT_TRUE(source->audioPart() == nullptr || source->audioPart()->isHidden());
  // The present sources are listed in their order of addition. The source named by the chain but
  // not present gets its own offline row.
  ASSERT_EQ(source->sourceRows().size(), 2u);
  ASSERT_EQ(source->offlineRows().size(), 1u);
  EXPECT_EQ(source->sourceRows()[0]->checkBox()->text(), "Sim Keys");
  EXPECT_TRUE(source->sourceRows()[0]->checkBox()->isChecked());
  ASSERT_NE(source->sourceRows()[0]->dot(), nullptr);
  EXPECT_EQ(source->sourceRows()[0]->dot()->uniqueID(), 11);
  EXPECT_FALSE(source->sourceRows()[1]->checkBox()->isChecked());
  // An unchecked source has no activity dot. Only checked present sources show one.
  EXPECT_EQ(source->sourceRows()[1]->dot(), nullptr);
  const auto* offline = source->offlineRows()[0];
  EXPECT_EQ(offline->checkBox()->text(), "Old Controller");
  EXPECT_TRUE(offline->checkBox()->isChecked());
  EXPECT_EQ(offline->checkBox()->palette().color(QPalette::WindowText), Palette::idle());
  EXPECT_EQ(offline->dot(), nullptr);
  EXPECT_NE(offline->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(offline->findChild<QLabel*>()->text(), "offline");
  EXPECT_NE(source->trail(), nullptr);
  EXPECT_TRUE(source->noSourcesLabel()->isHidden());

  // Checking a source appends it; unchecking the offline one removes every copy of it.
  source->sourceRows()[1]->checkBox()->click();
  settle();
  EXPECT_EQ(configured(chain.id).source.midiSources(),
            (std::vector<std::string>{"Sim Keys", "Old Controller", "Sim Drums"}));
  EXPECT_TRUE(events.empty());  // no editors closed for a source choice
  republish(*r);
  EXPECT_TRUE(source->sourceRows()[1]->checkBox()->isChecked());
  ASSERT_NE(source->sourceRows()[1]->dot(), nullptr);
  // Unchecking the offline source drops it from the list. Its row disappears because only named
  // sources that are missing get one.
  source->offlineRows()[0]->checkBox()->click();
  republish(*r);
  EXPECT_EQ(configured(chain.id).source.midiSources(), (std::vector<std::string>{"Sim Keys", "Sim Drums"}));
  EXPECT_TRUE(source->offlineRows().empty());
}

TEST_F(MidiColumnTest, NoSourcesPresentShowsTheTextOrTheTrail) {
  // An empty MIDI source list shows the "No MIDI sources" text in place of the note trail.
  Chain none = pad();
  none.source = ChainSource::midi({});
  Chain one = pad();
  run({none, one});
  auto empty = row(0);
  EXPECT_FALSE(empty->sourceColumn()->noSourcesLabel()->isHidden());
  EXPECT_EQ(empty->sourceColumn()->noSourcesLabel()->text(), "No MIDI sources");
  EXPECT_EQ(empty->sourceColumn()->trail(), nullptr);
  // Only the hint about the missing source, though outputs are there too.
  EXPECT_EQ(empty->setupHint(), "no MIDI source selected");

  auto chosen = row(1);
  EXPECT_TRUE(chosen->sourceColumn()->noSourcesLabel()->isHidden());
  EXPECT_NE(chosen->sourceColumn()->trail(), nullptr);
}

TEST_F(RowColumnsTest, WireShowsTheChooserTextsAndOffersThePluginMenu) {
  // A chain with no plug-in is a plain wire. The plug-in area then shows the chooser texts and
  // hides its patch, sound and range controls.
  const Chain wire = audioChain("Talkback", "desk", {1}, {1});
  run({wire});
  auto r = row();
  PluginColumn* plugin = r->pluginColumn();
  EXPECT_EQ(plugin->pluginLabel()->text(), "None (wire)");
  EXPECT_EQ(Symbols::nameOf(plugin->pluginSymbol()), "puzzlepiece.extension");
  EXPECT_EQ(rowkit::textColor(plugin->pluginLabel()), Palette::secondaryText());
  // The colour is checked both in the palette and in the pixels actually drawn, since a style
  // sheet could override the palette.
  EXPECT_TRUE(draws(plugin->pluginLabel(), Palette::secondaryText()));
  EXPECT_FALSE(draws(plugin->pluginLabel(), Palette::accent()));
  EXPECT_EQ(plugin->pluginButton()->toolTip(), "Choose a plugin for Talkback");
  EXPECT_EQ(plugin->chooserButton()->toolTip(), "Change the plugin for Talkback");
  EXPECT_TRUE(plugin->patchState()->isHidden());
  EXPECT_TRUE(plugin->soundButton()->isHidden());
  EXPECT_TRUE(plugin->rangeButton()->isHidden());

  // With no plug-in loaded, the main button opens the plug-in menu and no editor.
  plugin->pluginButton()->click();  // not loaded: the menu, not the editor
  EXPECT_TRUE(opened.empty());
  const auto items = lastMenu();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0], "None (wire)");
  EXPECT_EQ(items[1], "-");
  // After "None (wire)" and a separator, the menu lists the model's plug-ins in the model's own
  // order.
  std::vector<std::string> names(items.begin() + 2, items.end());
  EXPECT_EQ(names, model->plugins());

  plugin->chooserButton()->click();
  choose("Sim Tune (m)");
  republish(*r);
  EXPECT_EQ(configured(wire.id).plugin, "Sim Tune (m)");
  EXPECT_EQ(plugin->pluginLabel()->text(), "Sim Tune (m)");
  EXPECT_EQ(rowkit::textColor(plugin->pluginLabel()), Palette::accent());
  EXPECT_TRUE(draws(plugin->pluginLabel(), Palette::accent()));
}

TEST_F(RowColumnsTest, LoadedPluginOpensItsEditorAndShowsItsSoundRangeAndPatch) {
  // The chain starts with a stored "Range" parameter, so the range button has a value to name.
  Chain vox = audioChain("Lead", "desk", {1}, {1}, "Sim Tune (m)");
  vox.pluginParameters["Range"] = 3.6f;
  run({vox});
  auto r = row();
  ASSERT_TRUE(r->status() && r->status()->pluginLoaded);
  PluginColumn* plugin = r->pluginColumn();
  EXPECT_EQ(Symbols::nameOf(plugin->pluginSymbol()), "slider.horizontal.3");
  EXPECT_EQ(plugin->pluginButton()->toolTip(), "Open Sim Tune (m) settings for Lead");
  plugin->pluginButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  // The editor request carries the row's chain, and no menu pops up.
  EXPECT_EQ(opened[0], vox);
  EXPECT_EQ(popUps, 0);

  // The sound button names the status's plug-in.
  ASSERT_FALSE(plugin->soundButton()->isHidden());
  EXPECT_EQ(plugin->soundButton()->toolTip(), "Sound for every Sim Tune (m) chain");
  EXPECT_EQ(plugin->soundLabel()->text(), "No sound");
  EXPECT_EQ(symbols(plugin->soundButton()), (std::vector<std::string>{"square.stack.3d.up", "chevron.down"}));

  // No saved patch yet: the warning text, whether loaded or not.
  ASSERT_FALSE(plugin->patchState()->isHidden());
  EXPECT_EQ(plugin->patchState()->text(), "no saved patch");
  EXPECT_EQ(rowkit::textColor(plugin->patchState()), Palette::warning());

  // The pitch corrector takes a range: 3.6 rounds to Mezzo Soprano.
  ASSERT_TRUE(model->rangeCapable().count(vox.id));
  ASSERT_FALSE(plugin->rangeButton()->isHidden());
  EXPECT_EQ(plugin->rangeLabel()->text(), "Mezzo Soprano");
  EXPECT_EQ(symbols(plugin->rangeButton()), std::vector<std::string>{"waveform.path.ecg"});
  plugin->rangeButton()->click();
  std::vector<std::string> labels;
  for (const VocalRange range : VocalRange::all()) labels.push_back(range.label());
  // The range menu lists VocalRange::all() in order, each by its label.
  EXPECT_EQ(lastMenu(), labels);
  choose(VocalRange(VocalRange::tenor).label());
  republish(*r);
  // Choosing Tenor writes that range's stored value, 2.0, under "Range".
  EXPECT_EQ(configured(vox.id).pluginParameters.at("Range"), 2.0f);
  EXPECT_EQ(plugin->rangeLabel()->text(), "Tenor");
}

// A plug-in or sound name longer than the column is cut at its end with "…" and the
// controls after it stay in the column; a name that fits shows whole. The tooltips
// are the button's own, not the name.
TEST_F(RowColumnsTest, LongPluginAndSoundNamesAreCutWithAnEllipsis) {
  const std::string longPlugin = "Extremely Long Vendor Name Pitch Corrector (m)";
  // The plug-in named here is not installed, so this row shows the long name in the chooser state.
  const Chain missing = audioChain("Lead", "desk", {1}, {1}, longPlugin);
  const Chain vox = audioChain("Backing", "desk", {2}, {2}, "Sim Tune (m)");
  run({missing, vox});
  const std::string sound = "A very long sound name for the Sunday service";
  // The test stops unless savePreset returns a positive result. Recalling the preset and
  // publishing makes it the backing chain's active sound.
  ASSERT_GT(supervisor->savePreset(sound, "Sim Tune (m)", false), 0);
  supervisor->recallPreset(sound, "Sim Tune (m)");
  publish();

  auto lead = row(0);
  auto backing = row(1);
  for (ChainRow* r : {lead.get(), backing.get()}) {
    // Rows are shown and events processed, so every label has its real width before it elides.
    r->show();
    QCoreApplication::processEvents();
  }
  // What `label` draws; whether that is a start of `whole` cut with "…"; whether
  // `widget` lies in the column.
  const auto shown = [](QLabel* label) {
    const auto* elided = dynamic_cast<ElidedLabel*>(label);
    // An ElidedLabel keeps the full name in text() and reports what it paints separately. A plain
    // QLabel paints its text as it is.
    return elided ? elided->shownText() : label->text();
  };
  const auto cut = [&shown](QLabel* label, const std::string& whole) {
    const QString drawn = shown(label);
    // The label must keep the whole name, while the drawn text ends in "…" and is longer than 4
    // characters. The drawn text without that one character must be a prefix of the whole name.
    return label->text().toStdString() == whole && drawn.endsWith(QStringLiteral("…")) && drawn.size() > 4 &&
           QString::fromStdString(whole).startsWith(drawn.chopped(1));
  };
  const auto inColumn = [](QWidget* widget, PluginColumn* column) {
    // Maps the widget's origin into column coordinates and requires its whole rectangle to fit
    // inside the column.
    const QRect at(widget->mapTo(column, QPoint(0, 0)), widget->size());
    return widget->isVisible() && column->rect().contains(at);
  };

  PluginColumn* plugin = lead->pluginColumn();
  EXPECT_TRUE(cut(plugin->pluginLabel(), longPlugin)) << shown(plugin->pluginLabel()).toStdString();
  EXPECT_TRUE(inColumn(plugin->pluginButton(), plugin));
  EXPECT_TRUE(inColumn(plugin->chooserButton(), plugin));
  EXPECT_EQ(plugin->pluginButton()->toolTip(), "Choose a plugin for Lead");

  PluginColumn* tuned = backing->pluginColumn();
  ASSERT_TRUE(backing->status() && backing->status()->activePreset == sound);
  EXPECT_EQ(shown(tuned->pluginLabel()), "Sim Tune (m)");
  EXPECT_TRUE(cut(tuned->soundLabel(), sound)) << shown(tuned->soundLabel()).toStdString();
  EXPECT_TRUE(inColumn(tuned->soundButton(), tuned));
  // The chevron is the sound button's last label. The test checks that a long sound name does not
  // push it past the button's edge.
  QLabel* chevron = tuned->soundButton()->findChildren<QLabel*>().back();
  ASSERT_EQ(Symbols::nameOf(chevron), "chevron.down");
  EXPECT_TRUE(tuned->soundButton()->rect().contains(QRect(chevron->pos(), chevron->size())));
  EXPECT_EQ(tuned->soundButton()->toolTip(), "Sound for every Sim Tune (m) chain");
}

TEST_F(RowColumnsTest, RangeNamesFromTheStoredValue) {
  struct Case {
    std::optional<float> stored;
    const char* name;
  };
  std::vector<Chain> chains;
  // One chain per output of the desk, each live with the pitch corrector.
  const std::vector<Case> cases{{3.6f, "Mezzo Soprano"}, {2.5f, "Alto"}, {9, "Generic"}, {std::nullopt, "Generic"}};
  for (const auto& c : cases) {
    // Numbers the chains' channels 1 to 4 from the loop count, so each of the four cases gets its
    // own input and output on the desk.
    const auto n = ChannelNumber(chains.size() + 1);
    Chain chain = audioChain("Vox", "desk", {n}, {n}, "Sim Tune (m)");
    if (c.stored) chain.pluginParameters["Range"] = *c.stored;
    chains.push_back(chain);
  }
  run(chains);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto r = row(i);
    ASSERT_FALSE(r->pluginColumn()->rangeButton()->isHidden()) << i;
    EXPECT_EQ(r->pluginColumn()->rangeLabel()->text().toStdString(), cases[i].name) << i;
  }
}

}  // namespace
}  // namespace vorlane::ui::testing
