// The HTTP client against the Python test server on 127.0.0.1 (started by
// tests/support/httpserver.py, which passes the ports).
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/http.h"
#include "platform/win32/sys.h"
#include "tests/support/case_name.h"

using namespace zelq;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string httpBase, httpsBase, untrustedBase, wrongNameBase, httpPort;
bool tunnelRun = false;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(i % 251);
    return s;
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct Body {
    std::string data;
    std::vector<size_t> reads;  // bytes each read gave
    std::optional<Error> error;
};

Body readAll(http::Response& r, size_t chunk = 32 * 1024) {
    Body b;
    std::vector<char> buf(chunk);
    for (;;) {
        auto n = http::read(r, buf);
        if (!n) {
            b.error = n.error();
            return b;
        }
        if (*n == 0) return b;
        b.data.append(buf.data(), *n);
        b.reads.push_back(*n);
    }
}

// GET that must succeed with a complete body.
std::pair<int, std::string> fetch(const std::string& address) {
    auto r = http::get(address);
    if (!r) {
        ADD_FAILURE() << address << ": " << r.error().message();
        return {0, ""};
    }
    Body b = readAll(*r);
    if (b.error) ADD_FAILURE() << address << ": read: " << b.error->message();
    return {r->status, b.data};
}

// A JSON string field of /echo-headers, or "<absent>".
std::string field(const std::string& json, const std::string& key) {
    std::string k = "\"" + key + "\": ";
    size_t at = json.find(k);
    if (at == std::string::npos) return "<absent>";
    at += k.size();
    if (json.compare(at, 4, "true") == 0) return "true";
    if (json.compare(at, 5, "false") == 0) return "false";
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
}

// The test root is trusted inside this (test) Wine prefix only while the
// tests run; the proxy variables are set before the first request reads them.
class Setup : public testing::Environment {
public:
    void SetUp() override {
        httpPort = env("ZELQ_HTTP_PORT");
        ASSERT_FALSE(httpPort.empty()) << "run through tests/support/httpserver.py";
        httpBase = "http://127.0.0.1:" + httpPort;
        httpsBase = "https://localhost:" + env("ZELQ_HTTPS_PORT");
        untrustedBase = "https://localhost:" + env("ZELQ_HTTPS_UNTRUSTED_PORT");
        wrongNameBase = "https://localhost:" + env("ZELQ_HTTPS_WRONG_NAME_PORT");

        // Wine uses a named proxy only when its host differs from the target's.
        // (Names of environment variables are case-insensitive on Windows.)
        SetEnvironmentVariableW(L"HTTP_PROXY", sys::widen("http://proxyuser:proxypw@localhost:" + httpPort).c_str());
        SetEnvironmentVariableW(L"NO_PROXY", L"excluded.invalid, .skipped.invalid");
        // The tunnel run has an https proxy; the others an unparsable value.
        tunnelRun = !env("ZELQ_TEST_TUNNEL").empty();
        SetEnvironmentVariableW(L"HTTPS_PROXY",
                                tunnelRun ? sys::widen("http://proxyuser:proxypw@localhost:" + httpPort).c_str()
                                          : L"bad proxy");

        std::ifstream f(env("ZELQ_TEST_CA_DER"), std::ios::binary);
        std::vector<BYTE> der((std::istreambuf_iterator<char>(f)), {});
        ASSERT_FALSE(der.empty()) << "test root " << env("ZELQ_TEST_CA_DER");
        // In the machine's store, where the program's own chain checks look.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
        ASSERT_TRUE(store) << GetLastError();
        BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        DWORD err = GetLastError();
        CertCloseStore(store, 0);
        ASSERT_TRUE(added) << err;
        root_ = std::move(der);
    }
    void TearDown() override {
        if (root_.empty()) return;
        // Deleting through the collection store silently does nothing.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                         L"ROOT");
        if (!store) return;
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, root_.data(), DWORD(root_.size()));
        if (cert) {
            if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                                  cert, nullptr))
                CertDeleteCertificateFromStore(found);
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
    }

