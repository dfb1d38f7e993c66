#include "platform/win32/http.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/gzip.h"
#include "core/httpbody.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/win32/http_proxy.h"
#include "platform/win32/sys.h"
#include "platform/win32/winhttp_api.h"

namespace zelq::http {
namespace {

// Time limits. Name resolution and the TCP connect get 30 s each. WinHTTP
// has no separate TLS handshake limit: the handshake's writes fall under the
// send limit (10 s, which also covers sending our small request), its reads
// under the receive limits, which start at 10 s and become the stall limit
// once the request is about to be sent (the handshake is over by then): from
// there on only a server that sends nothing for that long is given up on.
constexpr int connectLimitMs = 30'000;
constexpr int handshakeLimitMs = 10'000;

// A receive that ran into its limit: WinHTTP's own code, or the socket's.
constexpr DWORD socketTimedOut = 10060;  // WSAETIMEDOUT
bool timedOut(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == socketTimedOut; }

DWORD limitMs(std::chrono::milliseconds limit) {
    // 0 would mean "no limit" to WinHTTP; INFINITE is the same.
    auto ms = limit.count();
    return ms < 1 ? 1 : ms >= 0x7fffffff ? 0x7fffffff : DWORD(ms);
}

using Clock = std::chrono::steady_clock;

// A wait of `ms` cut to the time left before the deadline (at least 1 ms).
DWORD within(DWORD ms, Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return ms;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : left < ms ? DWORD(left) : ms;
}

bool passed(Clock::time_point deadline) { return Clock::now() >= deadline; }

// A wait that timed out this close to the deadline was the one cut short by
// it: system timers may fire a little early.
bool endedByDeadline(DWORD code, Clock::time_point deadline) {
    return passed(deadline) ||
           (timedOut(code) && deadline != Clock::time_point::max() && Clock::now() + std::chrono::seconds(1) >= deadline);
}

// Carries ERROR_TIMEOUT, which WinHTTP itself never reports, so that the
// error can be told from the stall limit's after any wrapping.
Error deadlineError() { return Error::withCode(std::string(deadlinePassed), ERROR_TIMEOUT); }

std::string describe(DWORD ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

constexpr int maxRequests = 10;

std::string base64(std::string_view in) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> header(HINTERNET request, DWORD info) {
    DWORD size = 0;
    api().queryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                       WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!api().queryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                            WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return sys::narrow(value);
}

// From here on the wait for the answer and each body read may last up to
// the stall limit, or the time left before the deadline when that is shorter.
void stallReceive(HINTERNET request, DWORD stallMs, Clock::time_point deadline) {
    DWORD ms = within(stallMs, deadline);
    api().setTimeouts(request, int(within(connectLimitMs, deadline)), int(within(connectLimitMs, deadline)),
                      int(within(handshakeLimitMs, deadline)), int(ms));
    api().setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

// What the status callback saw of one request.
struct Watch {
    DWORD stallMs = 0;
    Clock::time_point deadline = Clock::time_point::max();
    DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a rejected certificate
};

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
    auto* watch = reinterpret_cast<Watch*>(context);
    if (!watch) return;
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && infoLength >= sizeof(DWORD)) {
        watch->secureFailure = *static_cast<DWORD*>(info);
    } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        // Connected, and the TLS handshake is over.
        stallReceive(handle, watch->stallMs, watch->deadline);
    }
}

// The callback watches the request while it is sent and its answer awaited;
// its context is a Watch on the sender's stack, so it is taken off on every
// way out.
class Watching {
public:
    Watching(HINTERNET request, Watch& watch) : request_(request) {
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&watch);
        api().setOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        api().setStatusCallback(request, onStatus,
                                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }
    ~Watching() {
        api().setStatusCallback(request_, nullptr, 0, 0);
        DWORD_PTR none = 0;
        api().setOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    HINTERNET request_;
};

Error tlsFailure(DWORD code, DWORD flags, const std::string& host) {
    std::string reason;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        reason = "certificate signed by unknown authority";
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        reason = "certificate is not valid for " + host;
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        reason = "certificate has expired or is not yet valid";
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
        reason = "certificate has been revoked";
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
        reason = "certificate revocation could not be checked";
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)
        reason = "certificate is not valid for server authentication";
    else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT)
        reason = "certificate is invalid";
    if (reason.empty()) return sys::systemError("tls", code);
    return Error::withCode("tls: failed to verify certificate: x509: " + reason, code);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct Stream {
    Handle connection;
    Handle request;
    BodyFraming framing;             // the announced length of the (encoded) body, gzip or not
    uint64_t received = 0;           // encoded bytes read so far
    bool ended = false;              // the connection has no more body bytes
    DWORD stallMs = 0;
    Clock::time_point deadline = Clock::time_point::max();
    std::optional<Error> failed;     // the read error, once met
    std::unique_ptr<GzipDecoder> gzip;  // set when the body is gzip-encoded

    ~Stream() { request.reset(); }  // before its connection
};

void Close::operator()(Stream* s) const { delete s; }

namespace {

struct Hop {
    int status = 0;
    std::optional<std::string> location;
    Body body;
};

// Request options: a GET for url on the route's session that leaves
// redirects and cookies to us, offers HTTP/2 for https and starts with the
// connect and handshake limits (cut to the time left).
Result<void> openRequest(Stream& body, const Route& route, const Url& url, INTERNET_PORT port) {
    const WinHttp& a = api();
    bool https = url.scheme == "https";
    body.connection.reset(a.connect(route.session, sys::widen(url.host).c_str(), port, 0));
    if (!body.connection) return fail(sys::lastError());
    std::wstring target = sys::widen(requestTarget(url));
    body.request.reset(a.openRequest(body.connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET req = body.request.get();
    if (!req) return fail(sys::lastError());

    // Redirects are ours to follow: WinHTTP's own policy does not follow 308
    // on every Windows version, and it hides the hops.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!a.setOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        if (!a.setOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off)) return fail(sys::lastError());
    }
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    a.setOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    if (https) {
        // HTTP/2 where the system offers it; a refusal leaves HTTP/1.1.
        DWORD h2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
        a.setOption(req, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &h2, sizeof h2);
    }
    DWORD connectMs = within(connectLimitMs, body.deadline), handshakeMs = within(handshakeLimitMs, body.deadline);
    if (!a.setTimeouts(req, int(connectMs), int(connectMs), int(handshakeMs), int(handshakeMs)))
        return fail(sys::lastError());
    DWORD headersLimit = handshakeMs;
    a.setOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLimit, sizeof headersLimit);
    return {};
}

// The headers we add. We ask for gzip ourselves and decode it while reading:
// WinHTTP decompresses only from Windows 8.1 on. Proxy credentials go out at
// once on plain requests; a tunnel (https) gets them from WinHTTP instead.
std::string requestHeaders(const Url& url, const std::optional<std::string>& referer, const Route& route) {
    std::string headers = "Accept-Encoding: gzip\r\n";
    if (url.user) headers += "Authorization: Basic " + base64(*url.user + ":" + url.password.value_or("")) + "\r\n";
    if (referer) headers += "Referer: " + *referer + "\r\n";
    if (route.proxy && route.proxy->user && url.scheme != "https")
        headers += "Proxy-Authorization: Basic " +
                   base64(*route.proxy->user + ":" + route.proxy->password.value_or("")) + "\r\n";
    return headers;
}

// Sends the request and waits for the answer's headers; the status code.
// A tunnel through a proxy that wants credentials is sent once more with
// them after its 407, where WinHTTP held them back.
Result<DWORD> exchange(HINTERNET req, const std::string& headers, const Url& url, const Route& route,
                       DWORD stallMs, Clock::time_point deadline) {
    const WinHttp& a = api();
    bool https = url.scheme == "https";
    Watch watch;
    watch.stallMs = stallMs;
    watch.deadline = deadline;
    Watching watching(req, watch);

    const Url* proxy = route.proxy;
    auto setProxyCredentials = [&] {
        std::wstring user = sys::widen(*proxy->user), pass = sys::widen(proxy->password.value_or(""));
        return a.setCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                pass.c_str(), nullptr);
    };
    if (proxy && proxy->user && https) (void)setProxyCredentials();

