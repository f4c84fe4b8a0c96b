#include "config/http/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/piece_output.h"
#include "base/text.h"
#include "base/url_redaction.h"
#include "config/http/proxy.h"
#include "config/http/redirect.h"

namespace fernhollow::config::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr long kExpectedStatus = 200;
// The longest single wait for the connection before libcurl's own timers and the limit
// without data are looked at again. It limits nothing: the wait simply starts over.
constexpr std::chrono::milliseconds kPollWait(1000);

using base::durationText;

std::string_view trimHeaderValue(std::string_view v) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = v.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(kSpace) - first + 1);
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The error text is redacted too: libcurl's and Boost.URL's may quote a URL, the
// proxy's among them. The URL of an import may be as long as the read: the messages are
// written as they are made, or made in one text of their size.
void writeCannotLoad(base::PieceOutput& out, std::string_view url, std::string_view error) {
  out.append("cannot load config file at [");
  base::writeRedacted(out, url);
  out.append("]: [");
  base::writeRedacted(out, error);
  out.append("]\n");
}

std::string cannotLoadMessage(std::string_view url, std::string_view error) {
  std::string message = "cannot load config file at [";
  message.reserve(message.size() + url.size() + error.size() + 4);
  base::appendRedacted(message, url);
  message.append("]: [");
  base::appendRedacted(message, error);
  return message.append("]\n");
}

void sendCannotLoad(const Report& report, std::string_view url, std::string_view error) {
  send(report, [url, error](base::PieceOutput& out) { writeCannotLoad(out, url, error); });
}

void sendUnexpectedStatus(const Report& report, std::string_view url, long status) {
  send(report, [url, status](base::PieceOutput& out) {
    out.append("unexpected http status code when obtaining config file [");
    base::writeRedacted(out, url);
    out.append("]: " + std::to_string(status) + ". Expected " + std::to_string(kExpectedStatus));
  });
}

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The host that connecting to url starts by looking up, as written in it; url itself
// when it names none that libcurl can find.
std::string hostToLookUp(const std::string& url) {
  const std::unique_ptr<CURLU, UrlHandleDeleter> parsed(curl_url());
  char* host = nullptr;
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return url;
  }
  std::string text(host);
  curl_free(host);
  return text;
}

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct MultiHandleDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

// One GET after the other (the redirects) on one easy handle in a multi handle of its
// own, so that the transfer moves on only while the reader asks for bytes. The write
// callback takes one piece of a 200's body at a time and pauses the transfer while that
// piece is not yet handed out: whatever the body's size, it is held a piece at a time.
// The body of any other answer is dropped as it arrives.
//
// A server that goes quiet is given up on: libcurl limits the connecting, and the waits
// for bytes below limit the time without any. Both are counted only while we wait for the
// server, never while the reader is away from the body (at an import, say). The read's
// deadline ends every wait, whatever the server does.
class HttpBody final : public FetchedBody {
 public:
  HttpBody(std::string url, const FetchLimits& limits, base::Deadline deadline)
      : url_(std::move(url)),
        limits_(limits),
        deadline_(deadline),
        multi_(curl_multi_init()),
        easy_(curl_easy_init()) {
    if (easy_) configure();
  }
  ~HttpBody() override {
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }
  HttpBody(const HttpBody&) = delete;
  HttpBody& operator=(const HttpBody&) = delete;

  bool hasSession() const { return multi_ && easy_; }

  // Follows redirects until a 200's body begins (or has fully arrived); false after
  // writing the message that tells why not.
  bool open(const Report& report);

  long read(char* into, std::size_t size) override;

  std::string failureMessage() const override { return cannotLoadMessage(url_, failure_); }
  bool ranOutOfTime() const override { return outOfTime_; }