private:
    std::vector<BYTE> root_;
};

const auto* setup = testing::AddGlobalTestEnvironment(new Setup);

TEST(HttpGet, OkAnswerIsReadInFull) {
    auto [status, data] = fetch(httpBase + "/ok/200000");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(data, pattern(200000));
    // Small reads see the same bytes.
    auto r = http::get(httpBase + "/ok/5000");
    ASSERT_TRUE(r);
    Body b = readAll(*r, 7);
    EXPECT_FALSE(b.error);
    EXPECT_EQ(b.data, pattern(5000));
}

TEST(HttpGet, NonOkStatusIsReturnedWithItsBody) {
    auto [status, data] = fetch(httpBase + "/status/404");
    EXPECT_EQ(status, 404);
    EXPECT_EQ(data, "status 404\n");
    EXPECT_EQ(fetch(httpBase + "/noloc/302").first, 302) << "a redirect without Location is final";
    EXPECT_EQ(fetch(httpBase + "/redirect/0?code=300").first, 300) << "other 3xx answers are final";
}

TEST(HttpGet, GzipAnswersAreDecodedWhileRead) {
    for (const char* path : {"/gzip/300000", "/ok/300000?gzip=1&chunked=1", "/ok/0?gzip=1"}) {
        auto [status, data] = fetch(httpBase + path);
        EXPECT_EQ(status, 200) << path;
        EXPECT_EQ(data, pattern(path == std::string("/ok/0?gzip=1") ? 0 : 300000)) << path;
    }
}

struct BrokenCase {
    const char* name;
    const char* path;
    const char* error;  // the whole message, a prefix ending in ": ", or "" for any
    bool windowsOnly = false;
    long before = -1;   // bytes read before the error, -1 for any
};

const BrokenCase brokenCases[] = {
    {"cut short", "/short/100000", "unexpected EOF", false, 50000},
    {"gzip cut short", "/ok/100000?gzip=1&short=200", "unexpected EOF"},
    {"bad gzip", "/badgzip", "gzip: "},
    // WinHTTP reports a chunked body that breaks off; Wine's does not.
    {"chunked cut short", "/chunked-short/100000", "", true},
};

class BrokenBody : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenBody, IsAReadError) {
    const BrokenCase& c = GetParam();
    if (c.windowsOnly && underWine()) GTEST_SKIP() << "Wine's WinHTTP does not report this";
    auto r = http::get(httpBase + c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, 200);
    Body b = readAll(*r);
    ASSERT_TRUE(b.error) << c.path << " read " << b.data.size() << " bytes without error";
    if (c.before >= 0) {
        EXPECT_EQ(b.data, pattern(100000).substr(0, size_t(c.before))) << c.path;
    }
    // The error stays: a later read does not pretend the body ended.
    std::vector<char> more(16);
    auto again = http::read(*r, more);
    ASSERT_FALSE(again) << c.path;
    EXPECT_EQ(again.error().message(), b.error->message()) << c.path;
    std::string want = c.error;
    if (want.empty()) return;
    if (want.ends_with(": "))
        EXPECT_TRUE(b.error->message().starts_with(want)) << c.path << ": " << b.error->message();
    else
        EXPECT_EQ(b.error->message(), want) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenBody, testing::ValuesIn(brokenCases), RowName());

TEST(HttpGet, ReadsFillTheCallersBufferUntilTheBodyEnds) {
    for (std::string address : {httpBase + "/ok/200000", httpBase + "/ok/200000?chunked=1",
                                httpBase + "/gzip/200000", httpsBase + "/ok/200000"}) {
        auto r = http::get(address);
        ASSERT_TRUE(r) << address << ": " << r.error().message();
        Body b = readAll(*r);
        EXPECT_FALSE(b.error) << address;
        EXPECT_EQ(b.data, pattern(200000)) << address;
        // 200000 = 6 * 32768 + 3392
        EXPECT_EQ(b.reads, std::vector<size_t>({32768, 32768, 32768, 32768, 32768, 32768, 3392})) << address;
        std::vector<char> more(16);
        auto after = http::read(*r, more);
        ASSERT_TRUE(after) << address;
        EXPECT_EQ(*after, 0u) << address << ": the end is the end";
    }
}

