/*
 * Reports the standard process metrics by reading /proc and the resource limits afresh on every
 * scrape. Register puts one stateless ProcessCollectable on the registry under seven names. Its
 * Collect parses /proc/self/stat, /proc/stat and the /proc/self/fd listing through small helpers
 * that return nothing on any read or parse failure. Any metric whose inputs are missing is simply
 * dropped from that scrape.
 */
#include "transfer/infra/observ/metrics/process_collector.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velkor::metrics {
namespace {

// Reads through the stream buffer until end of stream, so the content does not depend on a file
// size. Returns nullopt only when the file cannot be opened.
std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole view must be a number. Example: "123\n" yields nullopt because parsing stops before
// the newline. from_chars also rejects leading blanks and a '+' sign, and ignores the locale.
std::optional<double> ParseNumber(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The fields of /proc/self/stat after the command name, which may itself hold
// blanks and parentheses; [0] is the process state (field 3 in proc(5)).
std::vector<std::string> StatFields() {
  std::vector<std::string> out;
  auto text = ReadFile("/proc/self/stat");
  if (!text) return out;
  // The last ')' closes the command name even when the name itself holds one. Example: "1234 (a)
  // b) S 1" splits after "b)", so the fields start at "S".
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream in(text->substr(close + 1));
  // Splits on any whitespace, which also drops the trailing newline.
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::optional<double> BootTime() {
  auto text = ReadFile("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // getline has already removed the newline, so the rest of the "btime" line is just the boot
    // time in seconds since the epoch.
    if (line.starts_with("btime ")) return ParseNumber(line.substr(6));
  }
  return std::nullopt;
}

std::optional<double> Limit(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0) return std::nullopt;
  // This is the soft limit. An unlimited resource is reported as the numeric value of
  // RLIM_INFINITY, not as a missing figure.
  return static_cast<double>(r.rlim_cur);
}

std::optional<double> OpenFDs() {
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable directory from throwing. The count
  // includes the descriptor the iteration itself holds open on the directory.
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  double n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An error partway through discards the partial count rather than reporting too few
    // descriptors.
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

// Builds one family with a single unlabelled sample. Every type other than Counter is written into
// the gauge field.
prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type,
                                double value) {
  prometheus::ClientMetric m;
  if (type == prometheus::MetricType::Counter) {
    m.counter.value = value;
  } else {
    m.gauge.value = value;
  }
  return prometheus::MetricFamily{name, help, type, {m}};
}

class ProcessCollectable : public prometheus::Collectable {
 public:
  // Called by every Gather, possibly from several threads at once. Everything is read into locals,
  // so each scrape sees current values.
  std::vector<prometheus::MetricFamily> Collect() const override {
    using prometheus::MetricType;
    std::vector<prometheus::MetricFamily> out;
    auto add = [&](const char* name, const char* help, MetricType type, std::optional<double> v) {
      if (v) out.push_back(Family(name, help, type, *v));
    };
    // sysconf returns -1 on failure, which is why the derived figures below check ticks > 0.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    const std::vector<std::string> f = StatFields();
    // Index i is field i+3 of proc(5), since [0] is field 3.
    auto field = [&](size_t i) -> std::optional<double> {
      return i < f.size() ? ParseNumber(f[i]) : std::nullopt;
    };
    // Uses utime and stime (fields 14 and 15), counted in clock ticks. Example: 250 + 50 ticks at
    // 100 ticks per second gives 3 s.
    if (auto u = field(11), s = field(12); u && s && ticks > 0) {
      add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
          MetricType::Counter, (*u + *s) / ticks);
    }
    add("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, OpenFDs());
    add("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
        Limit(RLIMIT_NOFILE));
    // vsize (field 23) is already in bytes.
    add("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
        field(20));
    add("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.",
        MetricType::Gauge, Limit(RLIMIT_AS));
    // rss (field 24) counts pages. Example: 1000 pages of 4096 bytes gives 4,096,000 bytes.
    if (auto rss = field(21)) {
      add("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
          *rss * page);
    }
    // starttime (field 22) is in ticks since boot. Example: btime 1,000,000 plus 500 ticks at 100
    // per second gives 1,000,005.
    if (auto start = field(19), boot = BootTime(); start && boot && ticks > 0) {
      add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
          MetricType::Gauge, *boot + *start / ticks);
    }
    return out;
  }
};

}  // namespace

Error ProcessCollector::Register(Registry& registry) const {
  // These names must match the families Collect emits, so that a clash with another collector is
  // detected at registration time. Registering twice on one registry fails.
  return registry.Register(std::make_shared<ProcessCollectable>(),
                           {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                            "process_virtual_memory_bytes", "process_virtual_memory_max_bytes",
                            "process_resident_memory_bytes", "process_start_time_seconds"});
}

}  // namespace velkor::metrics
