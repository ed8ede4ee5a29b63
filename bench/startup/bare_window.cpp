// The least a WebKitGTK program must do to show the page: one window, one web view, the page's
// files read from its build folder as they are, and the one call the page makes at start (the
// window title) answered. No compression, no permissions, no menu, no command layer.
//   bare_window PAGE_DIR

#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Folder from argv[1]; each request path is appended to it as it is, e.g. "/app.js" becomes
// PAGE_DIR + "/app.js".
std::string page_dir;
// Kept at file scope so the scheme handler can set the window's title.
GtkWidget* window = nullptr;

// Chooses the content type by file suffix only. Any suffix not listed, e.g. ".png", is sent as
// application/octet-stream.
const char* type_of(const std::string& path) {
  auto ends = [&](const char* s) {
    std::string x(s);
    return path.size() >= x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void answer(WebKitURISchemeRequest* request, int status, std::string body, const char* type) {
  // g_bytes_new copies the body, so the local string may go when this returns. Each reference
  // taken here is dropped once the request has been finished.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every /__ipc/ call is answered 200 with the JSON text null. Only window:set_title has an effect.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind("/__ipc/", 0) == 0) {
    if (path == "/__ipc/window:set_title") {
      std::string body;
      if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        char buf[4096];
        gssize n;
        while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0)
          body.append(buf, static_cast<std::size_t>(n));
        g_object_unref(in);
      }
      // {"label":"...","title":"..."}: the title is the last string.
      auto end = body.rfind('"');
      auto start = end == std::string::npos ? end : body.rfind('"', end - 1);
      if (start != std::string::npos)
        gtk_window_set_title(GTK_WINDOW(window), body.substr(start + 1, end - start - 1).c_str());
    }
    return answer(request, 200, "null", "application/json");
  }
  if (path.empty() || path == "/") path = "/index.html";
  // An unknown path falls back to index.html and is then served as text/html.
  std::ifstream file(page_dir + path, std::ios::binary);
  if (!file) {
    file.open(page_dir + "/index.html", std::ios::binary);
    path = "/index.html";
  }
  std::stringstream data;
  data << file.rdbuf();
  answer(request, 200, data.str(), type_of(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  page_dir = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "morvik", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "morvik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvik");

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  // Closing the window ends gtk_main, and main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "morvik://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
