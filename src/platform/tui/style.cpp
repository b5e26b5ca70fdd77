/*
 * Measures, cuts, pads, colours and frames blocks of terminal text, and escape sequences never
 * count toward a width. The width helpers skip escape sequences through escapeLength and ask
 * utf8proc how many columns each non-ASCII character takes. Render splits a block into lines,
 * fixes their width and height, wraps each line in the style's SGR codes through paint, and can
 * then add a frame. The join functions pad lines with spaces so the blocks line up. Colour codes
 * are built only while the atomic colour switch is on; with it off, every function returns plain
 * text.
 */
#include "platform/tui/style.hpp"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>

namespace velkor::platform::tui {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::atomic<bool>& colourSwitch() {
  // Set on first use from whether standard output is a terminal; SetColorEnabled can change it
  // afterwards.
  static std::atomic<bool> on(::isatty(STDOUT_FILENO) == 1);
  return on;
}

// Length of the escape sequence at s[i] (s[i] is ESC): a CSI sequence up to
// its final byte, otherwise ESC and one byte.
size_t escapeLength(std::string_view s, size_t i) {
  // A lone ESC at the end of the string counts as one byte.
  if (i + 1 >= s.size()) return 1;
  if (s[i + 1] != '[') return 2;
  size_t j = i + 2;
  while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
  // An unterminated CSI sequence runs to the end of the string; the min keeps the length inside
  // it.
  return std::min(j + 1, s.size()) - i;
}

// Length and columns of the character at s[i]; invalid bytes count as one
// byte of one column (the terminal shows a replacement glyph).
size_t charAt(std::string_view s, size_t i, int& cols) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Malformed input gives a non-positive result; stepping one byte lets the scan pick up again at
  // the next byte.
  if (n <= 0) {
    cols = 1;
    return 1;
  }
  // Clamped at 0 so a width is never negative.
  cols = std::max(0, utf8proc_charwidth(cp));
  return static_cast<size_t>(n);
}

