#include "sim/sefaz/emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "sim/sefaz/cert_identity.h"
#include "sim/sefaz/envelope_head.h"
#include "sim/sefaz/services.h"

namespace sim::sefaz {

namespace {

// A head that grows past this without its blank line ends the connection unanswered.
constexpr size_t kMaxHeader = 64 * 1024;
// A declared Content-Length above this is answered 413 and the connection closes.
constexpr size_t kMaxBody = 4 * 1024 * 1024;

// Lowers ASCII letters byte by byte; the unsigned char cast keeps bytes above 127 valid for
// `tolower`, and the length never changes.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns a copy without leading and trailing whitespace; an all-space text gives an empty string.
std::string trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// The reason phrase for the status line; statuses not listed here get the word "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Builds a complete response, with Content-Length taken from the body's byte count; `close` only
// picks the Connection header, and the caller decides whether the socket really closes.
std::string http(int status, const std::string& contentType, const std::string& body, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += std::string("Connection: ") + (close ? "close" : "keep-alive") + "\r\n\r\n";
  return out + body;
}

const char* kSoapType = "application/soap+xml; charset=utf-8";
const char* kTextType = "text/plain; charset=utf-8";

// `code` is written after the "soap:" prefix, so "Sender" gives the fault code soap:Sender.
std::string soapFault(const std::string& code, const std::string& text) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12Namespace +
         "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + code +
         "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt-BR\">" + text +
         "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Wraps an authorizer message in nfeResultMsg under the service's WSDL namespace, inside a SOAP
// 1.2 envelope.
std::string soapAnswer(const ServiceInfo& service, const std::string& message) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12Namespace +
         "\"><soap:Body><nfeResultMsg xmlns=\"" + wsdlNamespace(service) + "\">" + message +
         "</nfeResultMsg></soap:Body></soap:Envelope>";
}

// The action parameter of a SOAP 1.2 media type; empty when absent.
std::string actionOf(const std::string& contentType) {
  // The search runs on a lowered copy, but the value is cut from the original; both have the same
  // length, so the offsets match and the case of the value is kept.
  std::string lowered = lower(contentType);
  size_t at = lowered.find("action=");
  if (at == std::string::npos) return {};
  // Skips the seven characters of "action=". For `application/soap+xml; action="ns/op"` the value
  // starts at the quote.
  std::string value = contentType.substr(at + 7);
  if (!value.empty() && value[0] == '"') {
    size_t end = value.find('"', 1);
    // A quoted value ends at its closing quote, giving ns/op; if that quote is missing, the rest
    // of the text is taken.
    return value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  // An unquoted value runs to the next ';' and is trimmed, so `action=ns/op; charset=x` gives
  // ns/op.
  return trim(value.substr(0, value.find(';')));
}

// The message inside nfeDadosMsg exactly as sent: signatures are checked on these bytes.
bool dataMessage(const std::string& body, std::string& message) {
  // Checks each occurrence of the name in turn. Text before it that has no '<' ahead of any '/' or
  // space, such as a closing tag, is passed over.
  size_t pos = 0;
  while ((pos = body.find("nfeDadosMsg", pos)) != std::string::npos) {
    // Walks back over a namespace prefix: `<n:nfeDadosMsg` gives start at 'n' and the qualified
    // name n:nfeDadosMsg.
    size_t start = pos;
    while (start > 0 && body[start - 1] != '<' && body[start - 1] != '/' &&
           !std::isspace(static_cast<unsigned char>(body[start - 1])))
      --start;
    if (start > 0 && body[start - 1] == '<') {
      std::string qualified = body.substr(start, pos + 11 - start);
      size_t tagEnd = body.find('>', pos);
      if (tagEnd == std::string::npos) return false;
      // A self-closing data element means an empty message, which still counts as found.
      if (body[tagEnd - 1] == '/') {
        message.clear();
        return true;
      }
      // The last closing tag with the same qualified name ends the content. A closing tag before
      // the opening tag's end means no message.
      size_t close = body.rfind("</" + qualified);
      if (close == std::string::npos || close < tagEnd) return false;
      // Only surrounding whitespace is removed; the bytes in between are kept as sent.
      message = trim(std::string_view(body).substr(tagEnd + 1, close - tagEnd - 1));
      return true;
    }
    // Moves past the 11 characters of "nfeDadosMsg" to look for the next occurrence.
    pos += 11;
  }
  return false;
}

}  // namespace

// State one connection shares between its serve thread and the accept loop, `stop` and
// `closeIdleConnections`. Those threads read `idle` and `done` while `serve` writes them without
// the lock, which is why these two fields are atomic.
struct Emulator::Connection {
  int fd = -1;
  bool loopback = false;
  std::string clientCnpj;
  std::thread thread;
  std::atomic<bool> idle{false};  // waiting for the next request, nothing of it read yet
  std::atomic<bool> done{false};
};

Emulator::Emulator(EmulatorOptions options)
    : options_(std::move(options)),
      authority_(AuthorityOptions{options_.schemaFolder, options_.dataFolder, options_.limits}),
      gnre_(options_.gnre) {}

// Stopping here joins every thread before the members they use are destroyed.
Emulator::~Emulator() { stop(); }

// Same as the two-argument form, but the error text is dropped; 0 still means failure.
int Emulator::start(int port) {
  std::string error;
  return start(port, error);
}

// Returns the bound port, 0 on failure with `error` set. Port 0 lets the system choose a port, and
// the chosen one is returned.
int Emulator::start(int port, std::string& error) {
  // A running emulator is not started twice; the first listener stays as it is.
  if (listener_ >= 0) {
    error = "Emulador já iniciado";
    return 0;
  }
  std::error_code ec;
  // One file of the schema package is checked as a sign that the folder holds the package at all.
  if (!std::filesystem::exists(std::filesystem::path(options_.schemaFolder) / "consStatServ_v4.00.xsd", ec)) {
    error = "Pasta de schemas sem o pacote oficial: " + options_.schemaFolder;
    return 0;
  }
  std::vector<FaultRule> rules;
  // Faults are parsed and the authority opened before any TLS or socket resource exists, so these
  // failures need no cleanup.
  if (!parseFaultRules(options_.faultsText, rules, error)) return 0;
  faults_.replace(std::move(rules));
  if (!authority_.open(error)) return 0;

  // Connection threads parse envelopes concurrently; the parser is set up once, here.
  xmlInitParser();
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) {
    error = "Falha ao preparar o TLS";
    return 0;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Every later failure frees the context, so a later `start` can begin again from nothing.
  auto fail = [&](const std::string& text) {
    error = text;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    return 0;
  };
  if (SSL_CTX_use_certificate_chain_file(ctx_, options_.certFile.c_str()) != 1)
    return fail("Certificado do servidor ilegível: " + options_.certFile);
  if (SSL_CTX_use_PrivateKey_file(ctx_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1)
    return fail("Chave do servidor ilegível ou de outro certificado: " + options_.keyFile);
  if (SSL_CTX_load_verify_locations(ctx_, options_.clientCaFile.c_str(), nullptr) != 1)
    return fail("Certificado da autoridade dos clientes ilegível: " + options_.clientCaFile);
  // The CA names are sent to clients so they can pick a matching certificate; a file with no names
  // just leaves the list unset.
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(options_.clientCaFile.c_str());
  if (names) SSL_CTX_set_client_CA_list(ctx_, names);
  // A handshake without a client certificate fails, so every connection that reaches `serve`'s
  // loop has a peer certificate.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Clients that come back resume their session, as with the authorizers' servers; with
  // client certificates required, resumption needs a context of the sessions' own.
  static const unsigned char kSessionContext[] = "sefaz-emulator";
  // The size minus one leaves out the literal's terminating NUL byte.
  SSL_CTX_set_session_id_context(ctx_, kSessionContext, sizeof kSessionContext - 1);
  ERR_clear_error();

  // SO_REUSEADDR lets a restart bind the same port while old connections are still in TIME_WAIT.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("Falha ao criar o socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port range is checked first, and the `||` chain stops there. `getsockname` then writes the
  // real port into `address`, which is what `start(0)` returns.
  if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return fail("Porta " + std::to_string(port) + " indisponível em 127.0.0.1");
  }
  // The pipe lets `stop` wake the accept loop's poll at once, instead of after up to a second.
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    close(fd);
    return fail("Falha ao criar o canal interno");
  }
  // `listener_` is set only now, so a failed start leaves the emulator counted as not started.
  listener_ = fd;
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

// Order matters: first the accept thread ends, so no new connection is added, then open
// connections are shut down and joined, and only then are the descriptors and the context freed.
void Emulator::stop() {
  if (listener_ < 0) return;
  stopping_ = true;
  {
    // Notifying under the lock lets every `pause` in progress see `stopping_` and return early.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  char byte = 1;
  ssize_t ignored = write(wakePipe_[1], &byte, 1);
  (void)ignored;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    // Connections are taken out under the lock, but joined outside it, because serve threads lock
    // `mutex_` in `respond` and `pause`.
    open.swap(connections_);
    // Shutting the sockets makes blocked reads in serve threads return, so their loops end.
    for (auto& c : open) shutdown(c->fd, SHUT_RDWR);
    wake_.notify_all();
  }
  for (auto& c : open) {
    if (c->thread.joinable()) c->thread.join();
    close(c->fd);
  }
  close(listener_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  listener_ = wakePipe_[0] = wakePipe_[1] = -1;
  // Freed only after all serve threads are joined, since each of them used `ctx_`.
  SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

void Emulator::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // The one-second timeout makes the loop reap finished connections at least once a second, even
    // with no traffic.
    int ready = poll(fds, 2, 1000);
    {
      // Finished connections are joined here so their threads do not pile up.
      std::lock_guard lock(mutex_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        // `done` is the last thing `serve` does, so this join returns at once.
        if ((*it)->done) {
          (*it)->thread.join();
          close((*it)->fd);
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // After a timeout, an error or a wake-up from the pipe, nothing is accepted this round.
    if (stopping_ || ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops talking gives its thread back after a while; an idle keep-alive
    // connection is closed then too.
    const int idleMs = std::max(1, options_.idleCloseMs);
    // Splits milliseconds into seconds and microseconds, so 2500 gives {2, 500000}. The floor of 1
    // keeps it from being zero, which would mean no timeout.
    timeval timeout{idleMs / 1000, (idleMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Answers go out at once: small TLS records must not wait for the client's delayed ACK.
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Any 127.x.x.x peer counts as loopback, which is what allows the /sim/ routes.
    connection->loopback = peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
    Connection* raw = connection.get();
    // The lock is held until `thread` is set, so neither reaping nor `stop` can see the connection
    // without its thread.
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] { serve(raw); });
  }
}

void Emulator::serve(Connection* connection) {
  SSL* ssl = SSL_new(ctx_);
  try {
    // A failed handshake skips straight to cleanup; the connection ends without any HTTP answer.
    if (ssl && SSL_set_fd(ssl, connection->fd) == 1 && SSL_accept(ssl) == 1) {
      ++handshakes_;
      if (SSL_session_reused(ssl)) ++resumed_;
      // `get1` returns a counted reference, which is released once the CNPJ has been read from it.
      X509* peer = SSL_get1_peer_certificate(ssl);
      connection->clientCnpj = certificateCnpj(peer);
      X509_free(peer);
      std::string buffer;
      bool open = true;
      bool dropped = false;
      while (open && !stopping_) {
        size_t headerEnd;
        char chunk[16384];
        // `idle` is true only while nothing of the next request is buffered, and it clears as soon
        // as the first read returns.
        connection->idle = buffer.empty();
        // Reads until the blank line. An error, a timeout or a closed peer leaves the head
        // incomplete, and the connection ends.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
          if (buffer.size() > kMaxHeader) break;
          int n = SSL_read(ssl, chunk, sizeof chunk);
          connection->idle = false;
          if (n <= 0) break;
          buffer.append(chunk, static_cast<size_t>(n));
        }
        if (headerEnd == std::string::npos) break;
        std::string head = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // The request line is split at its first and last space: "POST /ws/x HTTP/1.1" gives
        // method, path and version.
        size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) break;
        std::string method = requestLine.substr(0, s1);
        std::string path = requestLine.substr(s1 + 1, s2 - s1 - 1);
        std::string version = requestLine.substr(s2 + 1);
        std::map<std::string, std::string> headers;
        // Header names are trimmed and lowered; when a header repeats, the later value wins. Lines
        // without a colon are ignored.
        for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
          size_t next = head.find("\r\n", at + 2);
          std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
          size_t colon = line.find(':');
          if (colon != std::string::npos) headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
          at = next;
        }
        bool close = version == "HTTP/1.0" || lower(headers["connection"]) == "close";
        size_t length = 0;
        std::string answer;
        if (auto found = headers.find("content-length"); found != headers.end()) {
          // The whole value must be digits, so "12a" or "-1" gets a 400. Each error answer also
          // sets `close`.
          auto [end, ec] = std::from_chars(found->second.data(), found->second.data() + found->second.size(), length);
          if (ec != std::errc() || end != found->second.data() + found->second.size())
            answer = http(400, kTextType, "Content-Length inválido\n", close = true);
          else if (length > kMaxBody)
            answer = http(413, kTextType, "Mensagem grande demais\n", close = true);
        } else if (method == "POST") {
          // Only POST needs a length; other methods without one are read with an empty body.
          answer = http(411, kTextType, "Content-Length obrigatório\n", close = true);
        }
        if (answer.empty()) {
          // libcurl asks before sending a large body and waits a second unless told to go on.
          if (lower(headers["expect"]) == "100-continue" && buffer.size() < length) {
            const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (SSL_write(ssl, kContinue, sizeof kContinue - 1) <= 0) break;
          }
          while (buffer.size() < length) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
          }
          // A short body means the peer went away or timed out; the connection ends without an
          // answer.
          if (buffer.size() < length) break;
          std::string body = buffer.substr(0, length);
          // Bytes after this body stay in `buffer` as the start of the next pipelined request.
          buffer.erase(0, length);
          answer = respond(*connection, method, path, headers, body, close);
          // `respond` returns an empty answer for a drop fault; the connection then ends without
          // an answer.
          if (answer.empty()) {
            dropped = true;
            break;
          }
        }
        for (size_t sent = 0; sent < answer.size();) {
          // Writes at most 1 MiB per call, so the length fits SSL_write's int, and loops on
          // partial writes.
          int n = SSL_write(ssl, answer.data() + sent, static_cast<int>(std::min<size_t>(answer.size() - sent, 1 << 20)));
          if (n <= 0) {
            open = false;
            break;
          }
          sent += static_cast<size_t>(n);
        }
        if (close) open = false;
      }
      // A dropped connection ends without the TLS goodbye, as a cut line would.
      if (!dropped) SSL_shutdown(ssl);
    }
  } catch (const std::exception&) {
    // The connection is given up; the emulator goes on.
  }
  SSL_free(ssl);
  ERR_clear_error();
  // Only shut down, not closed: whoever joins the thread closes the fd, so its number cannot be
  // reused while the connection is still listed.
  shutdown(connection->fd, SHUT_RDWR);
  connection->done = true;
}

// Only sockets whose threads wait between requests are shut; their reads then fail and they end on
// their own. Returns how many were shut.
int Emulator::closeIdleConnections() {
  std::lock_guard lock(mutex_);
  int closed = 0;
  for (auto& c : connections_)
    if (c->idle && !c->done) {
      shutdown(c->fd, SHUT_RDWR);
      ++closed;
    }
  return closed;
}

// Waits on `wake_`, so `stop` ends a fault's delay early.
void Emulator::pause(int milliseconds) {
  if (milliseconds <= 0) return;
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_.load(); });
}

