#pragma once

// A menu line that carries a name the user chose (a chain, a device, a plug-in, a
// sound) can be of any length, and a menu is as wide as its widest line: one long name
// would stretch it across the screen and the screen's edge would cut the line wherever
// it fell. So a line wider than a bound is cut with "…" in the middle, showing the
// start and the end of what was cut. Every menu of the agent shows its lines this way.

#include <QFont>
#include <QString>

namespace vorlane::ui::MenuText {

// The widest a line may be in `font`, in pixels: about 96 characters of ordinary text,
// wide enough for every line the agent writes itself.
int maxWidth(const QFont& font);

// `text` as a menu in `font` shows it: unchanged when it fits `maxWidth`, else cut in
// the middle to fit. Its last `keptEnd` characters (what follows a name: a chain's
// routing and warning sign) are not cut while the part before them can be, down to a
// quarter of the width; past that, each part is cut in its own middle.
QString fitted(const QString& text, const QFont& font, qsizetype keptEnd = 0);

}  // namespace vorlane::ui::MenuText