// The body: the bytes before the silence come first, then the read error.
struct StallCase {
    const char* name;
    bool https;
    const char* path;
    long before;  // bytes of the pattern read before the error, -1 for any
};

const StallCase stallCases[] = {
    {"http", false, "/stall/100000?after=4096", 4096},
    {"http after a full buffer", false, "/stall/300000?after=40000", 40000},
    {"http gzip", false, "/stall/300000?after=500&gzip=1", -1},
    {"https", true, "/stall/100000?after=4096", 4096},
};

class StalledServer : public testing::TestWithParam<StallCase> {};

TEST_P(StalledServer, EndsTheDownloadAfterTheStallLimit) {
    const StallCase& c = GetParam();
    const http::Options options{std::chrono::seconds(2)};
    std::string address = (c.https ? httpsBase : httpBase) + c.path;
    auto r = http::get(address, options);
    ASSERT_TRUE(r) << address << ": " << r.error().message();
    EXPECT_EQ(r->status, 200);
    Body b = readAll(*r);
    ASSERT_TRUE(b.error) << address << " read " << b.data.size() << " bytes without error";
    EXPECT_EQ(b.error->message(), "body read timed out: no data for 2 s") << address;
    EXPECT_NE(b.error->code(), 0u) << address;
    if (c.before >= 0) {
        EXPECT_EQ(b.data, pattern(size_t(c.before))) << address;
    } else {
        EXPECT_EQ(b.data, pattern(b.data.size())) << address;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledServer, testing::ValuesIn(stallCases), RowName());

TEST(HttpGet, ServerThatNeverAnswersFailsTheRequestAfterTheStallLimit) {
    const http::Options options{std::chrono::seconds(2)};
    std::string address = httpBase + "/slow-headers/6";
    auto r = http::get(address, options);
    ASSERT_FALSE(r) << "a silent server answered";
    EXPECT_EQ(r.error().message(), "Get \"" + address + "\": timeout awaiting response headers: no data for 2 s");
}

TEST(HttpGet, StallLimitIsAboutSilenceNotTheWholeDownload) {
    // Six pieces a second apart: five seconds in all, never two silent.
    auto r = http::get(httpBase + "/trickle/60000?parts=6&every=1", http::Options{std::chrono::seconds(3)});
    ASSERT_TRUE(r) << r.error().message();
    Body b = readAll(*r);
    EXPECT_FALSE(b.error) << b.error->message();
    EXPECT_EQ(b.data, pattern(60000));
}

TEST(HttpGet, NineRedirectsStillDownload) {
    // Every redirect status in turn, absolute-path and relative Locations.
    for (const char* query : {"?code=301,302,303,307,308", "?code=308,307&rel=1"}) {
        auto [status, data] = fetch(httpBase + "/redirect/8" + query);
        EXPECT_EQ(status, 200) << query;
        EXPECT_EQ(data, pattern(16)) << query;
    }
}

TEST(HttpGet, TenRedirectsStopNamingTheRefusedLocation) {
    auto r = http::get(httpBase + "/redirect/9?to=/ok/99");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Get \"/ok/99\": stopped after 10 redirects");
}

TEST(HttpGet, RedirectsAreFollowedWithGet) {
    for (int code : {301, 302, 303, 307, 308}) {
        auto [status, echo] = fetch(httpBase + "/redirect/0?code=" + std::to_string(code) + "&to=/echo-headers");
        EXPECT_EQ(status, 200) << code;
        EXPECT_EQ(field(echo, "method"), "GET") << code;
        EXPECT_EQ(field(echo, "target"), "/echo-headers") << code;
    }
}