// The current rules are replaced only when the whole text parses; otherwise they stay as they
// were.
bool Emulator::setFaults(std::string_view text, std::string& error) {
  std::vector<FaultRule> rules;
  if (!parseFaultRules(text, rules, error)) return false;
  faults_.replace(std::move(rules));
  return true;
}

// The counters are reset under the lock that guards `calls_`.
void Emulator::reset() {
  authority_.reset();
  gnre_.reset();
  faults_.clear();
  std::lock_guard lock(mutex_);
  calls_.clear();
  handshakes_ = 0;
  resumed_ = 0;
}

long long Emulator::calls(std::string_view service) const {
  std::lock_guard lock(mutex_);
  auto found = calls_.find(service);
  return found == calls_.end() ? 0 : found->second;
}

// One line per service, such as "calls NfeStatusServico 3", then the counters, then the
// authority's and GNRE's own state, and the faults when any are set.
std::string Emulator::stateText() const {
  std::string out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, count] : calls_) out += "calls " + name + " " + std::to_string(count) + "\n";
  }
  out += "connections " + std::to_string(handshakes_) + "\n";
  out += "resumed connections " + std::to_string(resumed_) + "\n";
  out += authority_.stateText();
  out += gnre_.stateText();
  std::string faults = faults_.text();
  if (!faults.empty()) out += "faults:\n" + faults;
  return out;
}

