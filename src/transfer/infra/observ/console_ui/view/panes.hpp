// The dashboard's six panes: header, network speed, statistics, transfers
// in progress, general log and status bar. Each keeps its own small state,
// changed by the event handler and sized by the layout, and draws itself
// into a block of text.
//
// Width and height are a framed pane's inside size; its rounded frame adds
// a column at each side and a line above and below. Texts handed in from
// outside (keys, run ids, log lines) must already be free of control
// characters.
//
// Thread-safety: none; the panes live inside the dashboard's loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.hpp"
#include "platform/tui/style.hpp"
#include "translations/language.hpp"

namespace velkor::view {


struct BaseView {
  std::string title;
  int width = 0;
  int height = 0;

  // At least 8 wide and 3 high; `inner` then takes the frame off both.
  void SetSize(int w, int h, bool inner);
  // The title over `content` (padded or cut to height − 1 lines), framed.
  std::string renderBox(std::string_view content) const;
  // `content` in `style`, one line of the pane's width.
  std::string renderLine(std::string_view content, const platform::tui::Style& style) const;
};

class HeaderView : public BaseView {
 public:
  HeaderView(std::string title, std::string_view version, std::string sync_tag);
  std::string Render() const;

 private:
  std::string version_;
  std::string syncTag_;
};

struct speedBucket {
  Instant at;  // start of a 5-second interval
  int64_t bytes = 0;
  double duration = 0;  // seconds from `at` to the latest addition
};

class SpeedView : public BaseView {
 public:
  SpeedView(translations::SpeedStrings strings, Clock clock, size_t max_buckets = 200);
  void StartPlanning() { planStartTime_ = clock_(); }
  void StartUpload() { uploadStartTime_ = clock_(); }
  void Add(int64_t bytes);
  std::string Render() const;
  const std::vector<speedBucket>& buckets() const { return buckets_; }

 private:
  translations::SpeedStrings strings_;
  Clock clock_;
  size_t maxBuckets_;
  std::vector<speedBucket> buckets_;
  Instant planStartTime_, uploadStartTime_;
};

std::string formatSpeed(double bytes_per_second);

// The statistics pane's input; all counts start at zero.
struct StatsState {
  int64_t TotalBytes = 0;
  int64_t DoneBytes = 0;
  int64_t Completed = 0;
  int64_t Failed = 0;
  int64_t ReadRetries = 0;
  int64_t WriteRetries = 0;
  Instant StartedAt;
  int64_t PartialHistoryKeys = 0;

  friend bool operator==(const StatsState&, const StatsState&) = default;
};

class StatsView : public BaseView {
 public:
  StatsView(translations::StatsStrings strings, Clock clock);
  void SetState(const StatsState& state) { state_ = state; }
  void SetVerifyMode();
  const StatsState& state() const { return state_; }
  // Time left at the average rate so far; zero when unknown.
  Duration eta() const;
  std::string Render() const;

 private:
  std::string formatStatLine(std::string_view format, std::string_view value) const;

  translations::StatsStrings strings_;
  Clock clock_;
  StatsState state_;
};

struct lineInfo {
  Instant dateAdded;
  int part = -1;
  int total = -1;
  bool isFinished = false;
  bool isError = false;
  std::string key;
};

class UploadView : public BaseView {
 public:
  UploadView(translations::UploadStrings strings, Clock clock, size_t max_lines = 200);
  void UploadSingle(const std::string& label, bool finished);
  void UploadMultipart(const std::string& label, int total, int part);
  void UploadError(const std::string& label);
  void SetVerifyMode();
  // Not const: each drawing moves the spinner on.
  std::string Render();
  const std::map<std::string, lineInfo>& lines() const { return linesMap_; }

 private:
  lineInfo& lineFor(const std::string& label, int counts);
  void packLines();
  std::string renderLine(const lineInfo& line) const;

  translations::UploadStrings strings_;
  Clock clock_;
  size_t maxLines_;
  std::map<std::string, lineInfo> linesMap_;
  int spinnerFrame_ = 0;
};

std::string renderProgress(int part, int total, int width);

class GeneralView : public BaseView {
 public:
  explicit GeneralView(std::string title, size_t max = 100);
  void Append(const std::string& line);
  std::string Render() const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  size_t max_;
};

class StatusView : public BaseView {
 public:
  explicit StatusView(translations::StatusBarStrings strings);
  std::string Render() const;

  std::string status;  // "planning", "running", "verifying", "idle" or empty
  std::string runID;

 private:
  translations::StatusBarStrings strings_;
};

}  // namespace velkor::view
