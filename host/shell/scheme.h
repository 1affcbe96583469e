// Serves the embedded page files to the web view from the program's own URI scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamblet::shell {

// The resource path and content type for a request path ("/index.html"), or nothing when
// the path is not one of the page's files.
struct PageFile {
  std::string resource;
  const char* content_type;
};
std::optional<PageFile> page_file(std::string_view path);

// What the page may load: its own files, inline script and styles, and the loopback chat
// bridge of browser mode; never frames or anything remote.
extern const char* const kContentSecurityPolicy;

// Registers the scheme on the context as a secure, CORS-enabled origin.
void register_page_scheme(WebKitWebContext* context, const char* scheme);

}  // namespace tamblet::shell
