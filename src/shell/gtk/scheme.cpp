// The morvik:// scheme: page files from the embedded table, and the command bridge's requests
// (POST /__ipc/<command>) with the one reply each must get.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "shell/gtk/gtk_shell.hpp"

namespace morvik::shell {

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, std::string_view content_type) {
  auto* owned = new std::string(std::move(body));
  Ref<GBytes> bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::expected<std::string, std::string> read_stream(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  // Big reads: a command's body can be a whole profile file or a long query.
  constexpr std::size_t chunk = 1 << 20;
  for (;;) {
    const std::size_t at = body.size();
    body.resize(at + chunk);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, body.data() + at, chunk, nullptr, &error);
    if (n < 0) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("the request's body could not be read: " + message);
    }
    body.resize(at + static_cast<std::size_t>(n));
    if (n == 0) return body;
  }
}

std::string request_body(WebKitURISchemeRequest* request) {
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  return read_stream(stream.get()).value_or(std::string());
}

namespace {

// Owns a pending scheme request until its reply is finished on the main thread, from whichever
// thread the reply comes. A request dropped without a reply still gets one, so no fetch hangs.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (request_) send({false, boost::json::serialize(boost::json::string("The command ended without a reply"))});
  }

  void send(Reply reply) {
    run_on_main([request = std::exchange(request_, nullptr), reply = std::move(reply)]() mutable {
      finish_request(request, reply.ok ? 200 : 400, std::move(reply.body), "application/json");
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
};

std::string ipc_reply_text(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

std::optional<std::string_view> header(SoupMessageHeaders* headers, std::string_view name) {
  if (!headers) return std::nullopt;
  const std::string n(name);
  const char* value = soup_message_headers_get_one(headers, n.c_str());
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

void GtkShell::on_request(WebKitURISchemeRequest* request) {
  const char* uri_c = webkit_uri_scheme_request_get_uri(request);
  std::string_view uri = uri_c ? uri_c : "";
  if (!is_our_page(uri)) return finish_request(request, 404, {}, "text/plain");
  std::string_view path = uri.substr(scheme_origin.size());
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with(command_path)) return on_ipc(request, path.substr(command_path.size()));

  auto page = resolve_page(config_.pages, path);
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_request(request, 200, std::move(page->bytes), page->content_type);
}

void GtkShell::on_ipc(WebKitURISchemeRequest* request, std::string_view command) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    return finish_request(request, 405, ipc_reply_text("commands are sent with POST"), "application/json");
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto it = views_.find(view);
  if (it == views_.end()) return finish_request(request, 403, ipc_reply_text("unknown window"), "application/json");

  IpcRequest ipc;
  ipc.command = percent_decode(command);
  ipc.window = it->second.label;
  ipc.origin = origin_of(request, view);
  auto pending = std::make_shared<PendingRequest>(request);
  auto reply = [pending](Reply r) { pending->send(std::move(r)); };
  // Not ours: refused by the bridge without its body.
  if (ipc.origin != Origin::Local) return bridge_->dispatch(std::move(ipc), std::move(reply));
  // Ours, but not a text body sent by the window's page: its body may be one that WebKit cannot
  // hand over without ending the process, so it is not asked for.
  if (!stamp_.admits(header(webkit_uri_scheme_request_get_http_headers(request), PageStamp::header))) {
    return reply({false, ipc_reply_text(unstamped_refusal(ipc.command))});
  }
  read_then_dispatch(request, std::move(ipc), std::move(reply));
}

void GtkShell::read_then_dispatch(WebKitURISchemeRequest* request, IpcRequest ipc,
                                  std::move_only_function<void(Reply)> reply) {
  // WebKit hands the stream out on this thread; reading it, which for a body of a hundred
  // megabytes takes a second, happens on the blocking pool. The stream is let go here again: it
  // shares the request's body, which WebKit counts references to without locking.
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  bodies_.post([this, stream = std::move(stream), ipc = std::move(ipc), reply = std::move(reply)]() mutable {
    auto body = read_stream(stream.get());
    run_on_main([this, stream = std::move(stream), body = std::move(body), ipc = std::move(ipc),
                 reply = std::move(reply)]() mutable {
      stream.reset();
      if (!body) return reply({false, ipc_reply_text(body.error())});
      if (running_shell != this) return;  // quitting: the request is answered as it is dropped
      ipc.body = std::move(*body);
      bridge_->dispatch(std::move(ipc), std::move(reply));
    });
  });
}

Origin GtkShell::origin_of(WebKitURISchemeRequest* request, WebKitWebView* view) {
  const char* page = webkit_web_view_get_uri(view);
  if (!page || !is_our_page(page)) return Origin::Remote;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return request_origin(header(headers, "Origin"), header(headers, "Referer"));
}

}  // namespace morvik::shell
