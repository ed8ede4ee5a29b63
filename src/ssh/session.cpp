#include "ssh/session.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <libssh/callbacks.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/app_error.hpp"
#include "base/blocking.hpp"
#include "base/output.hpp"
#include "ssh/ssh_handler.hpp"

namespace morvik::ssh {

namespace {

// libssh reports why a key file could not be loaded only through its log. The log callback and
// level are per thread in libssh, so capturing them here sees only this thread's messages.
class KeyLoaderLog {
 public:
  KeyLoaderLog() : old_cb_(ssh_get_log_callback()), old_level_(ssh_get_log_level()) {
    messages().clear();
    ssh_set_log_callback(&KeyLoaderLog::collect);
    ssh_set_log_level(SSH_LOG_WARN);
  }
  ~KeyLoaderLog() {
    ssh_set_log_level(old_level_);
    ssh_set_log_callback(old_cb_);
  }
  KeyLoaderLog(const KeyLoaderLog&) = delete;
  KeyLoaderLog& operator=(const KeyLoaderLog&) = delete;

  std::string last_message() const {
    if (messages().empty()) return "Could not load the key file";
    return messages().back();
  }

 private:
  static std::vector<std::string>& messages() {
    thread_local std::vector<std::string> m;
    return m;
  }
  static void collect(int priority, const char* function, const char* buffer, void*) {
    if (priority > SSH_LOG_WARN || !buffer) return;
    std::string text = buffer;
    // libssh prefixes its messages with the function that logged them.
    if (function) {
      std::string prefix = std::string(function) + ": ";
      if (text.starts_with(prefix)) text.erase(0, prefix.size());
    }
    messages().push_back(std::move(text));
  }

  ssh_logging_callback old_cb_;
  int old_level_;
};

// Refuses every passphrase prompt: a key that needs a passphrase we were not given fails instead
// of asking on a terminal. libssh logs nothing in that case, so the refusal is remembered.
thread_local bool prompt_refused = false;
int refuse_prompt(const char*, char*, std::size_t, int, int, void*) {
  prompt_refused = true;
  return -1;
}

// Resolves `host` and connects to its addresses in the resolver's order until one accepts.
std::expected<Fd, GeneralError> open_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
      return std::unexpected(GeneralError("could not resolve to any address"));
    }
    if (rc == EAI_SYSTEM) return std::unexpected(GeneralError(std::strerror(errno)));
    return std::unexpected(GeneralError(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (!found) return std::unexpected(GeneralError("could not resolve to any address"));

  int last_error = 0;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      last_error = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      int one = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    last_error = errno;
  }
  return std::unexpected(GeneralError(std::strerror(last_error)));
}

std::string session_error(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "SSH session error";
}

}  // namespace

int Session::connect(Fd socket) {
  socket_ = socket.release();
  socket_t fd = socket_;
  ssh_options_set(session_.get(), SSH_OPTIONS_FD, &fd);
  connect_called_ = true;
  return ssh_connect(session_.get());
}

void Session::forget_socket_if_dropped() {
  // After our own ssh_disconnect libssh has forgotten the socket without closing it.
  if (connect_called_ && !disconnected_ && socket_ >= 0 && ssh_get_fd(session_.get()) != socket_) socket_ = -1;
}

void Session::disconnect(const char* message) {
  ssh_session session = session_.get();
  if (!session) return;
  forget_socket_if_dropped();
  if (disconnected_ || socket_ < 0 || ssh_get_fd(session) != socket_) return;
  if (message) ssh_session_set_disconnect_message(session, message);
  ssh_set_blocking(session, 0);
  // libssh sends the disconnect message at once only when its last poll saw the socket writable,
  // and forgets the socket right after. So first flush what is queued (channel closes), then poll
  // once so the socket is seen writable again.
  if (ssh_is_connected(session)) {
    ssh_blocking_flush(session, 500);
    EventPtr event(ssh_event_new());
    if (event && ssh_event_add_session(event.get(), session) == SSH_OK) {
      ssh_event_dopoll(event.get(), 0);
      ssh_event_remove_session(event.get(), session);
    }
    forget_socket_if_dropped();
    if (socket_ < 0) {
      disconnected_ = true;
      ssh_disconnect(session);
      return;
    }
  }
  disconnected_ = true;
  // A write that fails here makes libssh close the socket; a new error text says so, and then the
  // socket is left alone (at worst kept open, never closed twice).
  auto error_text = [session] {
    const char* e = ssh_get_error(session);
    return std::string(e ? e : "");
  };
  const std::string before = error_text();
  ssh_disconnect(session);
  if (before != error_text()) socket_ = -1;
}

