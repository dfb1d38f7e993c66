#include "platform/win32/http.h"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/url.h"
#include "platform/win32/dll.h"
#include "platform/win32/sys.h"
#include "zelq/build_settings.h"

namespace zelq::http {
namespace {

// The program runs elevated, so a DLL that Windows does not always map from
// its own folder must not be found through the application folder or PATH:
// winhttp.dll is loaded from the system folder when first needed.
struct WinHttp {
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&::WinHttpSetCredentials) setCredentials = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

struct Loaded {
    WinHttp api;
    DWORD error = 0;  // why it could not be loaded
};

const Loaded& loaded() {
    static const Loaded l = [] {
        Loaded r;
        auto dll = sys::Dll::system(L"winhttp.dll");
        if (!dll) {
            r.error = dll.error().code();
            return r;
        }
        WinHttp& a = r.api;
        bool ok = dll->bind(a.open, "WinHttpOpen") && dll->bind(a.connect, "WinHttpConnect") &&
                  dll->bind(a.openRequest, "WinHttpOpenRequest") && dll->bind(a.setOption, "WinHttpSetOption") &&
                  dll->bind(a.setTimeouts, "WinHttpSetTimeouts") &&
                  dll->bind(a.setStatusCallback, "WinHttpSetStatusCallback") &&
                  dll->bind(a.setCredentials, "WinHttpSetCredentials") &&
                  dll->bind(a.sendRequest, "WinHttpSendRequest") &&
                  dll->bind(a.receiveResponse, "WinHttpReceiveResponse") &&
                  dll->bind(a.queryHeaders, "WinHttpQueryHeaders") &&
                  dll->bind(a.queryDataAvailable, "WinHttpQueryDataAvailable") &&
                  dll->bind(a.readData, "WinHttpReadData") && dll->bind(a.closeHandle, "WinHttpCloseHandle");
        if (!ok) r.error = GetLastError();
        // Kept for the life of the process: its message table describes its
        // error codes, and requests may still be closing as the process ends.
        dll->keep();
        return r;
    }();
    return l;
}

const WinHttp& api() { return loaded().api; }

struct HandleCloser {
    void operator()(void* h) const {
        if (h) api().closeHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's message alone: the request's own context ("Get \"ADDR\"") is
// wrapped around it further up.
Error failure(DWORD code) { return Error::withCode(sys::systemMessage(code), code); }

// Time limits. Name resolution and the TCP connect get 30 s each. WinHTTP
// has no separate TLS handshake limit: the handshake's writes fall under the
// send limit (10 s, which also covers sending our small request), its reads
// under the receive limits, which start at 10 s and become the stall limit
// once the request is about to be sent (the handshake is over by then): from
// there on only a server that sends nothing for that long is given up on.
constexpr int connectLimitMs = 30'000;
constexpr int handshakeLimitMs = 10'000;

// TCP keep-alive probes after 30 s idle and every 30 s, so a peer that
// vanished is noticed. WinHTTP takes them from Windows 10 2004 on (option
// 152, missing from older headers); older systems refuse the option and
// rely on the stall limit alone.
constexpr DWORD optionTcpKeepAlive = 152;
constexpr ULONG keepAliveIdleMs = 30'000;
constexpr ULONG keepAliveIntervalMs = 30'000;

// A receive that ran into its limit: WinHTTP's own code, or the socket's.
constexpr DWORD socketTimedOut = 10060;  // WSAETIMEDOUT
bool timedOut(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == socketTimedOut; }

DWORD limitMs(std::chrono::milliseconds limit) {
    // 0 would mean "no limit" to WinHTTP; INFINITE is the same.
    auto ms = limit.count();
    return ms < 1 ? 1 : ms >= 0x7fffffff ? 0x7fffffff : DWORD(ms);
}

std::string describe(DWORD ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

constexpr int maxRequests = 10;

// The proxy settings of the environment, read once per process.
struct ProxyEnv {
    std::optional<Url> http, https;
    std::string noProxy;
};

std::string firstSet(std::string_view upper, std::string_view lower) {
    auto v = sys::getEnv(upper);
    if (!v || v->empty()) v = sys::getEnv(lower);
    return v.value_or("");
}

const ProxyEnv& proxyEnv() {
    static const ProxyEnv env = [] {
        ProxyEnv e;
        e.http = parseProxy(firstSet("HTTP_PROXY", "http_proxy"));
        e.https = parseProxy(firstSet("HTTPS_PROXY", "https_proxy"));
        e.noProxy = firstSet("NO_PROXY", "no_proxy");
        return e;
    }();
    return env;
}

// Sessions for the process, one per way out (direct, or through the http or
// the https proxy of the environment), so connections are reused between
// requests. The proxy is a session setting: per-request proxy options are
// not honoured everywhere. The system's proxy settings are never used.
struct Session {
    Handle handle;
    DWORD error = 0;
};

Session openSession(const std::optional<Url>& proxy) {
    Session r;
    const WinHttp& a = api();
    std::wstring agent = sys::widen("zelq/" + std::string(appVersion));
    if (proxy) {
        std::string host = proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host;
        std::wstring name = sys::widen(host + ":" + (proxy->port.empty() ? "80" : proxy->port));
        r.handle.reset(a.open(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        r.handle.reset(a.open(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!r.handle) {
        r.error = GetLastError();
        return r;
    }
    tcp_keepalive keepAlive{1, keepAliveIdleMs, keepAliveIntervalMs};
    a.setOption(r.handle.get(), optionTcpKeepAlive, &keepAlive, sizeof keepAlive);
    // TLS 1.3 is refused by systems that lack it; 1.2 alone then.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!a.setOption(r.handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        a.setOption(r.handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    return r;
}

const Session& directSession() {
    static const Session s = openSession(std::nullopt);
    return s;
}
const Session& httpProxySession() {
    static const Session s = openSession(proxyEnv().http);
    return s;
}
const Session& httpsProxySession() {
    static const Session s = openSession(proxyEnv().https);
    return s;
}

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

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalFold(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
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
// the stall limit.
void stallReceive(HINTERNET request, DWORD stallMs) {
    api().setTimeouts(request, connectLimitMs, connectLimitMs, handshakeLimitMs, int(stallMs));
    api().setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stallMs, sizeof stallMs);
}

// What the status callback saw of one request.
struct Watch {
    DWORD stallMs = 0;
    DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a rejected certificate
};

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
    auto* watch = reinterpret_cast<Watch*>(context);
    if (!watch) return;
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && infoLength >= sizeof(DWORD)) {
        watch->secureFailure = *static_cast<DWORD*>(info);
    } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        // Connected, and the TLS handshake is over.
        stallReceive(handle, watch->stallMs);
    }
}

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
    std::optional<uint64_t> length;  // announced length of the (encoded) body
    uint64_t received = 0;           // encoded bytes read so far
    bool ended = false;              // the connection has no more body bytes
    DWORD stallMs = 0;
    std::optional<Error> failed;     // the read error, once met

    bool gzip = false;
    z_stream zs{};
    bool inflating = false;     // zs initialised
    bool memberStarted = false; // bytes of the current gzip member were fed
    bool memberDone = false;    // the current gzip member ended
    std::vector<unsigned char> raw;

    ~Stream() {
        if (inflating) inflateEnd(&zs);
        request.reset();  // before its connection
    }
};

void StreamCloser::operator()(Stream* s) const { delete s; }

namespace {

struct Hop {
    int status = 0;
    std::optional<std::string> location;
    std::unique_ptr<Stream, StreamCloser> body;
};

// One request for url; errors are the cause only (the caller names the address).
Result<Hop> send(const Url& url, const std::optional<std::string>& referer, DWORD stallMs) {
    bool https = url.scheme == "https";
    if (!https && url.scheme != "http") return fail("unsupported protocol scheme " + quoted(url.scheme));
    if (url.host.empty()) return fail("http: no Host in request URL");
    unsigned port = https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (!url.port.empty()) {
        std::string_view p = url.port;
        while (p.size() > 1 && p[0] == '0') p.remove_prefix(1);
        if (p.size() > 5 || std::stoul(std::string(p)) > 65535 || p == "0")
            return fail("invalid port " + quoted(":" + url.port));
        port = unsigned(std::stoul(std::string(p)));
    }

    const Loaded& l = loaded();
    if (l.error) return fail(wrap(failure(l.error), "load winhttp.dll"));
    const WinHttp& a = l.api;
    const ProxyEnv& env = proxyEnv();
    const std::optional<Url>& proxy = https ? env.https : env.http;
    bool proxied = proxy && !bypassProxy(url, env.noProxy);
    if (proxied && proxy->scheme != "http") return fail("unsupported proxy scheme " + quoted(proxy->scheme));
    const Session& s = !proxied ? directSession() : https ? httpsProxySession() : httpProxySession();
    if (s.error) return fail(failure(s.error));

    auto body = std::unique_ptr<Stream, StreamCloser>(new Stream);
    body->stallMs = stallMs;
    body->connection.reset(a.connect(s.handle.get(), sys::widen(url.host).c_str(), INTERNET_PORT(port), 0));
    if (!body->connection) return fail(failure(GetLastError()));
    std::wstring target = sys::widen(requestTarget(url));
    body->request.reset(a.openRequest(body->connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET req = body->request.get();
    if (!req) return fail(failure(GetLastError()));

    // Redirects are ours to follow (WinHTTP would skip 308 on some systems
    // and hide the hops).
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!a.setOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        if (!a.setOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off)) return fail(failure(GetLastError()));
    }
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    a.setOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    if (https) {
        // HTTP/2 where the system offers it; a refusal leaves HTTP/1.1.
        DWORD h2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
        a.setOption(req, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &h2, sizeof h2);
    }
    if (!a.setTimeouts(req, connectLimitMs, connectLimitMs, handshakeLimitMs, handshakeLimitMs))
        return fail(failure(GetLastError()));
    DWORD headersLimit = handshakeLimitMs;
    a.setOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLimit, sizeof headersLimit);

    Watch watch;
    watch.stallMs = stallMs;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&watch);
    a.setOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    a.setStatusCallback(req, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);

    // Proxy credentials: announced at once for plain requests; a tunnel
    // (https) gets them from WinHTTP, again after a 407 where it held back.
    std::string proxyAuth;
    auto setProxyCredentials = [&] {
        std::wstring user = sys::widen(*proxy->user), pass = sys::widen(proxy->password.value_or(""));
        return a.setCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                pass.c_str(), nullptr);
    };
    if (proxied && proxy->user) {
        if (https)
            setProxyCredentials();
        else
            proxyAuth = "Proxy-Authorization: Basic " + base64(*proxy->user + ":" + proxy->password.value_or("")) +
                        "\r\n";
    }

    // We ask for gzip ourselves and decode it while reading: WinHTTP's own
    // decompression is missing on older systems.
    std::string headers = "Accept-Encoding: gzip\r\n";
    if (url.user) headers += "Authorization: Basic " + base64(*url.user + ":" + url.password.value_or("")) + "\r\n";
    if (referer) headers += "Referer: " + *referer + "\r\n";
    headers += proxyAuth;
    std::wstring wheaders = sys::widen(headers);

    auto requestFailure = [&](DWORD code) {
        if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
            return tlsFailure(code, watch.secureFailure, url.host);
        return failure(code);
    };
    DWORD status = 0;
    for (bool retried = false;; retried = true) {
        if (!a.sendRequest(req, wheaders.c_str(), DWORD(wheaders.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
            return fail(requestFailure(GetLastError()));
        if (!a.receiveResponse(req, nullptr)) {
            DWORD code = GetLastError();
            if (timedOut(code))
                return fail(Error::withCode("timeout awaiting response headers: no data for " + describe(stallMs), code));
            return fail(requestFailure(code));
        }
        DWORD size = sizeof status;
        if (!a.queryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(failure(GetLastError()));
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !https || !proxied || !proxy->user || retried) break;
        if (!setProxyCredentials()) break;
    }
    // In case the callback could not set them, the body reads at least get
    // the stall limit.
    stallReceive(req, stallMs);
    // The callback's context lives on this stack frame only.
    a.setStatusCallback(req, nullptr, 0, 0);
    DWORD_PTR none = 0;
    a.setOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);

    Hop hop;
    hop.status = int(status);
    hop.location = header(req, WINHTTP_QUERY_LOCATION);

    // The announced length counts the bytes on the wire (encoded), and only
    // when the body is not chunked and the status has a body at all.
    bool hasBody = !(status / 100 == 1 || status == 204 || status == 304);
    if (hasBody && !header(req, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        if (auto len = header(req, WINHTTP_QUERY_CONTENT_LENGTH)) {
            std::string_view v = trim(*len);
            if (!v.empty() && v.size() < 20 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
                body->length = std::stoull(std::string(v));
        }
    }
    if (auto enc = header(req, WINHTTP_QUERY_CONTENT_ENCODING); enc && equalFold(trim(*enc), "gzip")) {
        body->gzip = true;
        body->raw.resize(64 * 1024);
        // 16 + window bits: gzip framing only.
        if (inflateInit2(&body->zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start decoder");
        body->inflating = true;
    }
    hop.body = std::move(body);
    return hop;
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
    auto readFailure = [&](DWORD code) {
        if (timedOut(code))
            return Error::withCode("body read timed out: no data for " + describe(s.stallMs), code);
        return failure(code);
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
        if (s.length && s.received < *s.length) return fail("unexpected EOF");
        return 0;
    }
    s.received += got;
    return size_t(got);
}

Result<size_t> readGzip(Stream& s, std::span<char> buf) {
    for (;;) {
        if (s.zs.avail_in == 0) {
            size_t n = ZELQ_TRY(readRaw(s, std::span<char>(reinterpret_cast<char*>(s.raw.data()), s.raw.size())));
            if (n == 0) {
                // An empty body, or one that ends with a whole member, is complete.
                if (s.memberStarted && !s.memberDone) return fail("unexpected EOF");
                return 0;
            }
            s.zs.next_in = s.raw.data();
            s.zs.avail_in = uInt(n);
        }
        if (s.memberDone) {
            // Another member follows: gzip files may be concatenated.
            inflateReset(&s.zs);
            s.memberDone = false;
        }
        s.memberStarted = true;
        s.zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        s.zs.avail_out = uInt(std::min<size_t>(buf.size(), 1u << 30));
        int rc = inflate(&s.zs, Z_NO_FLUSH);
        size_t produced = std::min<size_t>(buf.size(), 1u << 30) - s.zs.avail_out;
        if (rc == Z_STREAM_END) {
            s.memberDone = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fail(std::string("gzip: ") + (s.zs.msg ? s.zs.msg : "invalid data"));
        }
        if (produced > 0) return produced;
    }
}

}  // namespace

Result<Response> get(std::string_view address, const Options& options) {
    DWORD stallMs = limitMs(options.stallLimit);
    auto parsed = parseUrl(address);
    if (!parsed) return fail(wrap(parsed.error(), "parse " + quoted(redactedText(address))));
    Url current = std::move(*parsed);
    std::optional<std::string> referer;
    for (int requests = 1;; ++requests) {
        auto hop = send(current, referer, stallMs);
        if (!hop) return fail(wrap(hop.error(), "Get " + quoted(redacted(current))));
        if (!isRedirect(hop->status) || !hop->location || trim(*hop->location).empty())
            return Response{hop->status, std::move(hop->body)};
        std::string_view location = trim(*hop->location);
        auto next = resolveReference(current, location);
        if (!next)
            return fail(wrap(Error("failed to parse Location header " + quoted(redactedText(location)) + ": " +
                                   next.error().message()),
                             "Get " + quoted(redacted(current))));
        if (requests >= maxRequests)
            return fail(wrap(Error("stopped after 10 redirects"), "Get " + quoted(redactedText(location))));
        // No Referer from a secure page to a plain one.
        if (current.scheme == "https" && next->scheme == "http")
            referer.reset();
        else
            referer = refererFor(current);
        current = std::move(*next);
    }
}

Result<size_t> read(Response& response, std::span<char> buf) {
    if (!response.body || buf.empty()) return 0;
    Stream& s = *response.body;
    if (s.failed) return fail(*s.failed);
    // WinHTTP hands out a few KiB at a time; callers get whole buffers, so a
    // file is written in the caller's chunks rather than in WinHTTP's.
    size_t filled = 0;
    while (filled < buf.size()) {
        auto n = s.gzip ? readGzip(s, buf.subspan(filled)) : readRaw(s, buf.subspan(filled));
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
