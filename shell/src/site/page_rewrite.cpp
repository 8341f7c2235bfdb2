/*
 * Inserts the statistics element just before the first "</head>" of a UTF-8 HTML page and returns
 * every other body as given.
 */
#include "site/page_rewrite.h"

#include "common/utf8.h"

namespace tovaren::site {

std::string add_statistics_element(std::string body, std::string_view mime_type, bool known_utf8) {
  if (!mime_type.starts_with("text/html")) return body;
  const auto head_end = body.find("</head>");
  if (head_end == std::string::npos) return body;
  // The UTF-8 scan runs only after "</head>" is found, so bodies that would not be changed skip
  // it.
  if (!known_utf8 && !is_valid_utf8(body)) return body;
  std::string out;
  out.reserve(body.size() + kStatisticsElement.size() + 1);
  out.append(body, 0, head_end);
  out.append(kStatisticsElement);
  out.push_back('\n');
  out.append(body, head_end, std::string::npos);
  return out;
}

}  // namespace tovaren::site