void Session::close() {
  disconnect();
  session_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::expected<Session, GeneralError> connect_blocking(const SshOpts& opts) {
  Session session{SessionPtr(ssh_new())};
  if (!session) return std::unexpected(GeneralError("Could not create an SSH session"));
  ssh_session s = session.get();

  // libssh's defaults stand; only the user's ssh_config is kept out of it.
  int no = 0, yes = 1;
  unsigned int port = opts.port;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, opts.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, opts.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);

  SshHandler handler(opts.host, opts.port);

  auto tcp = open_tcp(opts.host, opts.port);
  if (!tcp) return std::unexpected(std::move(tcp.error()));
  if (session.connect(std::move(*tcp)) != SSH_OK) return std::unexpected(GeneralError(session_error(s)));

  // The key exchange is complete; nothing is offered to the host before its key is accepted.
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || !raw) {
    session.disconnect();
    return std::unexpected(GeneralError(session_error(s)));
  }
  KeyPtr server_key(raw);
  if (!handler.check_server_key(server_key.get())) {
    session.disconnect();
    return std::unexpected(GeneralError(handler.refusal()));
  }

  print_out("DEBUG: Connected to jump host " + opts.host + ":" + std::to_string(opts.port));

  int auth;
  bool with_key = opts.keyfile.has_value();
  if (with_key) {
    print_out("DEBUG: Authenticating with keyfile");
    ssh_key key_raw = nullptr;
    int rc;
    std::string why;
    {
      KeyLoaderLog log;
      prompt_refused = false;
      rc = ssh_pki_import_privkey_file(opts.keyfile->c_str(), opts.password.empty() ? nullptr : opts.password.c_str(),
                                       &refuse_prompt, nullptr, &key_raw);
      if (rc != SSH_OK)
        why = prompt_refused ? "The key file is encrypted and no passphrase was given" : log.last_message();
    }
    KeyPtr key(key_raw);
    if (rc != SSH_OK || !key) {
      session.disconnect();
      return std::unexpected(GeneralError(why.empty() ? "Could not load the key file" : why));
    }
    auth = ssh_userauth_publickey(s, nullptr, key.get());
  } else {
    print_out("DEBUG: Authenticating with password " + opts.user);
    auth = ssh_userauth_password(s, nullptr, opts.password.c_str());
  }

  if (auth == SSH_AUTH_SUCCESS) return session;
  if (auth == SSH_AUTH_ERROR) {
    print_err(std::string(with_key ? "Failed to authenticate with user and key: "
                                   : "Failed to authenticate with user and password: ") +
              session_error(s));
    AppError failed = AppError::from("Failed to authenticate with the SSH Server");
    session.disconnect();
    return std::unexpected(GeneralError(failed.error));
  }
  session.disconnect();
  return std::unexpected(GeneralError("Failed to authenticate with the jump host"));
}

boost::asio::awaitable<std::expected<Session, GeneralError>> connect(SshOpts opts) {
  // The lambda only points at `opts`, which lives in this frame until the blocking part is done.
  // (The awaitable is named: GCC 12 mishandles temporaries that live across a co_await.)
  const SshOpts* settings = &opts;
  auto blocking = run_blocking([settings] {
    auto session = connect_blocking(*settings);
    // The pool's threads can outlive OpenSSL's exit-time cleanup, which would strand the
    // per-thread state libssh made OpenSSL allocate here; it is rebuilt on the next use.
    OPENSSL_thread_stop();
    return session;
  });
  auto session = co_await std::move(blocking);
  co_return session;
}

}  // namespace morvik::ssh
