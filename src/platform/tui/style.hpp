// Styled text blocks for the full-screen terminal layer: colours from the
// 256-colour palette, bold and faint, a rounded frame, fixed width and
// height, and horizontal and vertical joining of blocks.
//
// A block is text of one or more lines joined by "\n". Widths are display
// widths: terminal columns, with escape sequences taking none and wide
// characters two. Styled text carries SGR escape sequences per line, so
// blocks can be joined side by side without colours bleeding across.
//
// Colour output is a process-wide switch: on when standard output is a
// terminal, off otherwise (plain text, for pipes and files).
//
// Thread-safety: Style is a value; the functions are pure apart from reading
// the colour switch, which is atomic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::platform::tui {

void SetColorEnabled(bool on);
bool ColorEnabled();

// Terminal columns taken by `text` (its widest line when it has several).
int StringWidth(std::string_view text);
// The first `width` columns of one line, escape sequences kept; a wide
// character that would straddle the limit is left out.
std::string Truncate(std::string_view line, int width);
// At most `n` bytes of `text`, never splitting a UTF-8 sequence.
std::string CutBytes(std::string_view text, size_t n);
// The last bytes of `text`, at most `n`, starting on a UTF-8 boundary.
std::string LastBytes(std::string_view text, size_t n);

class Style {
 public:
  Style& Foreground(int colour) {
    fg_ = colour;
    return *this;
  }
  Style& Background(int colour) {
    bg_ = colour;
    return *this;
  }
  Style& Bold(bool on = true) {
    bold_ = on;
    return *this;
  }
  Style& Faint(bool on = true) {
    faint_ = on;
    return *this;
  }
  // A rounded frame around the block, in `colour` (none: the default).
  Style& RoundedBorder(std::optional<int> colour = std::nullopt) {
    border_ = true;
    border_fg_ = colour;
    return *this;
  }
  // Inside width in columns: lines are padded or cut to it. 0: the widest
  // line's width.
  Style& Width(int w) {
    width_ = w;
    return *this;
  }
  // Inside height in lines: padded with blank lines or cut. 0: as many lines
  // as the text has.
  Style& Height(int h) {
    height_ = h;
    return *this;
  }

  std::string Render(std::string_view text) const;

 private:
  std::string Sgr() const;

  std::optional<int> fg_, bg_, border_fg_;
  bool bold_ = false;
  bool faint_ = false;
  bool border_ = false;
  int width_ = 0;
  int height_ = 0;
};

// Blocks side by side, aligned at their tops; shorter blocks are padded with
// blank lines.
std::string JoinHorizontal(const std::vector<std::string>& blocks);

// The lines joined by "\n", without a trailing one.
std::string JoinLines(const std::vector<std::string>& lines);
// Blocks one below the other, aligned left; every line is padded to the
// widest.
std::string JoinVertical(const std::vector<std::string>& blocks);

}  // namespace velkor::platform::tui
