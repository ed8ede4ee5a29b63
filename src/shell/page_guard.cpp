#include "shell/page_guard.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/json_text.hpp"

namespace morvik::shell {

namespace {

// A JSON string is a JavaScript string literal too.
std::string js_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

}  // namespace

bool is_our_page(std::string_view uri) {
  if (!uri.starts_with(scheme_origin)) return false;
  const std::string_view rest = uri.substr(scheme_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?';
}

bool is_command_uri(std::string_view uri) {
  return is_our_page(uri) && uri.substr(scheme_origin.size()).starts_with(command_path);
}

bool may_navigate(std::string_view uri) { return is_our_page(uri) && !is_command_uri(uri); }

Origin request_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  if (origin) return *origin == scheme_origin ? Origin::Local : Origin::Remote;
  return referer && is_our_page(*referer) ? Origin::Local : Origin::Remote;
}

PageStamp PageStamp::make() {
  // Two version-4 UUIDs from the system's random source: 244 random bits.
  boost::uuids::random_generator uuids;
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : boost::uuids::to_string(uuids())) {
      if (c != '-') token += c;
    }
  }
  return PageStamp(std::move(token));
}

std::string page_script(std::string_view label, const PageStamp& stamp) {
  std::string script =
      "Object.defineProperty(window, '__MORVIK__', {value: Object.freeze({platform: 'linux', label: " + js_text(label) +
      "}), writable: false, configurable: false, enumerable: false});\n";
  // The page's fetch, wrapped. A command with a text body (or none) is sent again as a request
  // made here, of that text and the stamp alone, so nothing the page passes in (a getter that
  // answers differently the second time, a Blob) can travel with the stamp. Everything it uses is
  // taken before the page's scripts run, and the stamp never leaves this closure, so a script that
  // replaces String, Reflect or Object's prototype learns nothing.
  script += "(() => {\n'use strict';\nconst stamp = " + js_text(stamp.token()) +
            ";\nconst header = " + js_text(PageStamp::header) +
            ";\nconst prefix = " + js_text(std::string(scheme_origin) + std::string(command_path)) + R"(;
const send = window.fetch;
const apply = Reflect.apply;
const startsWith = String.prototype.startsWith;
const toUpperCase = String.prototype.toUpperCase;
window.fetch = function fetch(input, init) {
  if (typeof input === 'string' && apply(startsWith, input, [prefix]) && typeof init === 'object' && init !== null) {
    const method = init.method;
    const body = init.body;
    const text = typeof body === 'string';
    if (typeof method === 'string' && apply(toUpperCase, method, []) === 'POST' && (text || body == null)) {
      const headers = {__proto__: null};
      headers[header] = stamp;
      const request = {__proto__: null, method: 'POST', headers};
      if (text) request.body = body;
      return apply(send, window, [input, request]);
    }
  }
  return apply(send, this, arguments);
};
})();
)";
  return script;
}

std::string unstamped_refusal(std::string_view command) {
  return "Command " + std::string(command) +
         " refused: the arguments must be sent as a JSON text by the window's own page";
}

}  // namespace morvik::shell
