#include "ui/common/menu_text.h"

#include <QFontMetrics>
#include <algorithm>

namespace vorlane::ui::MenuText {

namespace {

constexpr int kCharacters = 96;

}  // namespace

int maxWidth(const QFont& font) {
  const QFontMetrics metrics(font);
  const int average = metrics.averageCharWidth();
  return kCharacters * (average > 0 ? average : metrics.horizontalAdvance(QLatin1Char('n')));
}

QString fitted(const QString& text, const QFont& font, qsizetype keptEnd) {
  const QFontMetrics metrics(font);
  const int room = maxWidth(font);
  if (metrics.horizontalAdvance(text) <= room) return text;
  keptEnd = std::clamp<qsizetype>(keptEnd, 0, text.size());
  if (keptEnd == 0 || keptEnd == text.size()) return metrics.elidedText(text, Qt::ElideMiddle, room);
  // The end keeps all but a quarter of the room; the part before it takes what is left.
  QString end = text.right(keptEnd);
  const int endRoom = room - room / 4;
  if (metrics.horizontalAdvance(end) > endRoom) end = metrics.elidedText(end, Qt::ElideMiddle, endRoom);
  const QString start = text.left(text.size() - keptEnd);
  // The two parts measured apart may come out a little wider together (kerning where
  // they meet): the start gives up a character's width at a time until the line fits.
  const int step = std::max(1, metrics.averageCharWidth());
  for (int startRoom = room - metrics.horizontalAdvance(end); startRoom > 0; startRoom -= step) {
    const QString line = metrics.elidedText(start, Qt::ElideMiddle, startRoom) + end;
    if (metrics.horizontalAdvance(line) <= room) return line;
  }
  return metrics.elidedText(text, Qt::ElideMiddle, room);
}

}  // namespace vorlane::ui::MenuText
