// The morvik:// scheme: page files from the embedded table, and the command bridge's requests
// (POST /__ipc/<command>) with the one reply each must get.

#include <memory>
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

std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  Ref<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  return body;
}

namespace {

constexpr std::string_view ipc_prefix = "/__ipc/";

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
    struct Job {
      WebKitURISchemeRequest* request;
      Reply reply;
    };
    auto* job = new Job{std::exchange(request_, nullptr), std::move(reply)};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          finish_request(job->request, job->reply.ok ? 200 : 400, std::move(job->reply.body), "application/json");
          g_object_unref(job->request);
          return G_SOURCE_REMOVE;
        },
        job);
  }

 private:
  WebKitURISchemeRequest* request_;
};

std::string ipc_reply_text(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

}  // namespace

bool is_our_page(std::string_view uri) {
  return uri == scheme_origin || (uri.starts_with(scheme_origin) && uri.size() > scheme_origin.size() &&
                                  (uri[scheme_origin.size()] == '/' || uri[scheme_origin.size()] == '?'));
}

void GtkShell::on_request(WebKitURISchemeRequest* request) {
  const char* uri_c = webkit_uri_scheme_request_get_uri(request);
  std::string_view uri = uri_c ? uri_c : "";
  if (!is_our_page(uri)) return finish_request(request, 404, {}, "text/plain");
  std::string_view path = uri.substr(scheme_origin.size());
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with(ipc_prefix)) return on_ipc(request, path.substr(ipc_prefix.size()));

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
  ipc.window = it->second;
  ipc.origin = origin_of(request, view);
  ipc.body = request_body(request);
  auto pending = std::make_shared<PendingRequest>(request);
  bridge_->dispatch(std::move(ipc), [pending](Reply reply) { pending->send(std::move(reply)); });
}

Origin GtkShell::origin_of(WebKitURISchemeRequest* request, WebKitWebView* view) {
  const char* page = webkit_web_view_get_uri(view);
  if (!page || !is_our_page(page)) return Origin::Remote;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin && std::string_view(origin) != scheme_origin) return Origin::Remote;
  }
  return Origin::Local;
}

}  // namespace morvik::shell
