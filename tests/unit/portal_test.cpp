#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/case_name.h"

#include "core/portal.h"

using namespace zelq;

namespace {

TEST(StartAddress, AppendsVersionAndSecondsToThePortalQuery) {
    EXPECT_EQ(startAddress("https://portal.example/app?zelqapp=1", "0.2.0", 1765784400),
              "https://portal.example/app?zelqapp=1&v=0.2.0&t=1765784400");
    EXPECT_EQ(startAddress("http://127.0.0.1:8780/?zelqapp=1", "0.2.0", 0), "http://127.0.0.1:8780/?zelqapp=1&v=0.2.0&t=0");
    // Past 2038: seconds are 64-bit.
    EXPECT_EQ(startAddress("https://p.example/?zelqapp=1", "0.2.0", 4102444800), "https://p.example/?zelqapp=1&v=0.2.0&t=4102444800");
}

struct OriginCase {
    const char* name;
    const char* uri;
    bool allowed;
};

constexpr const char* portal = "https://portal.example/app?zelqapp=1";

const OriginCase originCases[] = {
    {"the start address itself", "https://portal.example/app?zelqapp=1&v=0.2.0&t=1", true},
    {"another page of the portal", "https://portal.example/account/keys#top", true},
    {"default port written out", "https://portal.example:443/", true},
    {"host in another case", "https://PORTAL.Example/", true},
    {"host with a trailing dot is another origin", "https://portal.example./", false},
    {"user info is no part of the origin", "https://someone@portal.example/", true},
    {"plain http", "http://portal.example/app?zelqapp=1", false},
    {"another port", "https://portal.example:8443/app", false},
    {"a subdomain", "https://www.portal.example/", false},
    {"a longer host that starts with the portal's", "https://portal.example.evil.test/", false},
    {"portal's name as user info of another host", "https://portal.example@evil.test/", false},
    {"blank document", "about:blank", false},
    {"data document", "data:text/html,<p>x</p>", false},
    {"local file", "file:///C:/portal.example/index.html", false},
    {"empty source", "", false},
};

class PortalOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(PortalOrigin, DecidesWhetherTheDocumentMayCall) {
    EXPECT_EQ(isPortalDocument(portal, GetParam().uri), GetParam().allowed) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Cases, PortalOrigin, testing::ValuesIn(originCases), RowName());

struct WebOriginCase {
    const char* name;
    const char* address;
    std::optional<std::string> origin;  // as location.origin spells it
};

const WebOriginCase webOriginCases[] = {
    {"https with its default port left out", "https://portal.example/app?zelqapp=1", "https://portal.example"},
    {"default port written out is dropped", "https://portal.example:443/x", "https://portal.example"},
    {"http default port", "http://portal.example:80/", "http://portal.example"},
    {"another port is kept", "http://127.0.0.1:8780/?zelqapp=1", "http://127.0.0.1:8780"},
    {"leading zeros of the port dropped", "http://127.0.0.1:08780/", "http://127.0.0.1:8780"},
    {"https on port 80 keeps it", "https://portal.example:80/", "https://portal.example:80"},
    {"host in lower case", "https://PORTAL.Example/", "https://portal.example"},
    {"scheme in lower case", "HTTPS://portal.example/", "https://portal.example"},
    {"user info is left out", "https://someone:pw@portal.example/", "https://portal.example"},
    {"IPv6 host in brackets", "http://[::1]:8780/", "http://[::1]:8780"},
    {"trailing dot kept: another origin", "https://portal.example./", "https://portal.example."},
    {"blank document has none", "about:blank", std::nullopt},
    {"data document has none", "data:text/html,<p>x</p>", std::nullopt},
    {"local file has none", "file:///C:/index.html", std::nullopt},
    {"port out of range has none", "http://portal.example:65536/", std::nullopt},
    {"empty address has none", "", std::nullopt},
};

class WebOrigin : public testing::TestWithParam<WebOriginCase> {};

TEST_P(WebOrigin, SpellsTheOriginAsTheDocumentSeesIt) {
    EXPECT_EQ(webOrigin(GetParam().address), GetParam().origin) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Cases, WebOrigin, testing::ValuesIn(webOriginCases), RowName());

TEST(PortalOrigin, LoopbackDevelopmentPortalKeepsItsPort) {
    const char* dev = "http://127.0.0.1:8780/?zelqapp=1";
    EXPECT_TRUE(isPortalDocument(dev, "http://127.0.0.1:8780/other"));
    EXPECT_FALSE(isPortalDocument(dev, "http://127.0.0.1:8781/?zelqapp=1"));
    EXPECT_FALSE(isPortalDocument(dev, "http://127.0.0.1/?zelqapp=1"));
    EXPECT_FALSE(isPortalDocument(dev, "http://localhost:8780/?zelqapp=1"));
}

}  // namespace
