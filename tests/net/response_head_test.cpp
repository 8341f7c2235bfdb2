// Reading an answer's head from the lines libcurl hands over.
#include "net/response_head.h"

#include <gtest/gtest.h>

namespace tovaren::net {
namespace {

// Feeds the lines to one fresh ResponseHead in order, one call per line as a header callback
// receives them, and returns the head by value.
ResponseHead read(std::initializer_list<const char*> lines) {
  ResponseHead head;
  for (const char* line : lines) head.add_line(line);
  return head;
}

TEST(ResponseHead, StatusReasonAndFieldsInOrder) {
  // Fields keep arrival order and case: "A" and "a" stay two entries, B's value loses the spaces
  // and tab around it, "Empty:" keeps an empty value, and the bare line ends the head.
  auto head = read({"HTTP/1.1 404 Not Found\r\n", "A: 1\r\n", "a:2\r\n", "B:  spaced \t\r\n", "Empty:\r\n", "\r\n"});
  EXPECT_TRUE(head.complete());
  EXPECT_EQ(head.status(), 404);
  EXPECT_EQ(head.reason(), "Not Found");
  Headers expected = {{"A", "1"}, {"a", "2"}, {"B", "spaced"}, {"Empty", ""}};
  EXPECT_EQ(head.headers(), expected);
}

TEST(ResponseHead, StatusLineVariants) {
  struct Case {
    const char* line;
    int status;
    const char* reason;
  };
  // The reason may be absent or blank, keeps inner double spaces, and a line may end in a bare
  // newline.
  for (const auto& c : {Case{"HTTP/2 200 \r\n", 200, ""}, Case{"HTTP/2 204\r\n", 204, ""},
                        Case{"HTTP/1.1 302 Moved  Temporarily\r\n", 302, "Moved  Temporarily"},
                        Case{"HTTP/1.0 500 Oops\n", 500, "Oops"}}) {
    auto head = read({c.line, "\r\n"});
    EXPECT_EQ(head.status(), c.status) << c.line;
    EXPECT_EQ(head.reason(), c.reason) << c.line;
    EXPECT_TRUE(head.complete()) << c.line;
  }
}

TEST(ResponseHead, InterimHeadIsReplacedByTheFinalOne) {
  auto head = read({"HTTP/1.1 100 Continue\r\n", "\r\n"});
  EXPECT_FALSE(head.complete());
  // The 103 head's Link field is dropped, so only the final head's fields remain.
  head = read({"HTTP/1.1 103 Early Hints\r\n", "Link: </x>\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "X: y\r\n", "\r\n"});
  EXPECT_TRUE(head.complete());
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.headers(), (Headers{{"X", "y"}}));
}

TEST(ResponseHead, UnfinishedOrMalformedHeadIsNotComplete) {
  EXPECT_FALSE(read({"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}).complete());
  // A status that is not a number leaves the head incomplete even after the blank line.
  EXPECT_FALSE(read({"HTTP/1.1 abc\r\n", "\r\n"}).complete());
  EXPECT_FALSE(read({}).complete());
}

TEST(ResponseHead, FoldedLineContinuesThePreviousValue) {
  // An indented line joins the previous value with one space, and a line without a colon adds no
  // field.
  auto head = read({"HTTP/1.1 200 OK\r\n", "A: one\r\n", "   two\r\n", "NoColon\r\n", "\r\n"});
  EXPECT_EQ(head.headers(), (Headers{{"A", "one two"}}));
}

}  // namespace
}  // namespace tovaren::net
