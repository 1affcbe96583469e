// Hands URLs to the desktop's default handler, within a fixed scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamblet::shell {

// The page may open mailto:, tel:, http:// and https:// URLs and nothing else.
bool url_in_scope(std::string_view url);

// Opens the URL in the desktop's handler; an error text when refused or when it fails.
std::optional<std::string> open_url(const std::string& url);

}  // namespace tamblet::shell
