#pragma once

// The saved frames of the windows, in the support folder's "window-frames.ini": one
// section per window name with its "frame" key, in the INI text Qt's settings write
// ("[VorlaneMain]" then "frame=@Rect(x y width height)"), so the file reads the same
// either way. It is written through the atomic writer, so a save cut short leaves the
// previous file and, at worst, a temporary that the next load or save removes.

#include <QRect>
#include <QString>
#include <filesystem>
#include <optional>

namespace vorlane::ui::WindowFrames {

std::filesystem::path file();

// The frame saved under `name`; none when there is none or it is empty. Removes the
// temporaries of interrupted saves first (only the atomic writer's own: any other
// file beside it, "window-frames.ini.backup" say, is the user's).
std::optional<QRect> load(const QString& name);
// Saves `frame` under `name`, keeping the other windows' frames.
void save(const QString& name, const QRect& frame);

}  // namespace vorlane::ui::WindowFrames
