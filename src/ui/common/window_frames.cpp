#include "ui/common/window_frames.h"

#include <map>
#include <mutex>
#include <sstream>

#include "model/config.h"
#include "platform/files.h"
#include "platform/key_file.h"
#include "platform/log.h"

namespace vorlane::ui::WindowFrames {

namespace files = platform::files;

namespace {

constexpr const char* kKey = "frame";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// "@Rect(x y width height)", as Qt's settings write a rectangle.
std::optional<QRect> parseRect(const std::string& value) {
  const std::string open = "@Rect(";
  if (value.size() < open.size() + 1 || value.compare(0, open.size(), open) != 0 || value.back() != ')')
    return std::nullopt;
  std::istringstream numbers(value.substr(open.size(), value.size() - open.size() - 1));
  int x = 0, y = 0, w = 0, h = 0;
  if (!(numbers >> x >> y >> w >> h) || !(numbers >> std::ws).eof()) return std::nullopt;
  return QRect(x, y, w, h);
}

// Every section's frame in the file; other keys and lines are passed over.
std::map<QString, QRect> all() {
  std::map<QString, QRect> frames;
  const auto read = files::read(file(), kMaxFileBytes);
  if (!read.ok()) return frames;
  platform::keyfile::forEachEntry(read.bytes, [&frames](std::string_view section, std::string_view key,
                                                        std::string_view value) {
    if (section.empty() || key != kKey) return;
    if (const auto frame = parseRect(std::string(value)))
      frames[QString::fromUtf8(section.data(), qsizetype(section.size()))] = *frame;
  });
  return frames;
}

// The file's text, sections in name order, as Qt's settings write it.
std::string iniText(const std::map<QString, QRect>& frames) {
  std::string text;
  for (const auto& [name, r] : frames) {
    if (!text.empty()) text += "\n";
    text += "[" + name.toStdString() + "]\n";
    text += std::string(kKey) + "=@Rect(" + std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
            std::to_string(r.width()) + " " + std::to_string(r.height()) + ")\n";
  }
  return text;
}

}  // namespace

std::filesystem::path file() { return Config::supportDirectory() / "window-frames.ini"; }

std::optional<QRect> load(const QString& name) {
  files::removeStaleTemporaries(file());
  const auto frames = all();
  const auto found = frames.find(name);
  if (found == frames.end() || !found->second.isValid()) return std::nullopt;
  return found->second;
}

void save(const QString& name, const QRect& frame) {
  // Without a support folder the frames are not kept: said once, as the folder says.
  if (const std::string why = Config::whyNoSupportDirectory(); !why.empty()) {
    static std::once_flag said;
    std::call_once(said, [&why] { Log::lifecycle().notice("window frames are not kept: %{public}s", why); });
    return;
  }
  auto frames = all();
  frames[name] = frame;
  if (!files::createDirectories(file().parent_path())) return;
  // A frame that cannot be kept only costs the window its place next time.
  (void)files::writeAtomically(file(), iniText(frames));
}

}  // namespace vorlane::ui::WindowFrames
