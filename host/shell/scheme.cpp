/*
 * Answers requests for the page's URI scheme from GResource data. WebKit calls serve for a request
 * on the registered scheme; page_file maps the path through a fixed table, and the bytes found go
 * back as a stream with a content type and the security policy header. A path outside the table,
 * or a missing resource, ends in an error instead of a response.
 */
#include "shell/scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "shell/gobject.h"

namespace tamblet::shell {

// Sent as a response header, where frame-ancestors takes effect; browsers ignore that directive in
// a meta element. With no 'self' in script-src, inline script runs but a script file from the
// origin is blocked.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
    "frame-src 'none'; frame-ancestors 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

namespace {

constexpr const char* kResourcePrefix = "/dev/tamblet/page";

void fail(WebKitURISchemeRequest* request, const char* why) {
  GErrorPtr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto file = page_file(path ? path : "");
  if (!file) return fail(request, "not found");

  GError* raw = nullptr;
  GBytesPtr bytes(g_resources_lookup_data(file->resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &raw));
  GErrorPtr err(raw);
  if (!bytes) return fail(request, err ? err->message : "not found");

  const gsize size = g_bytes_get_size(bytes.get());
  // The stream takes its own reference to the bytes, so `bytes` may go out of scope before WebKit
  // has read them.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), file->content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::optional<PageFile> page_file(std::string_view path) {
  // Paths must match exactly, so `/` is not found and a new page file needs a row here.
  // `/logo.png` gives `/dev/tamblet/page/logo.png`.
  static const struct {
    std::string_view path;
    const char* type;
  } files[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/tamblet.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
  };
  for (const auto& f : files)
    if (f.path == path) return PageFile{std::string(kResourcePrefix) + std::string(f.path), f.type};
  return std::nullopt;
}

void register_page_scheme(WebKitWebContext* context, const char* scheme) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace tamblet::shell
