#pragma once

// Named system symbols ("slider.horizontal.3", "plus.circle.fill", …) as icons: the
// desktop's icon theme when it has an equivalent, else the drawings shipped with the
// program. A widget that shows a symbol carries its name in the property "symbolName".

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;
class QAbstractButton;

namespace vorlane::ui::Symbols {

inline constexpr const char* kProperty = "symbolName";

// Every symbol name the windows use; each has a shipped drawing.
const QStringList& names();
bool isKnown(const QString& name);
// The freedesktop icon names tried for a symbol, in order.
QStringList themeNames(const QString& name);
// The shipped drawing's resource path, e.g. ":/symbols/trash.svg".
QString resourcePath(const QString& name);

// The symbol as an icon: the theme's first match, else the shipped drawing; a null icon
// for an unknown name.
QIcon icon(const QString& name);
// The symbol drawn `points` tall in one colour (a symbol is a silhouette), from the
// shipped drawing, so that it takes the palette's colours on every desktop.
QPixmap pixmap(const QString& name, qreal points, const QColor& color, qreal devicePixelRatio = 1);

// Marks `widget` as showing `name`.
void tag(QWidget* widget, const QString& name);
QString nameOf(const QWidget* widget);

// A label showing the symbol at `points` in `color`, tagged with its name.
QLabel* label(const QString& name, qreal points, const QColor& color, QWidget* parent = nullptr);
// Gives `button` the symbol as its icon at `points` in `color`, tagged with its name.
void setButtonSymbol(QAbstractButton* button, const QString& name, qreal points, const QColor& color);

}  // namespace vorlane::ui::Symbols
