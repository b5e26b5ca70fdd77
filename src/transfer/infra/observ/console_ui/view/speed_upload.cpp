/*
 * Implements the speed and upload panes. SpeedView sums byte counts into 5-second buckets aligned
 * to the clock. It draws their average rates as a sparkline, with the maximum above it and the
 * minimum below. UploadView keeps one line per label in a map and updates it from single,
 * multipart and error reports, dropping the oldest line once the map is over its cap. Its Render
 * draws, oldest first, the newest lines that fit, each with a spinner, check or cross and a
 * 20-cell progress bar.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "fmtutil/printf.hpp"
#include "platform/tui/sparkline.hpp"
#include "transfer/domain/math/math.hpp"
#include "transfer/infra/observ/console_ui/view/panes.hpp"
#include "transfer/infra/observ/console_ui/view/styles.hpp"

namespace velkor::view {

namespace {

constexpr Duration kBucketSpan = std::chrono::seconds(5);

constexpr std::array<std::string_view, 10> spinnerFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                            "⠴", "⠦", "⠧", "⠇", "⠏"};

}  // namespace

SpeedView::SpeedView(translations::SpeedStrings strings, Clock clock, size_t max_buckets)
    : strings_(std::move(strings)), clock_(std::move(clock)), maxBuckets_(max_buckets) {
  title = strings_.Title;
}

void SpeedView::Add(int64_t bytes) {
  if (bytes <= 0) return;
  const Instant now = clock_();
  // Rounds the time down to a multiple of 5 s since the Unix epoch, so 12.3 s becomes 10 s and
  // every addition within the same interval goes into one bucket.
  const Instant at = Instant::FromUnixNano(now.UnixNano() - now.UnixNano() % kBucketSpan.count());
  // A bucket is added only when the interval changes, so intervals with no data get no empty
  // bucket.
  if (buckets_.empty() || buckets_.back().at != at) buckets_.push_back(speedBucket{at, 0, 0});
  speedBucket& b = buckets_.back();
  b.bytes += bytes;
  // Counts the time up to the latest addition, not to the end of the interval, so the rate covers
  // only the time the bucket has seen so far.
  b.duration = static_cast<double>(now.Sub(b.at).count()) / 1e9;
  // Only the newest maxBuckets_ buckets are kept.
  if (buckets_.size() > maxBuckets_) {
    buckets_.erase(buckets_.begin(), buckets_.end() - static_cast<ptrdiff_t>(maxBuckets_));
  }
}

std::string formatSpeed(double x) {
  // The thresholds are powers of 1024: 1572864 bytes per second prints as 1.5 MBps.
  if (x >= 1048576) return fmtutil::Sprintf("%.1f MBps", {x / 1048576});
  if (x >= 1024) return fmtutil::Sprintf("%.1f KBps", {x / 1024});
  return fmtutil::Sprintf("%.1f Bps", {x});
}

std::string SpeedView::Render() const {
  if (buckets_.empty()) return renderBox(styles.EmptyState.Render(strings_.WaitingForSamples));
  const int w = math::MaxInt(width, 8);
  // At most one bucket per column; once the buckets are pushed, the remaining columns are pushed
  // as zeros.
  const size_t take = std::min(buckets_.size(), static_cast<size_t>(w));
  double min = std::numeric_limits<double>::max();
  // With at least one bucket, both bounds end up on real speeds.
  double max = 0;
  // Three rows go to the title and to the Max and Min lines.
  platform::tui::Sparkline chart(w, math::MaxInt(height - 3, 1));
  for (size_t i = buckets_.size() - take; i < buckets_.size(); ++i) {
    const speedBucket& b = buckets_[i];
    // A bucket whose only addition came at its very start has no elapsed
    // time to divide by.
    const double speed = b.duration > 0 ? static_cast<double>(b.bytes) / b.duration : 0;
    min = std::min(min, speed);
    max = std::max(max, speed);
    chart.Push(speed);
  }
  for (size_t i = take; i < static_cast<size_t>(w); ++i) chart.Push(0);
  return renderBox("Max: " + formatSpeed(max) + "\n" + chart.View() + "\nMin: " + formatSpeed(min));
}

UploadView::UploadView(translations::UploadStrings strings, Clock clock, size_t max_lines)
    : strings_(std::move(strings)), clock_(std::move(clock)), maxLines_(max_lines) {
  title = strings_.Title;
}

void UploadView::SetVerifyMode() {
  if (!strings_.VerifyTitle.empty()) title = strings_.VerifyTitle;
}

lineInfo& UploadView::lineFor(const std::string& label, int counts) {
  auto [it, added] = linesMap_.try_emplace(label);
  if (added) {
    // A new line records when it was first seen, and later reports keep that time, so order and
    // eviction follow first appearance. The -1 counts from single and error reports make
    // renderProgress draw no bar.
    it->second = lineInfo{clock_(), counts, counts, false, false, label};
  }
  return it->second;
}

void UploadView::UploadSingle(const std::string& label, bool finished) {
  // An empty label adds nothing, but packLines still runs.
  if (!label.empty()) lineFor(label, -1).isFinished = finished;
  packLines();
}

void UploadView::UploadMultipart(const std::string& label, int total, int part) {
  // Multipart reports whose counts are not positive are ignored; part 4 of 4 marks the line
  // finished.
  if (label.empty() || total <= 0 || part <= 0) return;
  lineInfo& line = lineFor(label, 0);
  line.part = part;
  line.total = total;
  line.isFinished = part >= total;
  packLines();
}

void UploadView::UploadError(const std::string& label) {
  if (!label.empty()) {
    lineInfo& line = lineFor(label, -1);
    line.isFinished = true;
    line.isError = true;
  }
  packLines();
}

void UploadView::packLines() {
  // Each call removes at most one line, which is enough because each report adds at most one. A
  // cap below 1 turns eviction off.
  if (maxLines_ < 1 || linesMap_.size() <= maxLines_) return;
  auto oldest = std::min_element(
      linesMap_.begin(), linesMap_.end(),
      [](const auto& a, const auto& b) { return a.second.dateAdded < b.second.dateAdded; });
  linesMap_.erase(oldest);
}

std::string renderProgress(int part, int total, int width) {
  if (total < 1) return std::string();
  width = math::MaxInt(width, 4);
  const double ratio = std::clamp(static_cast<double>(part) / total, 0.0, 1.0);
  // Filled cells round down: part 3 of 8 at width 20 gives 7 stars and 13 dashes.
  const int filled = static_cast<int>(ratio * width);
  return styles.ProgressBracket.Render("[") +
         styles.ProgressFilled.Render(std::string(static_cast<size_t>(filled), '*')) +
         styles.ProgressEmpty.Render(std::string(static_cast<size_t>(width - filled), '-')) +
         styles.ProgressBracket.Render("]");
}

std::string UploadView::renderLine(const lineInfo& line) const {
  // The label gets the width less 25 columns, and the line is blank when fewer than 3 remain. A
  // longer label keeps its end: with room 10 it shows "..." plus its last 7 bytes.
  const int room = math::MaxInt(width - 25, 0);
  if (room < 3) return std::string();
  std::string label = line.key;
  if (label.size() > static_cast<size_t>(room)) {
    label = "..." + platform::tui::LastBytes(label, static_cast<size_t>(room - 3));
  }
  return Style().Width(width).Render(styles.FileName.Render(label) + " " +
                                     renderProgress(line.part, line.total, 20));
}

std::string UploadView::Render() {
  if (!uiTestMode) spinnerFrame_ = (spinnerFrame_ + 1) % static_cast<int>(spinnerFrames.size());
  const std::string spinner =
      styles.Spinner.Render(spinnerFrames[static_cast<size_t>(spinnerFrame_)]);
  if (linesMap_.empty()) return renderBox(styles.EmptyState.Render(strings_.NoUploadsYet));
  std::vector<const lineInfo*> sorted;
  for (const auto& [label, line] : linesMap_) sorted.push_back(&line);
  // Labels break ties so that equal times draw the same way every time.
  std::stable_sort(sorted.begin(), sorted.end(), [](const lineInfo* a, const lineInfo* b) {
    return a->dateAdded < b->dateAdded;
  });
  // Keeps the newest lines that fit under the title.
  const size_t keep = std::min(sorted.size(), static_cast<size_t>(math::MaxInt(height - 1, 0)));
  std::vector<std::string> rows;
  for (size_t i = sorted.size() - keep; i < sorted.size(); ++i) {
    const lineInfo& line = *sorted[i];
    // An error line is finished too; the cross must win over the check.
    std::string prefix = spinner + " ";
    if (line.isError) {
      prefix = styles.ErrorCross.Render("✗") + " ";
    } else if (line.isFinished) {
      prefix = styles.Checkmark.Render("✓") + " ";
    }
    rows.push_back(prefix + renderLine(line));
  }
  return renderBox(platform::tui::JoinLines(rows));
}

}  // namespace velkor::view
