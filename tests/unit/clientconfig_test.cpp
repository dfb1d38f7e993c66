#include "core/clientconfig.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

using zelq::scriptHook;

// The text as UTF-16 in the given byte order (ASCII and two-byte UTF-8 only).
std::string utf16(std::string_view utf8, bool bigEndian, bool bom = false) {
    std::string out;
    auto put = [&](unsigned u) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        if (bigEndian) out += {hi, lo};
        else out += {lo, hi};
    };
    if (bom) put(0xFEFF);
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) put(c);
        else put(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
    return out;
}

struct Row {
    const char* name;
    std::string config;
    const char* hook;  // "" when the text carries none
};

class ScriptHooks : public testing::TestWithParam<Row> {};

TEST_P(ScriptHooks, AreReadAsTheClientReadsKeys) {
    const Row& r = GetParam();
    auto got = scriptHook(r.config);
    if (*r.hook) {
        ASSERT_TRUE(got) << r.name;
        EXPECT_EQ(*got, r.hook) << r.name;
    } else {
        EXPECT_FALSE(got) << r.name << ": " << *got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ScriptHooks,
    testing::Values(
        Row{"PreUp", "[Interface]\nPreUp = calc\n", "PreUp"},
        Row{"PostUp", "[Interface]\nPostUp = calc\n", "PostUp"},
        Row{"PreDown", "[Interface]\nPreDown = calc\n", "PreDown"},
        Row{"PostDown", "[Interface]\nPostDown = calc\n", "PostDown"},
        Row{"lower case", "[interface]\npostup=calc", "PostUp"},
        Row{"odd case", "[Interface]\npOsTuP = calc\n", "PostUp"},
        Row{"upper case in a peer section", "[Interface]\n[Peer]\nPREDOWN = x\n", "PreDown"},
        Row{"outside any section", "PostDown = x\n", "PostDown"},
        Row{"spaces and tabs around the key", "[Interface]\n \t PostUp \t=\tcalc\n", "PostUp"},
        Row{"a carriage return ends the line", "[Interface]\r\nPreUp=calc\r\n", "PreUp"},
        Row{"a no-break space before the key", "[Interface]\n\xC2\xA0PostUp = calc\n", "PostUp"},
        Row{"an ideographic space after the key", "[Interface]\nPostUp\xE3\x80\x80= calc\n", "PostUp"},
        Row{"a next-line character before the key", "[Interface]\n\xC2\x85PreUp = calc\n", "PreUp"},
        Row{"a line separator is white space, not a line break", "[Interface]\n\xE2\x80\xA8PreDown = x\n", "PreDown"},
        Row{"a vertical tab and a form feed", "\x0b\x0cPostDown\x0b= x", "PostDown"},
        Row{"an empty value", "[Interface]\nPostUp =\n", "PostUp"},
        Row{"the first hook is named", "[Interface]\nPostDown = a\nPreUp = b\n", "PostDown"},
        Row{"a comment after the value", "[Interface]\nPostUp = calc # run it\n", "PostUp"},
        Row{"UTF-16 little-endian with a byte-order mark", utf16("[Interface]\nPostUp = calc\n", false, true), "PostUp"},
        Row{"UTF-16 big-endian without one", utf16("[Interface]\r\nPreDown = calc\r\n", true), "PreDown"},
        Row{"UTF-16 with a no-break space", utf16("\xC2\xA0PreUp = calc", false), "PreUp"},
        Row{"UTF-16 of an odd length", utf16("PostUp=x", true) + "!", "PostUp"},
        // Allowed: what the client would not read as one of the keys.
        Row{"a key after a comment sign", "[Interface]\n# PostUp = calc\n", ""},
        Row{"a key after a comment sign on a line with a value", "[Interface]\nDNS = 1.1.1.1 #PostUp = calc\n", ""},
        Row{"a value that looks like a key", "[Interface]\nAddress = PostUp = calc\n", ""},
        Row{"a value that names a key", "[Interface]\nDNS = PreUp\n", ""},
        Row{"a key after a line separator in a value", "[Interface]\nDNS = x\xE2\x80\xA8PostUp = calc\n", ""},
        Row{"a key without an equals sign", "[Interface]\nPostUp calc\n", ""},
        Row{"a longer key", "[Interface]\nPostUpx = calc\n", ""},
        Row{"a key split by a space", "[Interface]\nPost Up = calc\n", ""},
        Row{"a zero-width space is not white space", "[Interface]\n\xE2\x80\x8BPostUp = calc\n", ""},
        Row{"a look-alike letter", "[Interface]\nP\xD0\xBEstUp = calc\n", ""},
        Row{"an ordinary configuration",
            "[Interface]\nPrivateKey = abc=\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1\nJc = 4\n\n[Peer]\nPublicKey = def=\n"
            "AllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example:51820\nPersistentKeepalive = 25\n",
            ""},
        Row{"an ordinary configuration in UTF-16", utf16("[Interface]\nPrivateKey = abc=\n[Peer]\nEndpoint = h:1\n", false, true), ""},
        Row{"nothing", "", ""}),
    RowName());

}  // namespace
