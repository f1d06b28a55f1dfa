// The access log's formats: a whole line of each, the time, and what each does with bytes a client chose.
#include "server/ops/log_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace blockpage::server {
namespace {

using namespace std::chrono;

// The fields are taken as UTC and added up to milliseconds, so Time(2026, 12, 25, 16, 38, 0, 123)
// comes out as 2026-12-25T16:38:00.123Z on a machine in any time zone.
system_clock::time_point Time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                              unsigned millisecond) {
    // The parameters year, month and day hide the chrono types of the same names, so those need
    // their full qualification; the plural hours, minutes and so on are not hidden.
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour} +
           minutes{minute} + seconds{second} + milliseconds{millisecond};
}

// A complete HTTP record that the tests start from, changing the fields they are about. User,
// reference, service, tls and icap stay at their defaults, and the whole lines below rely on that:
// "-" for user and reference in plain, port 80 in vhost_combined. A changed value here changes
// those lines too.
LogRecord Sample() {
    LogRecord record;
    record.time = Time(2026, 12, 25, 16, 38, 0, 123);
    record.client = "192.0.2.7";
    record.clientPort = 50312;
    record.method = "GET";
    record.target = "/anti-phishing?url=http%3A%2F%2Fevil.test%2F";
    // Major and minor version as two digits: 11 is written HTTP/1.1 and 10 HTTP/1.0. A record
    // marked as ICAP is written ICAP/1.0 even with 11 here.
    record.version = 11;
    record.status = 403;
    record.kind = "page";
    record.language = "ja";
    record.bytes = 3512;
    record.microseconds = 85;
    record.referrer = "http://portal.test/";
    record.userAgent = "curl/7.88.1";
    record.host = "evil.test";
    return record;
}

// AppendLogLine adds to the string it is given, so starting from an empty one leaves exactly one
// line, its newline included.
std::string Line(LogFormat format, const LogRecord& record) {
    std::string out;
    AppendLogLine(out, format, record);
    return out;
}

