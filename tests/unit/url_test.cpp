#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include "core/proxy.h"
#include "core/text.h"
#include "core/url.h"

using namespace zelq;

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    Url want;
    const char* back = nullptr;  // toString's answer when it differs from text
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

const ParseCase parseCases[] = {
    {"plain http", "http://example.com/a/b?x=1#top",
     {.scheme = "http", .host = "example.com", .path = "/a/b", .query = "x=1", .fragment = "top", .authority = true}},
    {"scheme lower-cased, host kept", "HTTPS://Example.COM",
     {.scheme = "https", .host = "Example.COM", .authority = true},
     "https://Example.COM"},
    {"port", "http://h:8080/x", {.scheme = "http", .host = "h", .port = "8080", .path = "/x", .authority = true}},
    {"empty port", "http://h:/", {.scheme = "http", .host = "h", .path = "/", .authority = true}, "http://h/"},
    {"user and password", "http://bob:s3cret@h/",
     {.scheme = "http", .user = "bob", .password = "s3cret", .host = "h", .path = "/", .authority = true}},
    {"user only", "http://bob@h/", {.scheme = "http", .user = "bob", .host = "h", .path = "/", .authority = true}},
    {"empty password", "http://bob:@h/",
     {.scheme = "http", .user = "bob", .password = "", .host = "h", .path = "/", .authority = true}},
    {"escaped userinfo decoded, last @ ends it", "http://a%40b:p%3Aw@d@h/",
     {.scheme = "http", .user = "a@b", .password = "p:w@d", .host = "h", .path = "/", .authority = true},
     "http://a%40b:p:w%40d@h/"},
    {"IPv6 with port", "http://[::1]:9000/x",
     {.scheme = "http", .host = "::1", .port = "9000", .path = "/x", .authority = true}},
    {"IPv6 with zone", "http://[fe80::1%25eth0]/",
     {.scheme = "http", .host = "fe80::1%25eth0", .path = "/", .authority = true}},
    {"empty query kept", "http://h/?", {.scheme = "http", .host = "h", .path = "/", .query = "", .authority = true}},
    {"no host", "http:///x", {.scheme = "http", .path = "/x", .authority = true}},
    {"opaque", "mailto:a@b", {.scheme = "mailto", .path = "a@b"}},
    {"relative path", "../x?q", {.path = "../x", .query = "q"}},
    {"network-path reference", "//h/p", {.host = "h", .path = "/p", .authority = true}},
    {"fragment only", "#f", {.fragment = "f"}},
    {"empty", "", {}},
};

class ParseUrl : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, SplitsTheAddressIntoItsParts) {
    const ParseCase& c = GetParam();
    auto got = parseUrl(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->scheme, c.want.scheme);
    EXPECT_EQ(got->user, c.want.user);
    EXPECT_EQ(got->password, c.want.password);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->path, c.want.path);
    EXPECT_EQ(got->query, c.want.query);
    EXPECT_EQ(got->fragment, c.want.fragment);
    EXPECT_EQ(got->authority, c.want.authority);
    EXPECT_EQ(toString(*got), c.back ? c.back : c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseUrl, testing::ValuesIn(parseCases), RowName());

struct BadCase {
    const char* text;
    const char* reason;
};

const BadCase badCases[] = {
    {"://x", "missing protocol scheme"},
    {"http://h:x/", "invalid port \":x\" after host"},
    {"http://h:80x", "invalid port \":80x\" after host"},
    {"http://a:b:80/", "invalid port \":b:80\" after host"},
    {"http://[::1]x/", "invalid port \"x\" after host"},
    {"http://[::1", "missing ']' in host"},
    {"http://[::g]/", "invalid character \"g\" in host name"},
    {"http://exa mple.com/", "invalid character \" \" in host name"},
    {"http://a{b}/", "invalid character \"{\" in host name"},
    {"http://h/a%zzb", "invalid URL escape \"%zz\""},
    {"http://h/a%2", "invalid URL escape \"%2\""},
    {"http://h/#%x", "invalid URL escape \"%x\""},
    {"http://a%41/", "invalid URL escape \"%41\""},
    {"http://us er@h/", "net/url: invalid userinfo"},
    {"http://h/\n", "net/url: invalid control character in URL"},
    {"1a:b", "first path segment in URL cannot contain colon"},
};

class MalformedUrl : public testing::TestWithParam<BadCase> {};

