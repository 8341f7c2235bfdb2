/*
 * Builds a plain-text answer from the given status and text, with one Content-Type header.
 */
#include "proxy/text_response.h"

#include <string>

namespace tovaren {

platform::Answer text_response(std::uint16_t status, std::string_view text) {
  platform::Answer answer;
  answer.status = status;
  answer.headers.push_back({"Content-Type", std::string(kTextContentType)});
  answer.body = std::string(text);
  return answer;
}

}  // namespace tovaren
