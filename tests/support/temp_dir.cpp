/*
 * Creates a uniquely named folder under the system temp directory with mkdtemp, which fills in the
 * trailing XXXXXX, and removes the whole tree on destruction. Write and Read take paths relative
 * to that folder.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkor::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-test-XXXXXX").string();
  // mkdtemp edits the buffer in place, so tmpl holds the real folder name afterwards; a
  // constructor can only report failure by throwing.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& rel, const std::string& content) const {
  std::filesystem::path p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::string TempDir::Read(const std::string& rel) const {
  std::ifstream in(path_ / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velkor::testing
