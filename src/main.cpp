// velkor's entry: runs the command tree and turns a failure into exit
// status 1 after one log line on standard error.
#include <cstdio>
#include <ctime>
#include <string>

#include "cmd/root.hpp"

namespace {

// The standard log line prefix: local date and time, "2006/01/02 15:04:05 ".
std::string LogPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (velkor::Error err = velkor::cmd::Execute(argc, argv)) {
    std::fprintf(stderr, "%scommand failed: %s\n", LogPrefix().c_str(), err.Text().c_str());
    return 1;
  }
  return 0;
}
