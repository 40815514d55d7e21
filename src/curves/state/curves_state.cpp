/*
 * Reads Curves AQ's state text with plain string searches. blocks finds each tagged block, and
 * descriptors and values scan its body. parse keeps the first non-empty input and target curves
 * and one suggestion per index, and refuses a text without a full input curve. json turns the
 * result into a status answer, with each non-finite value written as null.
 */
#include "curves/state/curves_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

namespace vorlane {
namespace {

constexpr std::string_view kBlockStart = "<PluginSpecific TagName=\"";
constexpr std::string_view kBlockEnd = "</PluginSpecific>";
constexpr std::string_view kDescriptorStart = "<Descriptor Name=\"";
constexpr std::string_view kDataStart = "<Data>";
constexpr std::string_view kDataEnd = "</Data>";

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole token as a finite double; a single leading '+' is allowed.
std::optional<double> finiteNumber(std::string_view token) {
  // from_chars takes no '+', so one is dropped; a sign after it stays, so "+-1" fails.
  if (token.size() > 1 && token[0] == '+' && token[1] != '+' && token[1] != '-') token.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be read: "1.5x" stops early and is skipped, and a value out of range
  // gives an error.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  // from_chars reads "inf" and "nan", which are refused here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A decimal integer with an optional sign and nothing else.
std::optional<long long> decimalInteger(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // An overflowing integer gives an error from from_chars and is refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// E.g. point 40 is 10 × 10^(40/40) = 100 Hz, and point 149 is about 53 kHz.
double CurvesState::gridFrequency(int i) { return kGridFirstHz * std::pow(10.0, double(i) / kGridPerDecade); }

std::vector<CurvesState::Block> CurvesState::blocks(std::string_view text) {
  std::vector<Block> out;
  size_t from = 0;
  for (;;) {
    const size_t start = text.find(kBlockStart, from);
    if (start == std::string_view::npos) break;
    const size_t tagBegin = start + kBlockStart.size();
    const size_t quote = text.find('"', tagBegin);
    if (quote == std::string_view::npos) break;
    const size_t end = text.find(kBlockEnd, quote);
    if (end == std::string_view::npos) break;
    // The body runs from the tag's closing quote to just before the closing text, so only this
    // block's descriptors and values are read.
    const std::string_view body = text.substr(quote, end - quote);
    out.push_back({std::string(text.substr(tagBegin, quote - tagBegin)), descriptors(body), values(body)});
    // Scanning resumes after this block; a block missing its quote or its end stops the whole
    // scan.
    from = end + kBlockEnd.size();
  }
  return out;
}

std::map<std::string, std::string> CurvesState::descriptors(std::string_view body) {
  std::map<std::string, std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t start = body.find(kDescriptorStart, from);
    if (start == std::string_view::npos) break;
    const size_t nameBegin = start + kDescriptorStart.size();
    const size_t quote = body.find('"', nameBegin);
    if (quote == std::string_view::npos) break;
    const size_t gt = body.find('>', quote);
    if (gt == std::string_view::npos) break;
    const size_t lt = body.find('<', gt);
    if (lt == std::string_view::npos) break;
    // The value is everything between the first '>' after the name and the next '<', untrimmed; a
    // repeated name keeps the last value.
    out[std::string(body.substr(nameBegin, quote - nameBegin))] = std::string(body.substr(gt + 1, lt - gt - 1));
    from = lt;
  }
  return out;
}

std::vector<double> CurvesState::values(std::string_view body) {
  const size_t start = body.find(kDataStart);
  const size_t end = body.find(kDataEnd);
  // Only the first <Data> and the first </Data> count; a missing tag, or an end before the start,
  // yields no values.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + kDataStart.size()) return {};
  const std::string_view data = body.substr(start + kDataStart.size(), end - start - kDataStart.size());
  std::vector<double> out;
  size_t i = 0;
  while (i < data.size()) {
    while (i < data.size() && isSeparator(data[i])) ++i;
    size_t j = i;
    while (j < data.size() && !isSeparator(data[j])) ++j;
    if (j > i) {
      if (auto v = finiteNumber(data.substr(i, j - i))) out.push_back(*v);
    }
    i = j;
  }
  return out;
}

std::optional<CurvesState> CurvesState::parse(std::string_view text) {
  CurvesState state;
  std::set<long long> seen;
  for (const auto& block : blocks(text)) {
    if (block.tag == "INPUT_RTA") {
      // A later block fills the curve only while it is still empty, so an empty first block does
      // not hide a later one.
      if (state.input.empty()) state.input = block.values;
    } else if (block.tag == "Threshold") {
      if (state.target.empty()) state.target = block.values;
    } else if (block.tag.starts_with("Learn Result")) {
      const auto descriptor = [&](const char* name) -> const std::string* {
        auto it = block.descriptors.find(name);
        return it == block.descriptors.end() ? nullptr : &it->second;
      };
      const std::string* indexText = descriptor("Index");
      if (!indexText) continue;
      const auto index = decimalInteger(*indexText);
      // The index is marked seen only once a target name is found too, so a block without a name
      // does not claim an index; a repeated index keeps the first block's suggestion.
      if (!index || seen.count(*index)) continue;
      const std::string* name = descriptor("Target Name");
      if (!name) continue;
      seen.insert(*index);
      const std::string* className = descriptor("Class Name");
      const std::string* fullMix = descriptor("Is Full Mix");
      // Is Full Mix counts only when its text is exactly "1".
      state.suggestions.push_back({*index, *name, className ? *className : std::string(), fullMix && *fullMix == "1"});
    }
  }
  // Fewer or more than 150 input values refuse the whole state; a target of any other size is
  // dropped instead.
  if (state.input.size() != size_t(kGridPoints)) return std::nullopt;
  if (state.target.size() != size_t(kGridPoints)) state.target.clear();
  std::stable_sort(state.suggestions.begin(), state.suggestions.end(),
                   [](const Suggestion& a, const Suggestion& b) { return a.index < b.index; });
  return state;
}

nlohmann::json finiteOrNull(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json CurvesState::json() const {
  auto curve = [](const std::vector<double>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (double v : values) array.push_back(finiteOrNull(v));
    return array;
  };
  nlohmann::json suggestionList = nlohmann::json::array();
  for (const auto& s : suggestions)
    suggestionList.push_back({{"index", s.index}, {"name", s.name}, {"class", s.className}, {"fullMix", s.fullMix}});
  return {{"input", curve(input)},
          {"target", curve(target)},
          {"suggestions", std::move(suggestionList)},
          {"grid", {{"points", kGridPoints}, {"firstHz", kGridFirstHz}, {"perDecade", kGridPerDecade}}}};
}

}  // namespace vorlane
