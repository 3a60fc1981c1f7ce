#include <gtest/gtest.h>

#include "shell/gtk/web/navigation_policy.hpp"

using kv::shell::gtk::navigation_verdict;
using V = kv::shell::gtk::NavigationVerdict;

TEST(NavigationPolicy, KeepsPagesOnTheLocalOrigin) {
  struct Case {
    const char* uri;
    bool new_window, user_link;
    V verdict;
  } cases[] = {
      {"app://localhost/index.html", false, false, V::Allow},
      {"app://localhost/overlay.html#/x", false, true, V::Allow},
      {"app://localhost/index.html", true, true, V::Refuse},  // no new windows of our pages
      {"about:blank", false, false, V::Allow},
      {"about:srcdoc", false, false, V::Allow},
      {"app://evil.example/index.html", false, true, V::Refuse},
      {"https://example.com/", false, false, V::Refuse},  // scripted navigation away
      {"https://example.com/", false, true, V::Open},     // a link the user clicked
      {"HTTP://example.com/", true, false, V::Open},      // a new browsing context
      {"mailto:someone@example.com", false, true, V::Open},
      {"tel:+5511999999999", true, false, V::Open},
      {"file:///etc/passwd", false, true, V::Refuse},
      {"javascript:alert(1)", true, true, V::Refuse},
      {"data:text/html,hi", false, false, V::Refuse},
      {"ftp://example.com/", true, true, V::Refuse},
  };
  // The two flags print as digits after the URI, for example "10" for a new window not started by
  // a link.
  for (const auto& c : cases)
    EXPECT_EQ(navigation_verdict(c.uri, c.new_window, c.user_link), c.verdict)
        << c.uri << " " << c.new_window << c.user_link;
}
