/*
 * Draws the header, log, status and statistics panes, and holds the sizing and framing they share
 * through BaseView. SetSize stores a pane's size. renderBox puts the title above a body padded or
 * cut to the rows that remain, and renderLine draws one styled row across the width. The
 * statistics pane builds each line from a translated printf-style format and colours its label. It
 * adds the byte, ETA, retry and partial-history lines only when they have something to show.
 */
#include "transfer/infra/observ/console_ui/view/panes.hpp"

#include <algorithm>
#include <limits>

#include "fmtutil/fmtutil.hpp"
#include "fmtutil/printf.hpp"
#include "platform/strings.hpp"
#include "transfer/domain/math/math.hpp"
#include "transfer/infra/observ/console_ui/view/styles.hpp"

namespace velkor::view {

using platform::tui::CutBytes;
using platform::tui::JoinHorizontal;
using platform::tui::JoinLines;
using platform::tui::JoinVertical;
using platform::tui::StringWidth;

void BaseView::SetSize(int w, int h, bool inner) {
  // Clamping comes before the frame is taken off, so an inner pane is at least 6 wide and 1 high:
  // SetSize(4, 2, true) gives width 6 and height 1.
  width = math::MaxInt(w, 8);
  height = math::MaxInt(h, 3);
  if (inner) {
    width -= 2;
    height -= 2;
  }
}

std::string BaseView::renderBox(std::string_view content) const {
  // The title takes one row; a height below 2 still leaves one body row.
  const int body_height = height >= 2 ? height - 1 : 1;
  const std::string body = Style().Height(body_height).Render(content);
  return Style(styles.Box)
      .Width(width)
      .Height(height)
      .Render(JoinVertical({styles.Title.Render(title), body}));
}

std::string BaseView::renderLine(std::string_view content, const Style& style) const {
  return Style(style).Width(width).Height(1).Render(content);
}

HeaderView::HeaderView(std::string title, std::string_view version, std::string sync_tag)
    : version_(TrimSpace(version)), syncTag_(std::move(sync_tag)) {
  this->title = std::move(title);
}

std::string HeaderView::Render() const {
  // A header with no size yet draws as if it were 80 columns wide.
  const int w = width < 1 ? 80 : width;
  const std::string tag = syncTag_.empty() ? "" : styles.HeaderSyncTag.Render(" " + syncTag_ + " ");
  const std::string ver =
      version_.empty() ? "" : styles.HeaderVersion.Render(" V: " + version_ + " ");
  // One column is held back so the filler is never narrower than one space. For example, width 40
  // with a 10-column tag and an 8-column version leaves room 21, so a 30-byte title becomes its
  // first 18 bytes plus "...".
  const int room = w - StringWidth(tag) - StringWidth(ver) - 1;
  std::string shown = title;
  if (room <= 0) {
    shown.clear();
  } else if (static_cast<size_t>(room) < shown.size()) {
    shown = room > 3 ? CutBytes(shown, static_cast<size_t>(room - 3)) + "..."
                     : CutBytes(shown, static_cast<size_t>(room));
  }
  // The filler pushes the tags to the right edge and is at least one column wide.
  const int gap = math::MaxInt(w - StringWidth(shown) - StringWidth(tag) - StringWidth(ver), 1);
  const std::string filler = styles.HeaderBar.Render(std::string(static_cast<size_t>(gap), ' '));
  return Style(styles.HeaderBar).Width(w).Height(1).Render(shown + filler + tag + ver);
}

GeneralView::GeneralView(std::string title, size_t max) : max_(max) {
  this->title = std::move(title);
}

void GeneralView::Append(const std::string& line) {
  if (TrimSpace(line).empty()) return;
  lines_.push_back(line);
  // The cap is the smaller of max_ and the rows under the title. For example, max 100 and height
  // 12 keep the newest 11 lines.
  const int limit = math::MinInt(static_cast<int>(max_), height - 1);
  // Before the pane has a height nothing is dropped.
  if (limit >= 1 && lines_.size() > static_cast<size_t>(limit)) {
    lines_.erase(lines_.begin(), lines_.end() - limit);
  }
}

std::string GeneralView::Render() const {
  // Only the newest lines that fit under the title are drawn, and each is cut to the pane's width
  // in bytes.
  const size_t shown = height < 2 ? 0 : std::min(lines_.size(), static_cast<size_t>(height - 1));
  std::vector<std::string> cut;
  for (size_t i = lines_.size() - shown; i < lines_.size(); ++i) {
    cut.push_back(width < 1 ? std::string() : CutBytes(lines_[i], static_cast<size_t>(width)));
  }
  return renderBox(JoinLines(cut));
}

StatusView::StatusView(translations::StatusBarStrings strings) : strings_(std::move(strings)) {
  title = strings_.Title;
}

std::string StatusView::Render() const {
  const std::string head = styles.StatusBarHeader.Render(" " + title + ": ");
  std::string state;
  // Any other status, including an empty one, shows as idle; verifying uses the running style.
  if (status == "running") {
    state = styles.StatusBarStatusRunning.Render(" " + strings_.Running + " ");
  } else if (status == "planning") {
    state = styles.StatusBarStatusPlanning.Render(" " + strings_.Planning + " ");
  } else if (status == "verifying") {
    state = styles.StatusBarStatusRunning.Render(" " + strings_.Verifying + " ");
  } else {
    state = styles.StatusBarStatusGeneral.Render(" " + strings_.Idle + " ");
  }
  const std::string run = styles.StatusBar.Render(" RunID: " + (" " + runID + " "));
  return renderLine(JoinHorizontal({head, state, run}), styles.StatusBar);
}

StatsView::StatsView(translations::StatsStrings strings, Clock clock)
    : strings_(std::move(strings)), clock_(std::move(clock)) {
  title = strings_.Title;
}

void StatsView::SetVerifyMode() {
  if (!strings_.VerifyTitle.empty()) title = strings_.VerifyTitle;
}

Duration StatsView::eta() const {
  const StatsState& s = state_;
  // Zero when the plan size or progress is unknown, or the work is done, so Render leaves the ETA
  // line out.
  if (s.StartedAt.IsZero() || s.TotalBytes == 0 || s.DoneBytes == 0 ||
      s.DoneBytes >= s.TotalBytes) {
    return Duration(0);
  }
  const double elapsed = static_cast<double>(clock_().Sub(s.StartedAt).count()) / 1e9;
  if (elapsed <= 0) return Duration(0);
  const double rate = static_cast<double>(s.DoneBytes) / elapsed;
  if (rate <= 0) return Duration(0);
  // Remaining bytes divided by the average rate. For example, 100 MiB of 400 done in 20 s is 5
  // MiB/s, so the 300 MiB left takes 60 s.
  const double ns = static_cast<double>(s.TotalBytes - s.DoneBytes) / rate * 1e9;
  // The negated comparison also turns a NaN into zero.
  if (!(ns > 0)) return Duration(0);
  // Saturates instead of overflowing for a crawl over a large plan.
  if (ns >= static_cast<double>(std::numeric_limits<int64_t>::max())) return Duration::max();
  return Duration(static_cast<int64_t>(ns));
}

std::string StatsView::formatStatLine(std::string_view format, std::string_view value) const {
  // The label is the text before the first '%'. The value is cut so that label and value fit the
  // width: a 6-byte label in width 20 leaves 14 bytes for the value.
  const size_t pct = format.find('%');
  const std::string label(format.substr(0, pct == std::string_view::npos ? format.size() : pct));
  const int room = width - static_cast<int>(label.size());
  const std::string shown = room > 0 ? CutBytes(value, static_cast<size_t>(room)) : std::string();
  std::string fmt(format);
  // %d and %v become %s, because the value is always passed as a string.
  for (std::string_view verb : {"%d", "%v"}) {
    for (size_t at = fmt.find(verb); at != std::string::npos; at = fmt.find(verb, at + 2)) {
      fmt.replace(at, 2, "%s");
    }
  }
  const std::string line = fmtutil::Sprintf(fmt, {shown});
  // Only the label gets the label style; the rest of the line keeps whatever style the caller
  // wraps around it.
  if (!label.empty() && line.starts_with(label)) {
    return styles.StatsLabel.Render(label) + line.substr(label.size());
  }
  return line;
}

std::string StatsView::Render() const {
  const StatsState& s = state_;
  std::vector<std::string> lines;
  lines.push_back(styles.StatsCompleted.Render(
      formatStatLine(strings_.CompletedFormat, std::to_string(s.Completed))));
  lines.push_back(
      styles.StatsFailed.Render(formatStatLine(strings_.FailedFormat, std::to_string(s.Failed))));
  if (s.TotalBytes > 0) {
    lines.push_back(formatStatLine(strings_.BytesFormat, fmtutil::FormatBytes(s.DoneBytes) + " / " +
                                                             fmtutil::FormatBytes(s.TotalBytes)));
  }
  const Duration left = eta();
  if (left.count() > 0) {
    // Truncated to whole seconds, so 61.8 s shows as 61 s.
    const Duration whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    lines.push_back(
        styles.StatsETA.Render(formatStatLine(strings_.ETAFormat, DurationString(whole))));
  }
  // Each extra line appears only when its count is above zero and the current language has a
  // format for it.
  const std::pair<int64_t, const std::string*> optional_lines[] = {
      {s.ReadRetries, &strings_.ReadRetriesFormat},
      {s.WriteRetries, &strings_.WriteRetriesFormat},
      {s.PartialHistoryKeys, &strings_.PartialHistoryFormat},
  };
  for (const auto& [count, format] : optional_lines) {
    if (count > 0 && !format->empty()) {
      lines.push_back(styles.StatsFailed.Render(formatStatLine(*format, std::to_string(count))));
    }
  }
  return renderBox(JoinLines(lines));
}

}  // namespace velkor::view