TEST_P(MalformedUrl, GivesTheReason) {
    const BadCase& c = GetParam();
    auto got = parseUrl(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.reason) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedUrl, testing::ValuesIn(badCases), RowText());

TEST(Url, RedactedShowsThePasswordAsStars) {
    EXPECT_EQ(redacted(*parseUrl("http://bob:s3cret@h/x")), "http://bob:***@h/x");
    EXPECT_EQ(redacted(*parseUrl("http://bob@h/x")), "http://bob@h/x");
    EXPECT_EQ(redacted(*parseUrl("http://h/x")), "http://h/x");
}

// A text and the answer expected for it.
struct TextCase {
    const char* text;
    const char* want;
};

const TextCase redactedCases[] = {
    {"http://bob:s3cret@h:bad/x", "http://bob:***@h:bad/x"},
    {"http://bob:a@b@h/x@y", "http://bob:***@h/x@y"},
    {"http://bob@h/x:y@z", "http://bob@h/x:y@z"},
    {"no address", "no address"},
    // A scheme-relative Location, as a server may send it.
    {"//user:secret@host/next", "//user:***@host/next"},
    // Passwords holding delimiters: the parse ends the authority early.
    {"http://bob:se?cret@h/x", "http://bob:***@h/x"},
    {"http://bob:se#cret@h/x", "http://bob:***@h/x"},
    {"http://bob:se/cret@h/x", "http://bob:***@h/x"},
    {"http://bob:12?cret@h/x", "http://bob:***@h/x"},
    // An '@' in the path of a valid address is no password's end.
    {"http://h:8080/users/a@b", "http://h:8080/users/a@b"},
    {"http://h/a:b@c", "http://h/a:b@c"},
};

class RedactedText : public testing::TestWithParam<TextCase> {};

TEST_P(RedactedText, HidesThePasswordOfTextsThatDoNotParse) {
    EXPECT_EQ(redactedText(GetParam().text), GetParam().want) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, RedactedText, testing::ValuesIn(redactedCases), RowText());

const TextCase passwordErrorCases[] = {
    {"http://bob:pa#ss@h/", "net/url: invalid userinfo"},
    {"http://bob:pa?ss@h/", "net/url: invalid userinfo"},
    {"http://bob:pa/ss@h/", "net/url: invalid userinfo"},
    {"http://bob:p%zzw@h/", "net/url: invalid userinfo"},
    {"http://bob:p\nw@h/", "net/url: invalid control character in URL"},
    // A fault outside the password is still named.
    {"http://bob:pw@h:x/", "invalid port \":x\" after host"},
    {"http://bob:p#w@h:x/", "invalid port \":x\" after host"},
};

class ParseError : public testing::TestWithParam<TextCase> {};

