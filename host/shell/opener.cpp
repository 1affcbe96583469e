/*
 * Checks a URL against a short list of schemes and, if it passes, asks GIO to launch the desktop's
 * default application for it.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "shell/gobject.h"

namespace tamblet::shell {

namespace {

// The cast keeps bytes above 0x7f from reaching tolower as negative values, which would be
// undefined.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool url_in_scope(std::string_view url) {
  // Control characters and spaces have no place in a URL and could confuse a handler.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return false;
  for (std::string_view scheme : {"http://", "https://"})
    if (starts_with_nocase(url, scheme)) return url.size() > scheme.size();
  for (std::string_view scheme : {"mailto:", "tel:"})
    if (starts_with_nocase(url, scheme)) return true;
  return false;
}

std::optional<std::string> open_url(const std::string& url) {
  if (!url_in_scope(url)) return "url not allowed: " + url;
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    GErrorPtr err(raw);
    return std::string(err ? err->message : "could not open the url");
  }
  return std::nullopt;
}

}  // namespace tamblet::shell