 private:
  static std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* userdata);
  static std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* userdata);
  static int socketMade(void* userdata, curl_socket_t, curlsocktype);
  static int connected(void* userdata, char*, char*, int, int);
  void configure();
  void start(const std::string& target, const std::string& proxy);
  template <typename Ready>
  void driveUntil(const Ready& ready);
  void finish(CURLcode code);
  void fail(std::string text);
  std::string lookedUp() const;
  void stopAtDeadline();

  const std::string url_;  // as asked for: messages name it, not a redirect's target
  const FetchLimits limits_;
  const base::Deadline deadline_;
  MultiHandle multi_;
  EasyHandle easy_;
  bool attached_ = false;  // easy_ is in multi_
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // The GET under way.
  std::string location_;  // of the last response headers seen; empty when there was none
  bool bodyBegun_ = false;
  long bodyStatus_ = 0;  // of the answer whose body is arriving
  std::string piece_;    // of a 200's body, not yet all handed out
  std::size_t pieceAt_ = 0;
  bool paused_ = false;  // the write callback refused a piece, which libcurl keeps
  bool done_ = false;
  std::string failure_;     // once done_: empty when the GET succeeded
  bool outOfTime_ = false;  // once done_: the deadline stopped it
  std::string redirected_;  // the target of the last redirect followed
  // What connecting looks up, the host of the target (url_ or redirected_) or of the
  // proxy: found only for a message, so that a long URL is not held once more.
  const std::string* target_ = nullptr;
  std::string proxy_;
  bool addressKnown_ = false;  // the look-up is over: a socket was made, or one reused
  bool connected_ = false;     // the request is on its way: the limit without data applies
  Clock::time_point heardAt_;  // the last byte from the server, or the start of the wait
};

std::size_t HttpBody::receiveBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* self = static_cast<HttpBody*>(userdata);
  const std::size_t n = size * count;
  self->heardAt_ = Clock::now();
  if (!self->bodyBegun_) {
    // The body comes after the last header block, so the status now is the answer's own,
    // not that of a proxy's CONNECT or of an interim 1xx.
    self->bodyBegun_ = true;
    curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &self->bodyStatus_);
  }
  if (self->bodyStatus_ != kExpectedStatus) return n;
  if (self->pieceAt_ < self->piece_.size()) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self->piece_.assign(data, n);
  self->pieceAt_ = 0;
  return n;
}

// libcurl hands over every header block it reads: a proxy's answer to CONNECT and
// interim 1xx answers come before the real one, so each status line starts afresh.
std::size_t HttpBody::receiveHeader(char* data, std::size_t size, std::size_t count,
                                    void* userdata) {
  auto* self = static_cast<HttpBody*>(userdata);
  const std::string_view line(data, size * count);
  self->heardAt_ = Clock::now();
  if (base::startsWithIgnoringAsciiCase(line, "http/")) {
    self->location_.clear();
  } else if (base::startsWithIgnoringAsciiCase(line, "location:") && self->location_.empty()) {
    self->location_ = trimHeaderValue(line.substr(9));
  }
  return size * count;
}

// libcurl makes a socket for an address it has looked up: the name lookup is over.
int HttpBody::socketMade(void* userdata, curl_socket_t, curlsocktype) {
  static_cast<HttpBody*>(userdata)->addressKnown_ = true;
  return CURL_SOCKOPT_OK;
}

// libcurl calls this once the connection stands (TLS and a proxy's tunnel included),
// just before the request goes out: from here on the server owes us bytes.
int HttpBody::connected(void* userdata, char*, char*, int, int) {
  auto* self = static_cast<HttpBody*>(userdata);
  self->addressKnown_ = true;  // a reused connection made no socket
  self->connected_ = true;
  self->heardAt_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Settings for every hop. Redirects are ours to follow, so that each hop resolves its
// Location like any other reference, gets its own proxy decision, and never leaves https
// for plain http.
void HttpBody::configure() {
  CURL* handle = easy_.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  // The limit includes the name lookup, which runs in a thread of libcurl's. Without
  // this, giving up on a lookup (at the limit, or at the deadline when the handle goes)
  // would wait for it to end: as long as the system's resolver tries, minutes with a name
  // server that never answers. With it, libcurl leaves the thread to end on its own.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, socketMade);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, connected);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Fernhollow");
  // A body is paused while it is not being read. Over HTTP/1.1 that is plain TCP
  // back-pressure; HTTP/2 would do it with per-stream windows on a shared connection,
  // a path that nothing here exercises, so the version stays the one that is tested.
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  // The proxy was decided by us; an empty list keeps libcurl from adding exceptions of
  // its own from the environment.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}

void HttpBody::start(const std::string& target, const std::string& proxy) {
  if (attached_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
  errorBuffer_[0] = '\0';
  location_.clear();
  bodyBegun_ = false;
  bodyStatus_ = 0;
  piece_.clear();
  pieceAt_ = 0;
  paused_ = false;
  done_ = false;
  failure_.clear();
  target_ = &target;
  proxy_ = proxy;
  addressKnown_ = false;
  connected_ = false;
  curl_easy_setopt(easy_.get(), CURLOPT_URL, target.c_str());
  // "" means no proxy at all; left unset, libcurl would read the environment itself,
  // ALL_PROXY included.
  curl_easy_setopt(easy_.get(), CURLOPT_PROXY, proxy_.c_str());
  const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get());
  if (added != CURLM_OK) {
    fail(curl_multi_strerror(added));
    return;
  }
  attached_ = true;
}

void HttpBody::finish(CURLcode code) {
  if (code == CURLE_OK) {
    done_ = true;
    return;
  }
  // Without a time limit on the whole transfer, libcurl times out only in connecting,
  // the name lookup included.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    fail(addressKnown_
             ? "no connection within " + durationText(limits_.connect)
             : "could not resolve " + lookedUp() + " within " + durationText(limits_.connect));
    return;
  }
  std::string_view text(errorBuffer_);
  while (text.ends_with('\n')) text.remove_suffix(1);
  fail(text.empty() ? curl_easy_strerror(code) : std::string(text));
}

