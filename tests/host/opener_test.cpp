/*
 * Checks which URLs pass the scope filter and what open_url reports for one that does not.
 */
#include "shell/opener.h"

#include <gtest/gtest.h>

namespace tamblet::shell {
namespace {

TEST(Opener, ScopeIsMailTelAndWebOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://tamblet.dev/docs", true},
      {"http://example.com/a?b=c", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tamblet://localhost/index.html", false},
      {"ftp://example.com", false},
      {"https://", false},
      {"", false},
      {"/usr/bin/xterm", false},
      {"https://example.com/\nfile:///etc", false},
      {" https://example.com", false},
      {"httpsx://example.com", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_in_scope(url), allowed) << url;
}

TEST(Opener, RefusesOutOfScopeWithoutOpening) {
  // A refusal comes back as a value, not an exception, and its text repeats the URL.
  auto err = open_url("file:///etc/passwd");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "url not allowed: file:///etc/passwd");
}

}  // namespace
}  // namespace tamblet::shell
