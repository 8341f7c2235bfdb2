#include "net/response_head.h"

#include "common/ascii.h"

namespace tovaren::net {
namespace {

std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// "HTTP/1.1 200 OK", "HTTP/2 204": the code is the three digits after the
// first space, the reason phrase whatever follows the next space.
void ResponseHead::start(std::string_view status_line) {
  status_ = 0;
  http1_ = status_line.starts_with("HTTP/1.");
  reason_.clear();
  headers_.clear();
  complete_ = false;
  in_head_ = true;
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = status_line.substr(space + 1);
  int code = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) code = code * 10 + (rest[i] - '0');
  if (i != 3) return;
  status_ = code;
  rest.remove_prefix(3);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  reason_ = std::string(rest);
}

void ResponseHead::add_line(std::string_view raw) {
  std::string_view line = strip_line_end(raw);
  if (line.starts_with("HTTP/")) {
    start(line);
    return;
  }
  if (!in_head_) return;
  if (line.empty()) {
    in_head_ = false;
    // An interim head (100 Continue, 103 Early Hints) is followed by the real
    // one; only a final status completes the answer's head.
    complete_ = status_ >= 200;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding: the line continues the previous field's value.
    if (!headers_.empty()) {
      std::string_view more = trim_space_and_tab(line);
      if (!more.empty()) {
        if (!headers_.back().value.empty()) headers_.back().value += ' ';
        headers_.back().value += more;
      }
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;  // not a field line
  headers_.push_back({std::string(line.substr(0, colon)), std::string(trim_space_and_tab(line.substr(colon + 1)))});
}

}  // namespace tovaren::net