// Names match by case and to the last byte: "JSON" and "combined " with its trailing space give no
// format, and neither does an empty name.
TEST(LogFormat, NamesAreExact) {
    const struct {
        std::string_view name;
        std::optional<LogFormat> format;
    } rows[] = {{"plain", LogFormat::kPlain},
                {"combined", LogFormat::kCombined},
                {"vhost_combined", LogFormat::kVhostCombined},
                {"json", LogFormat::kJson},
                {"JSON", std::nullopt},
                {"", std::nullopt},
                {"combined ", std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(ParseLogFormat(row.name), row.format) << row.name;
    // The same four names that parse above, in this order; a format that is added or renamed has
    // to change both.
    EXPECT_EQ(LogFormatNames(), "plain, combined, vhost_combined, json");
}

// Compared to the last byte, so the order of fields, the quoting and the newline are all fixed.
// The combined formats drop the milliseconds and the client's port, which plain and json keep.
TEST(LogFormat, WholeLineOfEachFormat) {
    const struct {
        LogFormat format;
        std::string line;
    } rows[] = {
        {LogFormat::kPlain, "2026-12-25T16:38:00.123Z 192.0.2.7:50312 - evil.test GET "
                            "/anti-phishing?url=http%3A%2F%2Fevil.test%2F 403 page ja - 3512 85us\n"},
        {LogFormat::kCombined, "192.0.2.7 - - [25/Dec/2026:16:38:00 +0000] \"GET "
                               "/anti-phishing?url=http%3A%2F%2Fevil.test%2F HTTP/1.1\" 403 3512 "
                               "\"http://portal.test/\" \"curl/7.88.1\"\n"},
        {LogFormat::kVhostCombined, "evil.test:80 192.0.2.7 - - [25/Dec/2026:16:38:00 +0000] \"GET "
                                    "/anti-phishing?url=http%3A%2F%2Fevil.test%2F HTTP/1.1\" 403 3512 "
                                    "\"http://portal.test/\" \"curl/7.88.1\"\n"},
        {LogFormat::kJson,
         "{\"time\":\"2026-12-25T16:38:00.123Z\",\"client\":\"192.0.2.7\",\"port\":50312,\"user\":\"\","
         "\"host\":\"evil.test\",\"method\":\"GET\","
         "\"target\":\"/anti-phishing?url=http%3A%2F%2Fevil.test%2F\",\"version\":\"HTTP/1.1\","
         "\"status\":403,\"kind\":\"page\",\"language\":\"ja\",\"bytes\":3512,\"microseconds\":85,"
         "\"referrer\":\"http://portal.test/\",\"user_agent\":\"curl/7.88.1\",\"reference\":\"\"}\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Line(row.format, Sample()), row.line);
}

// The user a proxy named, the host and the reference: in their own fields of plain and json, the user in the
// combined formats' %u; bytes a client chose cannot split a field.
TEST(LogFormat, UserHostAndReference) {
    const struct {
        std::string_view user;
        std::string_view host;
        // Chooses the port vhost_combined adds when the host names none: 443 with TLS, 80 without.
        // A host with its own port keeps it, so evil.test:8443 stays as it is, and the colons
        // inside [2001:db8::1] do not count as a port.
        bool tls;
        std::string_view reference;
        // Looked for anywhere in the line, since the time stands before it; the later rows begin
        // at the user field to stay short.
        std::string plain;    // from the client to the method
        // The user stands outside quotes here, so its space and newline become %20 and %0A as in
        // plain, not the \x form of the quoted fields.
        std::string combined; // from the start to the time
        std::string vhost;    // the vhost_combined line's start
    } rows[] = {
        {"alice", "evil.test", false, "", " 192.0.2.7:50312 alice evil.test GET ", "192.0.2.7 - alice [",
         "evil.test:80 192.0.2.7 - alice ["},
        {"DOM\\a b\n", "evil.test:8443", true, "", " 192.0.2.7:50312 DOM\\a%20b%0A evil.test:8443 GET ",
         "192.0.2.7 - DOM\\a%20b%0A [", "evil.test:8443 192.0.2.7 - DOM\\a%20b%0A ["},
        {"", "", true, "", " 192.0.2.7:50312 - - GET ", "192.0.2.7 - - [", "-:443 192.0.2.7 - - ["},
        {"", "[2001:db8::1]", true, "", " - [2001:db8::1] GET ", "192.0.2.7 - - [", "[2001:db8::1]:443 192.0.2.7"},
        {"", "[2001:db8::1]:8080", false, "", " - [2001:db8::1]:8080 GET ", "192.0.2.7 - - [",
         "[2001:db8::1]:8080 192.0.2.7"},
        {"", "a b.test", false, "", " - a%20b.test GET ", "192.0.2.7 - - [", "a%20b.test:80 192.0.2.7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain);
        LogRecord record = Sample();
        record.user = row.user;
        record.host = row.host;
        record.tls = row.tls;
        EXPECT_NE(Line(LogFormat::kPlain, record).find(row.plain), std::string::npos)
            << Line(LogFormat::kPlain, record);
        // The text ends at the bracket or earlier, so only the line's start is compared and the
        // time plays no part.
        EXPECT_EQ(Line(LogFormat::kCombined, record).substr(0, row.combined.size()), row.combined);
        EXPECT_EQ(Line(LogFormat::kVhostCombined, record).substr(0, row.vhost.size()), row.vhost);
        // The parser undoes the JSON escapes, so the values are compared with the raw bytes that
        // were put in, a newline among them.
        const auto json = nlohmann::json::parse(Line(LogFormat::kJson, record));
        EXPECT_EQ(json["user"], row.user);
        EXPECT_EQ(json["host"], row.host);
    }
    // The reference stands between the language and the byte count, where a record without one has
    // "-".
    LogRecord record = Sample();
    record.reference = "R-7f3a";
    EXPECT_NE(Line(LogFormat::kPlain, record).find(" 403 page ja R-7f3a 3512 85us\n"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(Line(LogFormat::kJson, record))["reference"], "R-7f3a");
}

// An ICAP answer's line: the service beside the method (plain), after the user agent (combined), a field of its
// own (json); ICAP/1.0 for the version; a service that is bytes a client chose cannot split a field.
TEST(LogFormat, WholeIcapLineOfEachFormat) {
    // The HTTP sample turned into an ICAP one; client, host, status and the rest keep their
    // values, so what differs from the HTTP lines comes from the fields set here.
    LogRecord record = Sample();
    record.icap = true;
    record.method = "REQMOD";
    record.target = "http://evil.test/";
    record.service = "web-site-control";
    const struct {
        LogFormat format;
        // An empty service is still written as "-" in plain, which keeps the fields after it in
        // their places. Plain percent-encodes it, while combined quotes it and writes a quote
        // inside as \x22.
        std::string_view service;
        std::string line;
    } rows[] = {
        {LogFormat::kPlain, "web-site-control",
         "2026-12-25T16:38:00.123Z 192.0.2.7:50312 - evil.test REQMOD web-site-control http://evil.test/ 403 page ja "
         "- 3512 85us\n"},
        {LogFormat::kPlain, "",
         "2026-12-25T16:38:00.123Z 192.0.2.7:50312 - evil.test REQMOD - http://evil.test/ 403 page ja - 3512 85us\n"},
        {LogFormat::kPlain, "a b\n",
         "2026-12-25T16:38:00.123Z 192.0.2.7:50312 - evil.test REQMOD a%20b%0A http://evil.test/ 403 page ja - 3512 "
         "85us\n"},
        {LogFormat::kCombined, "web-site-control",
         "192.0.2.7 - - [25/Dec/2026:16:38:00 +0000] \"REQMOD http://evil.test/ ICAP/1.0\" 403 3512 "
         "\"http://portal.test/\" \"curl/7.88.1\" \"web-site-control\"\n"},
        {LogFormat::kCombined, "a\"b",
         "192.0.2.7 - - [25/Dec/2026:16:38:00 +0000] \"REQMOD http://evil.test/ ICAP/1.0\" 403 3512 "
         "\"http://portal.test/\" \"curl/7.88.1\" \"a\\x22b\"\n"},
        {LogFormat::kJson, "web-site-control",
         "{\"time\":\"2026-12-25T16:38:00.123Z\",\"client\":\"192.0.2.7\",\"port\":50312,\"user\":\"\","
         "\"host\":\"evil.test\",\"method\":\"REQMOD\","
         "\"target\":\"http://evil.test/\",\"service\":\"web-site-control\",\"version\":\"ICAP/1.0\","
         "\"status\":403,\"kind\":\"page\",\"language\":\"ja\",\"bytes\":3512,\"microseconds\":85,"
         "\"referrer\":\"http://portal.test/\",\"user_agent\":\"curl/7.88.1\",\"reference\":\"\"}\n"},
    };
    // One record serves all rows; the service is the one field that changes between them.
    for (const auto& row : rows) {
        record.service = row.service;
        EXPECT_EQ(Line(row.format, record), row.line);
    }
}

TEST(LogFormat, MissingFieldsAreDashesOrEmpty) {
    LogRecord record = Sample();
    record.referrer = {};
    record.userAgent = {};
    record.language = {};
    record.version = 10;
    // Compares from the version to the end of the line. The search is for capital " HTTP/", which
    // the target's lower-case http%3A cannot match.
    EXPECT_EQ(Line(LogFormat::kCombined, record).substr(Line(LogFormat::kCombined, record).find(" HTTP/")),
              " HTTP/1.0\" 403 3512 \"-\" \"-\"\n");
    // The first dash is the language that was cleared, the second the reference the sample never
    // had.
    EXPECT_NE(Line(LogFormat::kPlain, record).find(" 403 page - - 3512 "), std::string::npos);
    // In json a missing text stays as a key with an empty value, not a dash, so a reader finds the
    // same keys. The object is const, and operator[] on a const object needs the key to exist.
    const auto json = nlohmann::json::parse(Line(LogFormat::kJson, record));
    EXPECT_EQ(json["referrer"], "");
    EXPECT_EQ(json["language"], "");
    EXPECT_EQ(json["version"], "HTTP/1.0");
}

// Port 0 means that no port is known: plain then writes the address alone. With a port, an IPv6
// address gets brackets, or 2001:db8::7 and 443 would run together; combined has no port and
// leaves the address bare.
TEST(LogFormat, ClientWithAndWithoutPort) {
    const struct {
        std::string_view client;
        std::uint16_t port;
        std::string plain;
        std::string combined;
    } rows[] = {
        {"192.0.2.7", 50312, " 192.0.2.7:50312 - evil.test GET ", "192.0.2.7 - - "},
        {"2001:db8::7", 443, " [2001:db8::7]:443 - evil.test GET ", "2001:db8::7 - - "},
        {"198.51.100.1", 0, " 198.51.100.1 - evil.test GET ", "198.51.100.1 - - "},
        {"", 0, " - - evil.test GET ", "- - - "},
    };
    for (const auto& row : rows) {
        LogRecord record = Sample();
        record.client = row.client;
        record.clientPort = row.port;
        EXPECT_NE(Line(LogFormat::kPlain, record).find(row.plain), std::string::npos) << row.plain;
        EXPECT_EQ(Line(LogFormat::kCombined, record).substr(0, row.combined.size()), row.combined);
        const auto json = nlohmann::json::parse(Line(LogFormat::kJson, record));
        EXPECT_EQ(json["client"], row.client);
        // Unlike the empty texts, an unknown port leaves its key out, so 0 is not read as a real
        // port.
        EXPECT_EQ(json.contains("port"), row.port != 0);
    }
}

TEST(LogFormat, Times) {
    const struct {
        system_clock::time_point time;
        std::string iso;
        std::string common;
    } rows[] = {
        {Time(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00.000Z", "[01/Jan/1970:00:00:00 +0000]"},
        {Time(2000, 2, 29, 23, 59, 59, 999), "2000-02-29T23:59:59.999Z", "[29/Feb/2000:23:59:59 +0000]"},
        {Time(2026, 12, 31, 9, 5, 7, 40), "2026-12-31T09:05:07.040Z", "[31/Dec/2026:09:05:07 +0000]"},
    };
    for (const auto& row : rows) {
        LogRecord record = Sample();
        record.time = row.time;
        // The extra character is the space after the time, which shows that the field ends there.
        EXPECT_EQ(Line(LogFormat::kPlain, record).substr(0, row.iso.size() + 1), row.iso + " ");
        EXPECT_NE(Line(LogFormat::kCombined, record).find(" - - " + row.common + " "), std::string::npos);
        EXPECT_EQ(nlohmann::json::parse(Line(LogFormat::kJson, record))["time"], row.iso);
    }
}

// Whatever the client sent, a line stays one line, its fields stay apart, and a JSON line stays valid JSON.
TEST(LogFormat, ClientBytesCannotBreakALine) {
    const struct {
        // The NUL row gives its length of 6, as a string built from the bare literal would end at
        // the NUL.
        std::string sent;     // as the target, the referrer, the user agent, the user and the host
        // Space, control bytes, DEL and bytes from 0x80 up become %XX, because a space separates
        // fields here. Quotes and backslashes do no harm in an unquoted field and stay.
        std::string plain;    // the target in a plain line
        // The quotes hold the field together, so a space may stay, but a quote or backslash must
        // be written as \x22 or \x5C or it could end the field early.
        std::string combined; // in a combined line's quoted fields
        // Valid UTF-8 comes back unchanged. Otherwise each bad byte becomes one U+FFFD (EF BF BD):
        // the two bytes E2 82 of a sequence cut short give two of them, the four bytes of F4 90 80
        // 80 give four.
        std::string json;     // the value a JSON parser reads back
    } rows[] = {
        {"/a b", "/a%20b", "/a b", "/a b"},
        {"/\"q\"\\", "/\"q\"\\", "/\\x22q\\x22\\x5C", "/\"q\"\\"},
        {"/x\r\nGET /forged", "/x%0D%0AGET%20/forged", "/x\\x0D\\x0AGET /forged", "/x\r\nGET /forged"},
        {"/tab\tdel\x7F", "/tab%09del%7F", "/tab\\x09del\\x7F", "/tab\tdel\x7F"},
        {"/caf\xC3\xA9", "/caf%C3%A9", "/caf\\xC3\\xA9", "/caf\xC3\xA9"},
        {"/\xF0\x9F\x98\x80", "/%F0%9F%98%80", "/\\xF0\\x9F\\x98\\x80", "/\xF0\x9F\x98\x80"},
        // Not UTF-8: a lone byte, an overlong '/', a surrogate, a sequence cut short, past U+10FFFF.
        {"/\xFF", "/%FF", "/\\xFF", "/\xEF\xBF\xBD"},
        {"/\xC0\xAF", "/%C0%AF", "/\\xC0\\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/\xED\xA0\x80", "/%ED%A0%80", "/\\xED\\xA0\\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/\xE2\x82", "/%E2%82", "/\\xE2\\x82", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/\xF4\x90\x80\x80", "/%F4%90%80%80", "/\\xF4\\x90\\x80\\x80",
         "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("/nul\0x", 6), "/nul%00x", "/nul\\x00x", std::string("/nul\0x", 6)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain);
        LogRecord record = Sample();
        record.target = row.sent;
        record.referrer = row.sent;
        record.userAgent = row.sent;
        record.user = row.sent;
        record.host = row.sent;
        const std::string plain = Line(LogFormat::kPlain, record);
        // The method before and the status after the target show that it is still one field in its
        // own place.
        EXPECT_NE(plain.find(" GET " + row.plain + " 403 "), std::string::npos) << plain;
        const std::string combined = Line(LogFormat::kCombined, record);
        // Three quoted fields in a row, the request, the referrer and the user agent, up to the
        // end of the line: a quote let through in one of them would shift the rest.
        EXPECT_NE(combined.find("\"GET " + row.combined + " HTTP/1.1\" 403 3512 \"" + row.combined + "\" \"" +
                                row.combined + "\"\n"),
                  std::string::npos)
            << combined;
        const std::string json = Line(LogFormat::kJson, record);
        // parse throws on a raw control byte or invalid UTF-8, so a line that is not valid JSON
        // fails here before any value is compared.
        const auto parsed = nlohmann::json::parse(json);
        EXPECT_EQ(parsed["target"], row.json);
        EXPECT_EQ(parsed["user_agent"], row.json);
        EXPECT_EQ(parsed["user"], row.json);
        EXPECT_EQ(parsed["host"], row.json);
        // Twelve fields of plain and their spaces, whatever was sent.
        EXPECT_EQ(std::count(plain.begin(), plain.end(), ' '), 11) << plain;
        // The first newline has to be the last byte, which rules out both a second line and a
        // missing end. vhost_combined is included because it also writes the host.
        for (const std::string& line : {plain, combined, json, Line(LogFormat::kVhostCombined, record)})
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

TEST(LogFormat, LongFieldsAreCut) {
    const std::string target = "/" + std::string(64 * 1024, 'a');
    // 0xFF is a costly byte to write, four characters as \xFF in the combined formats, so the
    // limits are tested near their longest output.
    const std::string agent(16 * 1024, '\xFF');
    LogRecord record = Sample();
    record.target = target;
    record.userAgent = agent;
    record.referrer = agent;
    // 24 bytes, of which the first 16 are kept.
    record.method = std::string_view("PROPFINDPROPFINDPROPFIND");
    const struct {
        LogFormat format;
        // The bytes kept of each long field times the widest escape, plus room for the short
        // fields. For plain: 8192 of target, 256 each of user and host at up to 3 characters, and
        // 400 more, 10128 in all. Raising a field's limit means raising this too.
        std::size_t most;
    } rows[] = {{LogFormat::kPlain, 8192 + 3 * 2 * 256 + 400},
                {LogFormat::kCombined, 8192 + 2 * 4 * 1024 + 4 * 256 + 200},
                {LogFormat::kVhostCombined, 8192 + 2 * 4 * 1024 + 7 * 256 + 200},
                {LogFormat::kJson, 8192 + 2 * 6 * 1024 + 2 * 6 * 256 + 400}};
    // A control byte takes three characters as %01 and up to six as a JSON escape, so the user is
    // at its widest as well.
    const std::string user(4096, '\x01');
    const std::string host(4096, 'h');
    record.user = user;
    record.host = host;
    for (const auto& row : rows) {
        const std::string line = Line(row.format, record);
        EXPECT_LE(line.size(), row.most);
        // The newline survives the cuts; without it the next record would run on in the same line.
        EXPECT_EQ(line.back(), '\n');
    }
    const auto parsed = nlohmann::json::parse(Line(LogFormat::kJson, record));
    // Measured after parsing, so this is the number of bytes kept of the value, without any
    // escapes.
    EXPECT_EQ(parsed["target"].get<std::string>().size(), 8192u);
    EXPECT_EQ(parsed["host"].get<std::string>().size(), 256u);
    EXPECT_EQ(parsed["method"], "PROPFINDPROPFIND");
    // The plain line keeps the target as far as the json one does (a category list past 200 bytes stays whole).
    const std::string plain = Line(LogFormat::kPlain, record);
    // The slash and 8191 letters make 8192 bytes, and the space right after them shows that the
    // cut falls exactly there.
    EXPECT_NE(plain.find(" /" + std::string(8191, 'a') + " 403 "), std::string::npos);
}

// A cut never splits a character: the JSON value ends at the last whole character within the limit.
TEST(LogFormat, JsonCutKeepsCharactersWhole) {
    std::string target = "/" + std::string(8189, 'a') + "\xE3\x81\x82"; // 8190 + 3 bytes: the character passes 8192
    LogRecord record = Sample();
    record.target = target;
    const auto parsed = nlohmann::json::parse(Line(LogFormat::kJson, record));
    // Two of the character's three bytes would still fit within 8192. Cut there, they would read
    // back as two U+FFFD, so the whole character goes and 8190 bytes remain.
    EXPECT_EQ(parsed["target"], target.substr(0, 8190));
}

} // namespace
} // namespace blockpage::server