    std::wstring wheaders = sys::widen(headers);
    auto requestFailure = [&](DWORD code) {
        if (endedByDeadline(code, deadline)) return deadlineError();
        if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
            return tlsFailure(code, watch.secureFailure, url.host);
        return sys::systemError(code);
    };
    DWORD status = 0;
    for (bool retried = false;; retried = true) {
        if (!a.sendRequest(req, wheaders.c_str(), DWORD(wheaders.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
            return fail(requestFailure(GetLastError()));
        if (!a.receiveResponse(req, nullptr)) {
            DWORD code = GetLastError();
            if (endedByDeadline(code, deadline)) return fail(deadlineError());
            if (timedOut(code))
                return fail(Error::withCode("timeout awaiting response headers: no data for " + describe(stallMs), code));
            return fail(requestFailure(code));
        }
        DWORD size = sizeof status;
        if (!a.queryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(sys::lastError());
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !https || !proxy || !proxy->user || retried) break;
        if (!setProxyCredentials()) break;
    }
    // In case the callback could not set them, the body reads at least get
    // the stall limit.
    stallReceive(req, stallMs, deadline);
    return status;
}

// Header reading: where a redirect points, and how the body is framed.
Result<Hop> readHeaders(Body body, DWORD status) {
    HINTERNET req = body->request.get();
    Hop hop;
    hop.status = int(status);
    hop.location = header(req, WINHTTP_QUERY_LOCATION);

    BodyFraming framing = bodyFraming(int(status), header(req, WINHTTP_QUERY_CONTENT_LENGTH),
                                      header(req, WINHTTP_QUERY_TRANSFER_ENCODING),
                                      header(req, WINHTTP_QUERY_CONTENT_ENCODING));
    if (framing.gzip) body->gzip = ZELQ_TRY(GzipDecoder::start());
    body->framing = framing;
    hop.body = std::move(body);
    return hop;
}

// One request for url; errors are the cause only (the caller names the address).
Result<Hop> send(const Url& url, const std::optional<std::string>& referer, DWORD stallMs,
                 Clock::time_point deadline) {
    if (url.scheme != "https" && url.scheme != "http")
        return fail("unsupported protocol scheme " + quotedForMessage(url.scheme));
    if (url.host.empty()) return fail("http: no Host in request URL");
    std::optional<uint16_t> port = tcpPort(url);
    if (!port) return fail("invalid port " + quotedForMessage(":" + url.port));

    const LoadedWinHttp& l = loadedWinHttp();
    if (l.error) return fail(*l.error);
    Route route = ZELQ_TRY(chooseRoute(url));

    if (passed(deadline)) return fail(deadlineError());
    Body body(new Stream);
    body->stallMs = stallMs;
    body->deadline = deadline;
    ZELQ_TRY(openRequest(*body, route, url, INTERNET_PORT(*port)));
    DWORD status =
        ZELQ_TRY(exchange(body->request.get(), requestHeaders(url, referer, route), url, route, stallMs, deadline));
    return readHeaders(std::move(body), status);
}

// The previous address as a Referer: without credentials or fragment.
std::string refererFor(Url url) {
    url.user.reset();
    url.password.reset();
    url.fragment.reset();
    return toString(url);
}

// Encoded body bytes as they arrive; 0 at the end.
Result<size_t> readRaw(Stream& s, std::span<char> buf) {
    if (s.ended) return 0;
    const WinHttp& a = api();
    DWORD available = 0;
    if (s.deadline != Clock::time_point::max()) {
        if (passed(s.deadline)) return fail(deadlineError());
        DWORD ms = within(s.stallMs, s.deadline);
        a.setOption(s.request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    }
    auto readFailure = [&](DWORD code) {
        if (endedByDeadline(code, s.deadline)) return deadlineError();
        if (timedOut(code))
            return Error::withCode("body read timed out: no data for " + describe(s.stallMs), code);
        return sys::systemError(code);
    };
    if (!a.queryDataAvailable(s.request.get(), &available)) return fail(readFailure(GetLastError()));
    DWORD got = 0;
    if (available > 0) {
        // Only what has arrived: a read of more would wait for it, and the
        // bytes of a read that then fails are lost.
        DWORD want = DWORD(std::min<size_t>(available, buf.size()));
        if (!a.readData(s.request.get(), buf.data(), want, &got)) return fail(readFailure(GetLastError()));
    }
    if (got == 0) {
        s.ended = true;
        // WinHTTP reports a connection closed early as a normal end.
        ZELQ_TRY(bodyEnded(s.framing, s.received));
        return 0;
    }
    s.received += got;
    return size_t(got);
}

}  // namespace

Result<Response> get(std::string_view address, const Options& options) {
    DWORD stallMs = limitMs(options.stallLimit);
    auto parsed = parseUrl(address);
    if (!parsed) return fail(wrap(parsed.error(), "parse " + quotedForMessage(redactedText(address))));
    Url current = std::move(*parsed);
    std::optional<std::string> referer;
    for (int requests = 1;; ++requests) {
        auto hop = send(current, referer, stallMs, options.deadline);
        if (!hop) return fail(wrap(hop.error(), "Get " + quotedForMessage(redacted(current))));
        if (!isRedirect(hop->status) || !hop->location || trimHeaderSpace(*hop->location).empty())
            return Response{hop->status, std::move(hop->body)};
        std::string_view location = trimHeaderSpace(*hop->location);
        auto next = resolveReference(current, location);
        if (!next)
            return fail(wrap(Error("failed to parse Location header " + quotedForMessage(redactedText(location)) +
                                   ": " + next.error().message()),
                             "Get " + quotedForMessage(redacted(current))));
        if (requests >= maxRequests)
            return fail(wrap(Error("stopped after 10 redirects"), "Get " + quotedForMessage(redactedText(location))));
        // No Referer from a secure page to a plain one.
        if (current.scheme == "https" && next->scheme == "http")
            referer.reset();
        else
            referer = refererFor(current);
        current = std::move(*next);
    }
}

bool pastDeadline(const Error& error) { return error.code() == ERROR_TIMEOUT; }

Result<size_t> read(Response& response, std::span<char> buf) {
    if (!response.body || buf.empty()) return 0;
    Stream& s = *response.body;
    if (s.failed) return fail(*s.failed);
    auto raw = [&s](std::span<char> into) { return readRaw(s, into); };
    // WinHTTP hands out a few KiB at a time; callers get whole buffers, so a
    // file is written in the caller's chunks rather than in WinHTTP's.
    size_t filled = 0;
    while (filled < buf.size()) {
        auto n = s.gzip ? s.gzip->read(buf.subspan(filled), raw) : readRaw(s, buf.subspan(filled));
        if (!n) {
            s.failed = std::move(n).error();
            // The bytes that came before the failure are the caller's first.
            if (filled == 0) return fail(*s.failed);
            break;
        }
        if (*n == 0) break;
        filled += *n;
    }
    return filled;
}

}  // namespace zelq::http
