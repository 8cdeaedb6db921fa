/*
 * Answers the web engine's requests for the page from files held in memory. Registration ties the
 * scheme to a callback that refuses other origins, maps the root to the entry page, looks the path
 * up among the assets, unpacks the match and hands it over as a stream with its headers. Nothing
 * is cached, so a file asked for twice is unpacked twice.
 */
#include "platform/gtk/page_scheme.h"

#include <brotli/decode.h>

#include <string>

namespace platform {
namespace {

// The unpacked size is not known beforehand, so output is gathered in pieces of up to 65,536
// bytes: 150,000 bytes take three rounds, the last one giving 18,928. All input is supplied at
// once, so truncated data ends the loop asking for more and, like corrupt data, gives an empty
// string.
std::string unpack(std::span<const std::uint8_t> packed) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t available_in = packed.size();
  const uint8_t* next_in = packed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) out.clear();
  return out;
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const ShellConfig*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri)) {
    finish_with_error(request, "not the page's origin");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Settled before the lookup, so that "/" gets the entry file and, from page_policy, its script
  // hashes too.
  if (path.empty() || path == "/") path = "/" + std::string(config.window.page);
  const PageAsset* asset = nullptr;
  for (const auto& candidate : config.assets) {
    if (candidate.path == path) asset = &candidate;
  }
  if (!asset) {
    finish_with_error(request, "no such file: " + path);
    return;
  }
  auto* body = new std::string(unpack(asset->brotli));
  // The stream reads the string's bytes in place and its own free function does nothing. The
  // string is attached to the stream below and deleted with it, so it outlasts this function for
  // as long as the engine still reads.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "pelmora-body", body,
                         [](gpointer text) { delete static_cast<std::string*>(text); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              page_policy(config, path).c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const ShellConfig& config) {
  // The callback gets the configuration by address, so it must outlive the context.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve,
                                         const_cast<ShellConfig*>(&config), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

std::string page_policy(const ShellConfig& config, std::string_view path) {
  std::string policy(config.content_security_policy);
  if (path == "/" + std::string(config.window.page) && !config.entry_script_hashes.empty()) {
    policy += "; script-src 'self'";
    for (const auto& hash : config.entry_script_hashes) policy += " " + std::string(hash);
  }
  return policy;
}

bool is_page_uri(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace platform