int lineWidth(std::string_view line) {
  int w = 0;
  for (size_t i = 0; i < line.size();) {
    // Most of a screen is printable ASCII: padding, frames' insides, numbers.
    if (line[i] >= 0x20 && line[i] < 0x7f) {
      ++w;
      ++i;
      continue;
    }
    if (line[i] == '\x1b') {
      i += escapeLength(line, i);
      continue;
    }
    int cols = 0;
    i += charAt(line, i, cols);
    w += cols;
  }
  return w;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    // Text without a newline gives one line, and a trailing newline gives a final empty line, so
    // "a\n" splits into "a" and "".
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// `line` in the style's attributes; inner resets are followed by the
// style's codes again, so nested styles do not end the outer one.
std::string paint(std::string_view line, const std::string& sgr) {
  // With colour off Sgr is empty, so lines pass through unchanged and no reset is appended.
  if (sgr.empty()) return std::string(line);
  std::string out = sgr;
  size_t start = 0;
  while (true) {
    const size_t r = line.find(kReset, start);
    if (r == std::string_view::npos) break;
    // Copies up to and including the inner reset, then sends the style's codes again: bold over
    // "x", reset, "y" paints "y" bold as well.
    out.append(line.substr(start, r + kReset.size() - start));
    out += sgr;
    start = r + kReset.size();
  }
  out.append(line.substr(start));
  out += kReset;
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

void SetColorEnabled(bool on) { colourSwitch().store(on); }
bool ColorEnabled() { return colourSwitch().load(); }

int StringWidth(std::string_view text) {
  int w = 0;
  for (std::string_view line : splitLines(text)) w = std::max(w, lineWidth(line));
  return w;
}

std::string Truncate(std::string_view line, int width) {
  std::string out;
  int w = 0;
  bool styled = false;
  for (size_t i = 0; i < line.size();) {
    // Escape sequences take no columns, so they are copied whenever they come before the cut.
    if (line[i] == '\x1b') {
      const size_t n = escapeLength(line, i);
      out.append(line.substr(i, n));
      styled = true;
      i += n;
      continue;
    }
    int cols = 0;
    const size_t n = charAt(line, i, cols);
    // Stops at the first character that does not fit. With width 3, "ab" followed by a two-column
    // character gives "ab", one column short.
    if (w + cols > width) break;
    out.append(line.substr(i, n));
    w += cols;
    i += n;
  }
  // Later escape sequences are dropped with their text; a reset keeps the
  // cut-off attributes from running on.
  if (styled && !out.ends_with(kReset)) out += kReset;
  return out;
}

std::string CutBytes(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  while (n > 0 && isContinuation(text[n])) --n;
  // n has been moved back while text[n], the first byte left out, was a continuation byte, so the
  // cut lands before that character's lead byte.
  return std::string(text.substr(0, n));
}

std::string LastBytes(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  // Moving forward past continuation bytes can return fewer than n bytes, never more.
  size_t start = text.size() - n;
  while (start < text.size() && isContinuation(text[start])) ++start;
  return std::string(text.substr(start));
}

std::string Style::Sgr() const {
  // Empty when colour is off, which paint treats as no styling.
  if (!ColorEnabled()) return std::string();
  std::string codes;
  auto add = [&codes](const std::string& c) {
    if (!codes.empty()) codes.push_back(';');
    codes += c;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  // 38;5;N and 48;5;N pick the foreground and background from the 256-colour palette.
  if (fg_) add("38;5;" + std::to_string(*fg_));
  if (bg_) add("48;5;" + std::to_string(*bg_));
  if (codes.empty()) return std::string();
  return "\x1b[" + codes + "m";
}

std::string Style::Render(std::string_view text) const {
  const std::vector<std::string_view> in = splitLines(text);
  int w = width_;
  // A width of 0 or less means the width of the widest line.
  if (w <= 0) {
    for (std::string_view l : in) w = std::max(w, lineWidth(l));
  }
  std::vector<std::string> lines;
  for (std::string_view l : in) {
    const int lw = lineWidth(l);
    std::string line = lw > w ? Truncate(l, w) : std::string(l);
    // After a cut the line is measured again, because Truncate can stop a column short before a
    // wide character; the padding then makes up the gap.
    line.append(static_cast<size_t>(w - (lw > w ? lineWidth(line) : lw)), ' ');
    lines.push_back(std::move(line));
  }
  // Extra lines are dropped and missing ones become blank lines w columns wide.
  if (height_ > 0) lines.resize(static_cast<size_t>(height_), std::string(w, ' '));

  const std::string sgr = Sgr();
  for (std::string& line : lines) line = paint(line, sgr);
  if (!border_) return JoinLines(lines);

  std::string frame_sgr;
  // The frame gets only a foreground colour, and only while colour is on.
  if (border_fg_ && ColorEnabled()) frame_sgr = "\x1b[38;5;" + std::to_string(*border_fg_) + "m";
  std::vector<std::string> framed;
  // The rules are w columns long, which matches the padded lines between the side bars.
  framed.push_back(paint("╭" + repeat("─", w) + "╮", frame_sgr));
  const std::string side = paint("│", frame_sgr);
  for (const std::string& line : lines) framed.push_back(side + line + side);
  framed.push_back(paint("╰" + repeat("─", w) + "╯", frame_sgr));
  return JoinLines(framed);
}

std::string JoinHorizontal(const std::vector<std::string>& blocks) {
  std::vector<std::vector<std::string_view>> split;
  std::vector<int> widths;
  size_t height = 0;
  for (const std::string& b : blocks) {
    split.push_back(splitLines(b));
    // A block's width is its widest line, so the padding below never goes negative.
    widths.push_back(StringWidth(b));
    height = std::max(height, split.back().size());
  }
  std::vector<std::string> lines(height);
  for (size_t b = 0; b < split.size(); ++b) {
    for (size_t i = 0; i < height; ++i) {
      // A block shorter than the tallest one adds empty lines padded to its width, which keeps
      // later blocks in their columns.
      std::string_view part = i < split[b].size() ? split[b][i] : std::string_view();
      lines[i].append(part);
      lines[i].append(static_cast<size_t>(widths[b] - lineWidth(part)), ' ');
    }
  }
  return JoinLines(lines);
}

std::string JoinVertical(const std::vector<std::string>& blocks) {
  std::vector<std::string_view> all;
  for (const std::string& b : blocks) {
    for (std::string_view l : splitLines(b)) all.push_back(l);
  }
  int w = 0;
  for (std::string_view l : all) w = std::max(w, lineWidth(l));
  std::vector<std::string> lines;
  for (std::string_view l : all) {
    std::string line(l);
    line.append(static_cast<size_t>(w - lineWidth(l)), ' ');
    lines.push_back(std::move(line));
  }
  return JoinLines(lines);
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace velkor::platform::tui