// "host NAME" or "proxy NAME".
std::string HttpBody::lookedUp() const {
  return proxy_.empty() ? "host " + hostToLookUp(*target_) : "proxy " + hostToLookUp(proxy_);
}

void HttpBody::fail(std::string text) {
  done_ = true;
  failure_ = text.empty() ? "transfer failed" : std::move(text);
}

// The transfer stays as it is until the body goes, and with it the handle: with the
// lookup left to its thread, that does not wait either.
void HttpBody::stopAtDeadline() {
  fail("the read's time ran out");
  outOfTime_ = true;
}

// Runs the transfer until ready() holds or it has ended.
template <typename Ready>
void HttpBody::driveUntil(const Ready& ready) {
  // The server is not to blame for the time since the reader last asked.
  heardAt_ = Clock::now();
  while (!done_ && !ready()) {
    if (deadline_.passed()) {
      stopAtDeadline();
      return;
    }
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_.get(), &running);
    if (performed != CURLM_OK) {
      fail(curl_multi_strerror(performed));
      return;
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->data.result);
    }
    if (done_ || ready()) return;
    std::chrono::milliseconds wait = std::min(kPollWait, deadline_.left());
    if (connected_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(heardAt_ + limits_.noData - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        fail("no data received for " + durationText(limits_.noData));
        return;
      }
      wait = std::min(wait, left);
    }
    const CURLMcode polled =
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (polled != CURLM_OK) {
      fail(curl_multi_strerror(polled));
      return;
    }
  }
}

bool HttpBody::open(const Report& report) {
  const ProxyVariables proxyVariables = proxyVariablesFromEnvironment();
  for (int redirects = 0;; ++redirects) {
    // The first hop's is url_ itself: a long one is not copied.
    const std::string& current = redirects == 0 ? url_ : redirected_;
    start(current, proxyForUrl(current, proxyVariables));
    driveUntil([this] { return bodyBegun_ && bodyStatus_ == kExpectedStatus; });
    // Out of time: the reader says so, as it would in the body.
    if (!done_ || outOfTime_) return true;
    if (!failure_.empty()) {
      sendCannotLoad(report, url_, failure_);
      return false;
    }
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == kExpectedStatus) return true;
    if (!isRedirect(status) || location_.empty()) {
      sendUnexpectedStatus(report, url_, status);
      return false;
    }
    if (redirects == kMaxRedirects) {
      sendCannotLoad(report, url_, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
      return false;
    }
    RedirectTarget next = redirectTarget(current, location_);
    if (!next.url) {
      sendCannotLoad(report, url_, next.error);
      return false;
    }
    redirected_ = std::move(*next.url);
  }
}

long HttpBody::read(char* into, std::size_t size) {
  while (pieceAt_ == piece_.size()) {
    piece_.clear();
    pieceAt_ = 0;
    if (paused_) {
      paused_ = false;
      // libcurl hands over the piece it kept, often from inside this very call.
      const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      if (resumed != CURLE_OK) finish(resumed);
      continue;
    }
    if (done_) return failure_.empty() ? 0 : -1;
    driveUntil([this] { return pieceAt_ < piece_.size(); });
  }
  const std::size_t n = std::min(size, piece_.size() - pieceAt_);
  std::memcpy(into, piece_.data() + pieceAt_, n);
  pieceAt_ += n;
  return static_cast<long>(n);
}

}  // namespace

void initializeHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<FetchedBody> fetchUrl(const std::string& url, const Report& report,
                                      const FetchLimits& limits, base::Deadline deadline) {
  auto body = std::make_unique<HttpBody>(url, limits, deadline);
  if (!body->hasSession()) {
    sendCannotLoad(report, url, "cannot create an HTTP session");
    return nullptr;
  }
  if (!body->open(report)) return nullptr;
  return body;
}

}  // namespace fernhollow::config::http
