// Collects an answer's head from the header lines libcurl hands over one by
// one: the status line, the header fields in order, the blank line that ends
// the head. Interim 1xx heads are dropped when the next status line starts.
#pragma once

#include <string>
#include <string_view>

#include "common/http.h"

namespace tovaren::net {

class ResponseHead {
 public:
  // One raw line as received, line ending included.
  void add_line(std::string_view line);

  // True once the blank line of a final (non-1xx) head was seen.
  bool complete() const { return complete_; }
  int status() const { return status_; }
  // True when the final head came over HTTP/1.0 or 1.1, where an answer may
  // be delimited by the end of the connection.
  bool http1() const { return http1_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }
  Headers take_headers() { return std::move(headers_); }

 private:
  void start(std::string_view status_line);

  int status_ = 0;
  bool http1_ = false;
  std::string reason_;
  Headers headers_;
  bool in_head_ = false;
  bool complete_ = false;
};

}  // namespace tovaren::net