TEST(HttpGet, RequestsCarryOurHeadersAndARefererOnHops) {
    auto [status, echo] = fetch(httpBase + "/echo-headers");
    EXPECT_EQ(field(echo, "accept-encoding"), "gzip");
    EXPECT_EQ(field(echo, "user-agent"), "zelq/0.2.0");
    EXPECT_EQ(field(echo, "referer"), "<absent>");
    EXPECT_EQ(field(echo, "cookie"), "<absent>");

    std::string first = httpBase + "/redirect/1?to=/echo-headers";
    auto [s2, hop] = fetch(first + "#frag");
    EXPECT_EQ(field(hop, "referer"), httpBase + "/redirect/0?to=%2Fecho-headers");
    // Credentials never travel in a Referer.
    auto [s3, cred] = fetch("http://bob:pw@127.0.0.1:" + httpPort + "/redirect/0?to=/echo-headers");
    EXPECT_EQ(field(cred, "referer"), httpBase + "/redirect/0?to=/echo-headers");
}

TEST(HttpGet, CredentialsInTheAddressAreSentAsBasicAndHiddenInMessages) {
    auto [status, echo] = fetch("http://bob:s3cret@127.0.0.1:" + httpPort + "/echo-headers");
    EXPECT_EQ(field(echo, "authorization"), "Basic Ym9iOnMzY3JldA==");
    // A relative redirect keeps them (same address), as the address says.
    auto [s2, hop] = fetch("http://bob:s3cret@127.0.0.1:" + httpPort + "/redirect/0?to=/echo-headers");
    EXPECT_EQ(field(hop, "authorization"), "Basic Ym9iOnMzY3JldA==");

    auto refused = http::get("http://bob:s3cret@127.0.0.1:1/x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Get \"http://bob:***@127.0.0.1:1/x\": " +
                                             zelq::sys::systemMessage(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(refused.error().code(), unsigned(ERROR_WINHTTP_CANNOT_CONNECT));

    auto bad = http::get("http://bob:s3cret@127.0.0.1:x/");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "parse \"http://bob:***@127.0.0.1:x/\": invalid port \":x\" after host");
}

struct AddressCase {
    const char* text;
    const char* message;
};

const AddressCase addressCases[] = {
    {"ftp://example.invalid/zelq.exe", "Get \"ftp://example.invalid/zelq.exe\": unsupported protocol scheme \"ftp\""},
    {"example.invalid/zelq.exe", "Get \"example.invalid/zelq.exe\": unsupported protocol scheme \"\""},
    {"http:///zelq.exe", "Get \"http:///zelq.exe\": http: no Host in request URL"},
    {"http://exa mple.invalid/", "parse \"http://exa mple.invalid/\": invalid character \" \" in host name"},
    {"://nothing", "parse \"://nothing\": missing protocol scheme"},
    {"http://h:99999/", "Get \"http://h:99999/\": invalid port \":99999\""},
};

class BadAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(BadAddress, FailsAtOnce) {
    auto r = http::get(GetParam().text);
    ASSERT_FALSE(r) << GetParam().text;
    EXPECT_EQ(r.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadAddress, testing::ValuesIn(addressCases), RowText());

TEST(HttpGet, ProxyFromTheEnvironmentIsUsedExceptForLoopbackAndNoProxyHosts) {
    auto [status, echo] = fetch("http://zelq.invalid/echo-headers");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(field(echo, "proxied"), "true");
    // The absolute form (some systems name the port).
    std::string target = field(echo, "target");
    EXPECT_TRUE(target == "http://zelq.invalid/echo-headers" || target == "http://zelq.invalid:80/echo-headers")
        << target;
    EXPECT_EQ(field(echo, "proxy-authorization"), "Basic cHJveHl1c2VyOnByb3h5cHc=");

    for (std::string direct : {httpBase, "http://localhost:" + httpPort}) {
        auto [s, e] = fetch(direct + "/echo-headers");
        EXPECT_EQ(field(e, "proxied"), "false") << direct;
    }
    // Excluded names go direct, where they do not resolve; an unparsable
    // HTTPS_PROXY is ignored the same way.
    for (std::string address : {"http://excluded.invalid:" + httpPort + "/echo-headers",
                                "http://a.skipped.invalid:" + httpPort + "/echo-headers",
                                std::string("https://zelq.invalid/echo-headers")}) {
        auto r = http::get(address);
        ASSERT_FALSE(r) << address << " was answered";
        EXPECT_EQ(r.error().message(),
                  "Get \"" + address + "\": " + zelq::sys::systemMessage(ERROR_WINHTTP_NAME_NOT_RESOLVED));
    }
}

TEST(HttpGet, TlsAnswersAreVerifiedAgainstTheStoreAndTheName) {
    auto [status, data] = fetch(httpsBase + "/ok/100000");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(data, pattern(100000));
    for (const std::string& base : {untrustedBase, wrongNameBase}) {
        auto r = http::get(base + "/ok/10");
        ASSERT_FALSE(r) << base << " was accepted";
        EXPECT_TRUE(r.error().message().starts_with("Get \"" + base + "/ok/10\": tls: ")) << r.error().message();
        EXPECT_TRUE(r.error().code() == ERROR_WINHTTP_SECURE_FAILURE ||
                    r.error().code() == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
            << r.error().code();
    }
}

TEST(HttpGet, NoRefererFromHttpsToHttp) {
    auto [s1, plain] = fetch(httpsBase + "/redirect-to?url=" + httpBase + "/echo-headers");
    EXPECT_EQ(s1, 200);
    EXPECT_EQ(field(plain, "referer"), "<absent>");
    auto [s2, secure] = fetch(httpsBase + "/redirect-to?url=" + httpsBase + "/echo-headers");
    EXPECT_EQ(s2, 200);
    EXPECT_EQ(field(secure, "referer"), httpsBase + "/redirect-to?url=" + httpsBase + "/echo-headers");
}

TEST(HttpGet, WaitingForTheAnswerOutlastsTheHandshakeLimit) {
    auto [status, data] = fetch(httpsBase + "/slow-headers/11");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(data, pattern(16));
}

TEST(HttpGet, SilentTlsServerFailsAfterTheHandshakeLimit) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // Connections are accepted by the backlog and never answered.
    std::string address = "https://localhost:" + std::to_string(ntohs(a.sin_port)) + "/";
    auto r = http::get(address);
    closesocket(s);
    WSACleanup();
    ASSERT_FALSE(r) << "a silent server answered";
    EXPECT_TRUE(r.error().message().starts_with("Get \"" + address + "\": ")) << r.error().message();
}

// Runs as win.http.tunnel. Credentials for the tunnel go out when the proxy
// asks (407); Wine's WinHTTP does not answer a 407 to CONNECT (it goes on to
// the TLS handshake), so this proxy does not ask and they are not required.
TEST(HttpsProxy, HttpsGoesThroughATunnelOfTheEnvironmentProxy) {
    if (!tunnelRun) GTEST_SKIP() << "runs in the tunnel run only";
    auto [status, echo] = fetch("https://zelq.invalid/echo-headers");
    EXPECT_EQ(status, 200);
    // Wine names the whole address inside the tunnel too.
    EXPECT_TRUE(field(echo, "target").ends_with("/echo-headers")) << echo;
    auto [s2, connect] = fetch(httpBase + "/last-connect");
    EXPECT_EQ(field(connect, "target"), "zelq.invalid:443");
    std::string auth = field(connect, "proxy-authorization");
    if (auth != "<absent>") {
        EXPECT_EQ(auth, "Basic cHJveHl1c2VyOnByb3h5cHc=");
    }
    // Loopback stays direct: no new tunnel.
    auto [s3, direct] = fetch(httpsBase + "/echo-headers");
    EXPECT_EQ(s3, 200);
    auto [s4, again] = fetch(httpBase + "/last-connect");
    EXPECT_EQ(again, connect);
}

}  // namespace