TEST_P(ParseError, QuotesNoPieceOfAPassword) {
    const TextCase& c = GetParam();
    auto got = parseUrl(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseError, testing::ValuesIn(passwordErrorCases), RowText());

TEST(Url, RedactedHidesWhatReadsAsAPasswordAfterAnyResolve) {
    auto base = parseUrl("https://a/b/c");
    ASSERT_TRUE(base);
    auto next = resolveReference(*base, "//user:secret@host/next");
    ASSERT_TRUE(next);
    EXPECT_EQ(redacted(*next), "https://user:***@host/next");
    // Parsed as host "bob", port 12 and a query, yet shown without the secret.
    EXPECT_EQ(redacted(*parseUrl("http://bob:12?cret@h/x")), "http://bob:***@h/x");
    EXPECT_EQ(redacted(*parseUrl("http://bob:?cret@h/x")), "http://bob:***@h/x");
    EXPECT_EQ(redacted(*parseUrl("http://bob:12#cr@et@h")), "http://bob:***@h");
    // The price: a query with an '@' right after a port reads the same way.
    EXPECT_EQ(redacted(*parseUrl("http://h:8080?mail=a@b/c")), "http://h:***@b/c");
}

// Addresses that parse with what reads as a password inside the host (an
// IPv6 zone) and the '@' after it in the query: the host is never shown raw.
const TextCase hostPasswordCases[] = {
    {"https://[::1%25u:secret]?@example/x", "https://[:***@example/x"},
    {"https://[::1%25u:secret]:443?@example/x", "https://[:***@example/x"},
    {"https://u:v@[::1%25u:secret]?@example/x", "https://u:***@example/x"},
    {"https://[fe80::1%25eth:s3cret]#@example", "https://[fe80:***@example"},
};

class RedactedHost : public testing::TestWithParam<TextCase> {};

TEST_P(RedactedHost, ShowsNoPieceOfWhatReadsAsAPassword) {
    const TextCase& c = GetParam();
    auto url = parseUrl(c.text);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(redacted(*url), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedactedHost, testing::ValuesIn(hostPasswordCases), RowText());

TEST(Url, ToStringEscapesUserinfoSoItParsesBack) {
    Url u{.scheme = "http", .user = "a@b c", .password = "p:w/d", .host = "h", .path = "/"};
    EXPECT_EQ(toString(u), "http://a%40b%20c:p:w%2Fd@h/");
    auto back = parseUrl(toString(u));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, "a@b c");
    EXPECT_EQ(back->password, "p:w/d");
}

// The examples of RFC 3986 section 5.4, normal and abnormal: a reference
// against http://a/b/c/d;p?q and the address it resolves to.
const TextCase resolveCases[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

class ResolveReference : public testing::TestWithParam<TextCase> {};

TEST_P(ResolveReference, FollowsTheStandardExamples) {
    const TextCase& c = GetParam();
    Url base = *parseUrl("http://a/b/c/d;p?q");
    auto got = resolveReference(base, c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(toString(*got), c.want) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveReference, testing::ValuesIn(resolveCases), RowText());

TEST(Url, ResolveReferenceKeepsTheBaseAuthorityAndReportsBadLocations) {
    Url base = *parseUrl("https://bob:pw@h:8443");
    EXPECT_EQ(toString(*resolveReference(base, "next")), "https://bob:pw@h:8443/next");
    EXPECT_EQ(toString(*resolveReference(base, "http://other/x")), "http://other/x");
    auto bad = resolveReference(base, "http://h:bad/");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid port \":bad\" after host");
}

struct OriginCase {
    const char* text;
    const char* other;
    bool same;
};

const OriginCase originCases[] = {
    {"https://zelq.example/portal", "https://zelq.example/other?x#y", true},
    {"https://zelq.example/", "https://zelq.example:443/", true},
    {"http://zelq.example/", "http://zelq.example:80/", true},
    {"http://zelq.example:080/", "http://zelq.example/", true},
    {"http://zelq.example:/", "http://zelq.example/", true},
    {"https://zelq.example/", "https://zelq.example:8443/", false},
    {"https://zelq.example/", "http://zelq.example/", false},
    {"http://zelq.example:443/", "https://zelq.example/", false},
    {"https://ZELQ.Example/", "https://zelq.example/", true},
    {"https://zelq.example./", "https://zelq.example/", false},
    {"https://zelq.example./", "https://ZELQ.example./", true},
    {"https://bob:pw@zelq.example/", "https://zelq.example/", true},
    {"https://zelq.example/", "https://evil.example/", false},
    {"https://zelq.example/", "https://zelq.example.evil.example/", false},
    {"https://[::1]/", "https://[::1]:443/", true},
    {"https://[::1]/", "https://[::2]/", false},
    {"ws://h/", "ws://h:80/", false},
    {"ws://h:80/", "ws://h:80/x", true},
    {"ws://h/", "wss://h/", false},
    {"file:///c:/x", "file:///c:/x", false},
    {"about:blank", "about:blank", false},
};

class SameOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(SameOrigin, ComparesSchemeHostAndPort) {
    const OriginCase& c = GetParam();
    auto a = parseUrl(c.text), b = parseUrl(c.other);
    ASSERT_TRUE(a && b) << c.text << " " << c.other;
    EXPECT_EQ(sameOrigin(*a, *b), c.same) << c.text << " vs " << c.other;
    EXPECT_EQ(sameOrigin(*b, *a), c.same) << c.other << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, SameOrigin, testing::ValuesIn(originCases), RowText());

TEST(Url, RequestTargetEscapesWhatMayNotBeSentRaw) {
    EXPECT_EQ(requestTarget(*parseUrl("http://h")), "/");
    EXPECT_EQ(requestTarget(*parseUrl("http://h/a b/%41?x=\"1\"#frag")), "/a%20b/%41?x=%221%22");
    EXPECT_EQ(requestTarget(*parseUrl("http://h/\xc3\xa9")), "/%C3%A9");
}

TEST(Url, QuotedEscapesLikeMessagesShowIt) {
    EXPECT_EQ(quotedForMessage("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace

namespace {

struct ProxyCase {
    const char* text;
    const char* want;  // nullptr: ignored
};

const ProxyCase proxyCases[] = {
    {"http://proxy.example:3128", "http://proxy.example:3128"},
    {"proxy.example:3128", "http://proxy.example:3128"},
    {"http://user:pw@proxy.example:8080/", "http://user:pw@proxy.example:8080/"},
    {"socks5://proxy.example:1080", "socks5://proxy.example:1080"},
    {"localhost:8080", "http://localhost:8080"},
    {"", nullptr},
    {"bad proxy", nullptr},
    {"http://proxy:port", nullptr},
    {"http://", nullptr},
};

class ParseProxy : public testing::TestWithParam<ProxyCase> {};

TEST_P(ParseProxy, TakesAddressesOrHostPortAndRejectsTheUnusable) {
    const ProxyCase& c = GetParam();
    auto got = parseProxy(c.text);
    if (!c.want) {
        EXPECT_FALSE(got) << c.text;
    } else {
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(toString(*got), c.want) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseProxy, testing::ValuesIn(proxyCases), RowText());

struct BypassCase {
    const char* text;  // the target
    const char* noProxy;
    bool direct;
};

const BypassCase bypassCases[] = {
    {"http://localhost:8080/", "", true},
    {"http://LOCALHOST./", "", true},
    {"http://127.0.0.1:9/", "", true},
    {"http://127.8.9.10/", "", true},
    {"http://[::1]:9/", "", true},
    {"http://[0:0:0:0:0:0:0:1]/", "", true},
    {"http://[::ffff:127.0.0.1]/", "", true},
    {"http://128.0.0.1/", "", false},
    {"http://example.com/", "", false},
    {"http://example.com/", "*", true},
    {"http://example.com/", " other.org , example.com ", true},
    {"http://www.example.com/", "example.com", true},
    {"http://notexample.com/", "example.com", false},
    {"http://example.com/", ".example.com", false},
    {"http://a.example.com/", ".example.com", true},
    {"http://a.example.com/", "*.example.com", true},
    {"http://EXAMPLE.com./", "example.COM", true},
    {"http://example.com/", "example.com:80", true},
    {"http://example.com:8080/", "example.com:80", false},
    {"https://example.com/", "example.com:443", true},
    {"http://10.1.2.3/", "10.0.0.0/8", true},
    {"http://11.1.2.3/", "10.0.0.0/8", false},
    {"http://192.168.1.5/", "192.168.1.5", true},
    {"http://192.168.1.6/", "192.168.1.5", false},
    {"http://[fe80::1]/", "fe80::/10", true},
    {"http://[2001:db8::1]:8080/", "[2001:db8::1]:8080", true},
    {"http://[2001:db8::1]/", "2001:db8::1", true},
};

class BypassProxy : public testing::TestWithParam<BypassCase> {};

TEST_P(BypassProxy, ForLoopbackAndNoProxyEntries) {
    const BypassCase& c = GetParam();
    auto t = parseUrl(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(bypassProxy(*t, c.noProxy), c.direct) << c.text << " with NO_PROXY=" << c.noProxy;
}

INSTANTIATE_TEST_SUITE_P(Cases, BypassProxy, testing::ValuesIn(bypassCases), RowText());

}  // namespace

namespace {

struct PortCase {
    const char* name;
    const char* address;
    std::optional<uint16_t> port;
};

const PortCase portCases[] = {
    {"http default", "http://h/", 80},
    {"https default", "https://h/", 443},
    {"empty port is the default", "http://h:/", 80},
    {"leading zeros", "https://h:00080/", 80},
    {"highest", "http://h:65535/", 65535},
    {"zero", "http://h:0/", std::nullopt},
    {"zeros only", "http://h:000/", std::nullopt},
    {"past 65535", "http://h:65536/", std::nullopt},
    {"far too long", "http://h:123456789012345678901234567890/", std::nullopt},
    {"other scheme", "ftp://h:21/", std::nullopt},
};

class TcpPort : public testing::TestWithParam<PortCase> {};

TEST_P(TcpPort, IsTheWrittenOrDefaultPortInRange) {
    auto url = parseUrl(GetParam().address);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(tcpPort(*url), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpPort, testing::ValuesIn(portCases), RowName());

}  // namespace