// The query string is ignored when picking the route. Every control answer is built with a
// keep-alive header.
std::string Emulator::control(const std::string& method, const std::string& path, const std::string& body) {
  std::string route = path.substr(0, path.find('?'));
  if (route == "/sim/state" && method == "GET") return http(200, kTextType, stateText(), false);
  if (route == "/sim/faults" && method == "GET") return http(200, kTextType, faults_.text(), false);
  if (route == "/sim/faults" && method == "POST") {
    std::string error;
    if (!setFaults(body, error)) return http(400, kTextType, error + "\n", false);
    return http(200, kTextType, "ok\n", false);
  }
  if (route == "/sim/gnre" && method == "GET") return http(200, kTextType, gnre_.settingsText(), false);
  if (route == "/sim/gnre" && method == "POST") {
    std::string error;
    if (!gnre_.configure(body, error)) return http(400, kTextType, error + "\n", false);
    return http(200, kTextType, "ok\n", false);
  }
  if (route == "/sim/reset" && method == "POST") {
    reset();
    return http(200, kTextType, "ok\n", false);
  }
  // Takes signed whole seconds, with an optional '+': "+3600" gives 3600 and "-60" gives -60;
  // anything else is a 400.
  if (route == "/sim/clock" && method == "POST") {
    std::string text = trim(body);
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return http(400, kTextType, "Informe os segundos, por exemplo +3600\n", false);
    shiftClock(seconds);
    return http(200, kTextType, "ok\n", false);
  }
  return http(404, kTextType, "Rota de controle desconhecida\n", false);
}

