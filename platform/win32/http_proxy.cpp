#include "platform/win32/http_proxy.h"

#include <mstcpip.h>

#include <optional>
#include <string>

#include "core/proxy.h"
#include "core/text.h"
#include "platform/win32/sys.h"
#include "zelq/build_settings.h"

namespace zelq::http {
namespace {

// TCP keep-alive probes after 30 s idle and every 30 s, so a peer that
// vanished is noticed. WinHTTP takes them from Windows 10 2004 on (option
// 152, missing from older headers); older systems refuse the option and
// rely on the stall limit alone.
constexpr DWORD optionTcpKeepAlive = 152;
constexpr ULONG keepAliveIdleMs = 30'000;
constexpr ULONG keepAliveIntervalMs = 30'000;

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

// Sessions for the process, one per way out, so connections are reused
// between requests. The proxy is a session setting: a request's way out is
// fixed by the session it is opened on.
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

}  // namespace

Result<Route> chooseRoute(const Url& target) {
    bool https = target.scheme == "https";
    const ProxyEnv& env = proxyEnv();
    const std::optional<Url>& proxy = https ? env.https : env.http;
    bool proxied = proxy && !bypassProxy(target, env.noProxy);
    if (proxied && proxy->scheme != "http")
        return fail("unsupported proxy scheme " + quotedForMessage(proxy->scheme));
    const Session& s = !proxied ? directSession() : https ? httpsProxySession() : httpProxySession();
    if (s.error) return fail(sys::systemError(s.error));
    return Route{s.handle.get(), proxied ? &*proxy : nullptr};
}

}  // namespace zelq::http
