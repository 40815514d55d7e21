// The palette's colours, the status dot's geometry and colour, the card's insets, and
// the symbols the windows show.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QLabel>
#include <QToolButton>

#include "../qt_test_app.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"

namespace vorlane::ui::testing {
namespace {

// Each accessor must give exactly these 8-bit components at full opacity. The toRgb() comparison
// also fails unless the colour is already held in the RGB spec, because QColor equality compares
// the spec as well as the values.
TEST(Palette, ColoursHaveExactlyTheirComponents) {
  // Every test here calls testApp() first, so an application object exists before widgets, the
  // style or the application palette are used.
  testApp();
  struct Case {
    const char* name;
    const QColor& colour;
    int r, g, b;
  };
  const Case cases[] = {
      {"background", Palette::background(), 8, 18, 26},   {"panel", Palette::panel(), 21, 32, 42},
      {"track", Palette::track(), 31, 43, 54},             {"divider", Palette::divider(), 42, 56, 70},
      {"text", Palette::text(), 232, 238, 243},            {"secondaryText", Palette::secondaryText(), 152, 166, 179},
      {"accent", Palette::accent(), 34, 211, 238},         {"ok", Palette::ok(), 52, 211, 153},
      {"warning", Palette::warning(), 251, 191, 36},       {"alert", Palette::alert(), 248, 113, 113},
      {"idle", Palette::idle(), 107, 114, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.red(), c.r) << c.name;
    EXPECT_EQ(c.colour.green(), c.g) << c.name;
    EXPECT_EQ(c.colour.blue(), c.b) << c.name;
    EXPECT_EQ(c.colour.alpha(), 255) << c.name;
    EXPECT_EQ(c.colour.toRgb(), c.colour) << c.name;  // held as plain RGB
  }
}

TEST(Palette, StandardControlsTakeTheDarkColours) {
  testApp();
  // The style must be Fusion, since the checks below assume the roles of the application palette
  // are what the standard controls are drawn from.
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  const QPalette p = QApplication::palette();
  struct Case {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    const QColor& colour;
  };
  const Case cases[] = {
      {QPalette::Active, QPalette::Window, Palette::background()},
      {QPalette::Active, QPalette::Base, Palette::panel()},
      {QPalette::Active, QPalette::Button, Palette::panel()},
      {QPalette::Active, QPalette::ToolTipBase, Palette::panel()},
      {QPalette::Active, QPalette::Text, Palette::text()},
      {QPalette::Inactive, QPalette::WindowText, Palette::text()},
      {QPalette::Active, QPalette::ButtonText, Palette::text()},
      {QPalette::Disabled, QPalette::Text, Palette::secondaryText()},
      {QPalette::Disabled, QPalette::WindowText, Palette::secondaryText()},
      {QPalette::Disabled, QPalette::ButtonText, Palette::secondaryText()},
      {QPalette::Active, QPalette::PlaceholderText, Palette::secondaryText()},
      {QPalette::Active, QPalette::Highlight, Palette::accent()},
      {QPalette::Active, QPalette::Mid, Palette::divider()},
      {QPalette::Active, QPalette::Dark, Palette::divider()},
  };
  // Comparing rgb() values covers only the components and alpha, not the colour spec. On failure
  // the group and role are streamed as numbers to tell the cases apart.
  for (const auto& c : cases)
    EXPECT_EQ(p.color(c.group, c.role).rgb(), c.colour.rgb()) << int(c.group) << " " << int(c.role);
}

// The mean brightness (0–255) of a widget as drawn.
double brightness(QWidget& widget) {
  // Converting to RGB32 drops transparency, so qGray weighs only the drawn colour. A null grab
  // skips the division and returns 255, the brightest value, so the caller's below-80 check fails
  // instead of dividing by zero.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  return image.isNull() ? 255 : sum / (image.width() * image.height());
}

TEST(Palette, MenusScrollBarsAndCheckboxesAreDrawnDark) {
  testApp();
  QMenu menu;
  menu.addAction("Buffer size");
  menu.addAction("Meter smoothness");
  menu.addSeparator();
  // The disabled entry is drawn in the disabled text role, so that colour is part of the menu's
  // average too.
  menu.addAction("No devices running")->setEnabled(false);
  menu.adjustSize();
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 100);
  bar.resize(14, 300);
  QCheckBox box("MIDI keyboard");
  box.setChecked(true);
  box.adjustSize();
  QSlider slider(Qt::Horizontal);
  slider.resize(200, 20);
  // Each widget must average below 80 of 255, which holds only if the dark palette colours cover
  // most of its pixels.
  for (QWidget* w : std::initializer_list<QWidget*>{&menu, &bar, &box, &slider})
    EXPECT_LT(brightness(*w), 80) << w->metaObject()->className();
}

TEST(StatusDot, EachLevelDrawsItsColourAtTheCentre) {
  testApp();
  struct Case {
    StatusLevel level;
    const QColor& colour;
  };
  for (const Case& c : {Case{StatusLevel::ok, Palette::ok()}, Case{StatusLevel::warning, Palette::warning()},
                        Case{StatusLevel::alert, Palette::alert()}, Case{StatusLevel::idle, Palette::idle()}}) {
    EXPECT_EQ(statusColor(c.level), c.colour);
    StatusDot dot(c.level, 8);
    // Sizing to the hint puts the circle's centre at half the width and height, where only the
    // level's colour is drawn.
    dot.resize(dot.sizeHint());
    const QImage image = dot.grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_EQ(centre.rgb(), c.colour.rgb());
  }
}

// A size of 8 gives a diameter of 10 and a glow radius of 4. The hint is therefore 10 + 2×4 = 18
// on each side, with the centre at pixel (9, 9).
TEST(StatusDot, SizeEightIsTenAcrossWithAFadingGlowOfFour) {
  testApp();
  StatusDot dot(StatusLevel::idle, 8);
  EXPECT_DOUBLE_EQ(dot.diameter(), 10);
  EXPECT_DOUBLE_EQ(dot.glowRadius(), 4);
  EXPECT_EQ(dot.sizeHint(), QSize(18, 18));
  dot.resize(dot.sizeHint());
  const QImage image = dot.grab().toImage();
  // Inside the glow, just past the circle: the grey, partly transparent.
  const QColor glow = image.pixelColor(9 + 6, 9);
  EXPECT_GT(glow.alpha(), 0);
  // The glow's alpha may reach at most 70 percent of opaque, plus one to allow for rounding.
  EXPECT_LT(glow.alpha(), 255 * 0.7 + 1);
  // The corner lies beyond the glow.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  // Setting the same level again changes nothing; another one repaints in its colour.
  dot.setStatus(StatusLevel::alert);
  // The second grab shows the alert colour at the centre only if setStatus triggered a repaint.
  const QImage red = dot.grab().toImage();
  EXPECT_EQ(red.pixelColor(9, 9).rgb(), Palette::alert().rgb());
}

TEST(Card, PaddingInsetsTheContentOnEverySide) {
  testApp();
  // A padding of 14 on each side gives 100 + 2×14 = 128 by 40 + 2×14 = 68, with the content placed
  // at (14, 14).
  Card card(14);
  auto* content = new QWidget;
  content->setFixedSize(100, 40);
  card.setContent(content);
  EXPECT_EQ(card.sizeHint(), QSize(128, 68));
  card.resize(card.sizeHint());
  // The card is shown before its content's geometry is read.
  card.show();
  EXPECT_EQ(content->geometry(), QRect(14, 14, 100, 40));
  const QImage image = card.grab().toImage();
  // Column 64 is the card's middle. Row 7 lies inside the padding, where only the fill shows; row
  // 0 is the outline. The corner pixel falls outside the rounded shape, so it stays transparent.
  EXPECT_EQ(image.pixelColor(64, 7).rgb(), Palette::panel().rgb()) << "the fill";
  EXPECT_EQ(image.pixelColor(64, 0).rgb(), Palette::divider().rgb()) << "the outline";
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the rounded corner";
}

TEST(Symbols, EveryNameHasAShippedDrawing) {
  testApp();
  // This list must match Symbols::names() in size, as checked at the end, so a symbol shipped
  // without an entry here fails the test.
  const QStringList used = {"slider.horizontal.3", "exclamationmark.triangle.fill", "music.quarternote.3",
                            "plus.circle.fill",    "trash",                         "cable.connector.slash",
                            "questionmark.circle", "chevron.down",                  "mic",
                            "hifispeaker",         "puzzlepiece.extension",         "square.stack.3d.up",
                            "waveform.path.ecg"};
  for (const QString& name : used) {
    EXPECT_TRUE(Symbols::isKnown(name)) << name.toStdString();
    EXPECT_FALSE(Symbols::icon(name).isNull()) << name.toStdString();
    // The size is fractional. Every fully opaque pixel must be exactly the accent colour, so only
    // partly covered edge pixels may differ.
    const QImage drawn = Symbols::pixmap(name, 12.5, Palette::accent()).toImage();
    ASSERT_FALSE(drawn.isNull()) << name.toStdString();
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        // A pixel counts as ink at half opacity or more. At least one is required, so a blank
        // drawing fails.
        if (c.alpha() >= 128) ++inked;
        if (c.alpha() == 255) EXPECT_EQ(c.rgb(), Palette::accent().rgb()) << name.toStdString();
      }
    EXPECT_GT(inked, 0) << name.toStdString();
  }
  EXPECT_EQ(Symbols::names().size(), used.size());
}

TEST(Symbols, UnknownNamesGiveNothingAndWidgetsCarryTheirName) {
  testApp();
  // An unknown name gives a null icon and a null pixmap, not a fallback drawing.
  EXPECT_TRUE(Symbols::icon("no.such.symbol").isNull());
  EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 12, Qt::white).isNull());
  // The test owns the label. Both nameOf and the kProperty property must give back the symbol name
  // it was made with.
  std::unique_ptr<QLabel> label(Symbols::label("trash", 13.75, Palette::secondaryText()));
  EXPECT_EQ(Symbols::nameOf(label.get()), "trash");
  EXPECT_EQ(label->property(Symbols::kProperty).toString(), "trash");
  QToolButton button;
  Symbols::setButtonSymbol(&button, "mic", 11.25, Palette::secondaryText());
  EXPECT_EQ(Symbols::nameOf(&button), "mic");
  EXPECT_FALSE(button.icon().isNull());
}

}  // namespace
}  // namespace vorlane::ui::testing
