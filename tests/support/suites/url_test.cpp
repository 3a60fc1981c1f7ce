/*
 * Table tests for parse_url and is_loopback_host. Each accepted input is checked for scheme, host,
 * port, path and serialized form; a second list must all be refused; a third list sorts host
 * strings into loopback or not. The cases pin down the normalizations: case folding, dropping a
 * default port, backslashes read as slashes, removal of dot segments, numeric IPv4 forms, IPv6
 * compression and host percent-decoding.
 */
#include <gtest/gtest.h>

#include "support/url.hpp"

using kv::parse_url;

TEST(Url, ParsesTheSubsetTheSettingsAndTheClientNeed) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;  // nullptr: no host
    int port;          // -1: none
    const char* path;
    const char* serialized;
  } cases[] = {
      {"https://kerbvane.app", "https", "kerbvane.app", -1, "/", "https://kerbvane.app/"},
      {"HTTPS://WWW.Kerbvane.APP:8443/base/", "https", "www.kerbvane.app", 8443, "/base/",
       "https://www.kerbvane.app:8443/base/"},
      {"http://127.0.0.1:80/x", "http", "127.0.0.1", -1, "/x", "http://127.0.0.1/x"},
      {"  http://localhost:3000/api  ", "http", "localhost", 3000, "/api", "http://localhost:3000/api"},
      {"http:\\\\host\\a\\b", "http", "host", -1, "/a/b", "http://host/a/b"},
      {"https:///kerbvane.app/", "https", "kerbvane.app", -1, "/", "https://kerbvane.app/"},
      {"http://user:pw@example.com:81/a/./b/../c?q=1#f", "http", "example.com", 81, "/a/c",
       "http://user:pw@example.com:81/a/c?q=1#f"},
      {"http://0x7f.1/", "http", "127.0.0.1", -1, "/", "http://127.0.0.1/"},
      {"http://2130706433/", "http", "127.0.0.1", -1, "/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:9/", "http", "[::1]", 9, "/", "http://[::1]:9/"},
      {"http://[2001:DB8::1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", -1, "/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:127.0.0.1]/", "http", "[::ffff:7f00:1]", -1, "/", "http://[::ffff:7f00:1]/"},
      {"http://ex%41mple.com/a b", "http", "example.com", -1, "/a%20b", "http://example.com/a%20b"},
      {"localhost:8080", "localhost", nullptr, -1, "8080", "localhost:8080"},
      {"mailto:a@b.c", "mailto", nullptr, -1, "a@b.c", "mailto:a@b.c"},
      {"foo://Host/p", "foo", "Host", -1, "/p", "foo://Host/p"},
      {"file:///tmp/x", "file", nullptr, -1, "/tmp/x", "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    // On failure, the full error chain is printed next to the input.
    ASSERT_TRUE(u) << c.in << ": " << u.error().chain();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    if (c.host) {
      EXPECT_TRUE(u->has_host()) << c.in;
      EXPECT_EQ(u->host.value_or("<none>"), c.host) << c.in;
    } else {
      EXPECT_FALSE(u->has_host()) << c.in;
    }
    // An absent port is mapped to -1 so it can be compared with the table.
    EXPECT_EQ(u->port ? int(*u->port) : -1, c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    // Serialization is compared after normalization, so it also checks that userinfo, query and
    // fragment survive, as in the user:pw case.
    EXPECT_EQ(u->serialize(), c.serialized) << c.in;
  }
}

// The refused inputs cover: no scheme, no host or only a port, port 65536, space or "<" in the
// host, unclosed or short IPv6, an octet of 256, five parts, 0x100000000 (beyond 32 bits), a
// non-ASCII host, and an empty host after userinfo.
TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* bad :
       {"", "   ", "kerbvane.app", "/api", "1http://x", "http:", "http://", "https://:443/", "http://a:b/",
        "http://a:65536/", "http://a b/", "http://a<b/", "http://[::1/", "http://[1:2:3]/", "http://256.0.0.1/",
        "http://1.2.3.4.5/", "http://0x100000000/", "http://b\xC3\xA9.com/", "http://user@/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(Url, LoopbackHosts) {
  for (const char* yes : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "127.255.255.255", "[::1]", "::1"})
    EXPECT_TRUE(kv::is_loopback_host(yes)) << yes;
  for (const char* no : {"", "kerbvane.app", "128.0.0.1", "127.0.0", "127.0.0.256", "localhost.example.com", "[::2]",
                         "10.0.0.1", "127.0.0.1.nip.io"})
    EXPECT_FALSE(kv::is_loopback_host(no)) << no;
}