std::string Emulator::respond(Connection& connection, const std::string& method, const std::string& path,
                              const std::map<std::string, std::string>& headers, const std::string& body,
                              bool& close) {
  if (path.starts_with("/sim/")) {
    // Control routes answer only to loopback peers; anyone else gets 403.
    if (!connection.loopback) return http(403, kTextType, "Somente pela interface local\n", close);
    return control(method, path, body);
  }
  const ServiceInfo* service = serviceByPath(path);
  // GNRE paths are looked up only when no authorizer service matches the path.
  const GnreServiceInfo* gnreService = service ? nullptr : gnreServiceByPath(path);
  if (!service && !gnreService) return http(404, kTextType, "Serviço desconhecido: " + path + "\n", close);
  if (method != "POST") return http(405, kTextType, "Use POST\n", close);
  const std::string serviceName = service ? service->name : gnreService->name;
  {
    std::lock_guard lock(mutex_);
    // Calls are counted before any fault applies, so failed and dropped calls count too.
    ++calls_[serviceName];
  }
  std::optional<FaultRule> rule = faults_.take(serviceName);
  const int delay = rule ? rule->delayMs : 0;
  // A drop-before fault waits its delay, then sends nothing, and `serve` cuts the connection.
  if (rule && rule->drop == FaultRule::Drop::Before) {
    pause(delay);
    return {};
  }
  // A status fault answers with that HTTP status and a SOAP Receiver fault, without reading the
  // message.
  if (rule && rule->httpStatus) {
    pause(delay);
    return http(rule->httpStatus, kSoapType, soapFault("Receiver", "Falha simulada pelo emulador"), close);
  }
  if (gnreService) {
    auto contentType = headers.find("content-type");
    GnreReply reply = gnre_.respond(*gnreService, contentType == headers.end() ? "" : contentType->second, body,
                                    connection.clientCnpj, rule ? rule->status : 0);
    // A malformed fault keeps half of the body, so 800 bytes become 400. Content-Length is
    // computed afterwards, so it matches the cut body.
    if (rule && rule->malformed) reply.body.resize(reply.body.size() / 2);
    std::string answer = http(reply.status, kSoapType, reply.body, close);
    pause(delay);
    if (stopping_ || (rule && rule->drop == FaultRule::Drop::After)) return {};
    return answer;
  }

  std::string answer;
  auto contentType = headers.find("content-type");
  std::string type = contentType == headers.end() ? "" : contentType->second;
  std::string action = actionOf(type);
  std::string expectedAction = wsdlNamespace(*service) + "/" + service->operation;
  std::string message;
  // Anything other than a SOAP 1.2 media type is refused with 415 before the body is read.
  if (lower(type).find("application/soap+xml") == std::string::npos) {
    answer = http(415, kSoapType, soapFault("Sender", "Use SOAP 1.2 (application/soap+xml)"), close);
  } else if (!action.empty() && action != expectedAction) {
    answer = http(500, kSoapType, soapFault("Sender", "Ação SOAP não atendida neste endereço: " + action), close);
  } else {
    // The message is read on its own later: here only the envelope's head counts.
    const EnvelopeHead head = readEnvelopeHead(body);
    if (!head.wellFormed) {
      answer = http(500, kSoapType, soapFault("Sender", "XML mal formado"), close);
    } else if (head.root.name != "Envelope" || head.root.ns != kSoap12Namespace) {
      answer = http(500, kSoapType, soapFault("VersionMismatch", "Envelope SOAP 1.2 esperado"), close);
    } else if (head.data.name != "nfeDadosMsg" || head.data.ns != wsdlNamespace(*service) ||
               !dataMessage(body, message)) {
      answer = http(500, kSoapType,
                    soapFault("Sender", std::string("Mensagem não corresponde ao serviço ") + service->name), close);
    }
  }
  if (answer.empty()) {
    // A fault with a status forces that answer. Otherwise the authority answers normally and is
    // told whether a fault rule applied.
    std::string result = rule && rule->status
                             ? authority_.forcedAnswer(service->id, rule->status, message)
                             : authority_.answer(service->id, message, connection.clientCnpj, rule.has_value());
    std::string envelope = soapAnswer(*service, result);
    if (rule && rule->malformed) envelope.resize(envelope.size() / 2);
    answer = http(200, kSoapType, envelope, close);
  }
  // The delay applies to every answer from here on, error answers included.
  pause(delay);
  // A stopping emulator sends nothing more, as a server going down would.
  if (stopping_ || (rule && rule->drop == FaultRule::Drop::After)) return {};
  return answer;
}

}  // namespace sim::sefaz
