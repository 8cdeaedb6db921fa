// Serves the embedded page under app://localhost/: each file unpacked from Brotli, with its
// MIME type and the configuration's security policy as a response header.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/shell_config.h"

namespace platform {

inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

// Registers the scheme with the context as secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* context, const ShellConfig& config);

// The policy sent with a file: the configured one, and for the entry page the hashes of its
// inline scripts.
std::string page_policy(const ShellConfig& config, std::string_view path);

// Whether a URI belongs to the page's own origin.
bool is_page_uri(std::string_view uri);

}  // namespace platform
