/*
 * Checks media_type_for. HTML, scripts, CSS and SVG are typed by the key's extension, pictures are
 * typed by their leading bytes whatever their name, and anything else gets
 * application/octet-stream.
 */
#include "config/media_type.hpp"

#include <gtest/gtest.h>

namespace kv::config {
namespace {

// The .png key carries the bytes named jpeg and the .jpg key carries the bytes named png, so each
// picture must be typed by its content and not by its extension.
TEST(MediaType, ByNameForDocumentsAndByContentForPictures) {
  const std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  const std::string png("\x89PNG\r\n\x1A\n....", 12);
  const struct {
    std::string key, bytes, type;
  } cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/a-1.js", "export{}", "text/javascript"},
      {"/assets/a-1.css", "body{}", "text/css"},
      {"/logo.svg", "<svg/>", "image/svg+xml"},
      {"/hero/pic.png", jpeg, "image/jpeg"},
      {"/hero/pic.jpg", png, "image/png"},
      {"/anim.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/x.gif", "GIF89a..", "image/gif"},
      {"/data.bin", "plain", "application/octet-stream"},
      {"/dir.v2/file", "plain", "application/octet-stream"},
  };
  // "/dir.v2/file" gives application/octet-stream, so a dot in a directory name is not read as the
  // file's extension.
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.key, c.bytes), c.type) << c.key;
}

}  // namespace
}  // namespace kv::config
