// The ICAP request reader over a table of messages, each read whole and byte by byte: what it reads of good ones,
// and the ICAP status, and whether the connection closes, for bad ones.
#include "server/icap/icap_request.h"

#include "server/request_answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace blockpage::server::icap {
namespace {

using Status = RequestReader::Status;

// The reader calls this with the service name taken from the URI. Names it turns down, such as
// "parental" and "nothing" in the table, lead to a 404.
bool IsService(std::string_view name) {
    return name == "web-site-control" || name == "anti-phishing";
}

// The target is in absolute form and holds a percent escape and angle brackets, so a reader that
// decoded or escaped it would be caught by the comparison with the raw target further down. The
// closing blank line belongs to the head and is counted in its size.
const std::string kHttpHead = "GET http://gambling.test/a%41b?x=<y> HTTP/1.1\r\nHost: gambling.test\r\n"
                              "Accept: text/html\r\nSec-Fetch-Dest: document\r\nAccept-Language: de, en;q=0.5\r\n\r\n";
// The offset at which the body, or null-body, starts when this head comes first. It has to be
// defined after kHttpHead, since variables of one source file are initialised in the order they
// are written.
const std::string kSize = std::to_string(kHttpHead.size());

// Each field in fields must bring its own CRLF, because only the blank line that ends the ICAP
// head is added here. An empty string leaves a head with Host alone, which is how the case without
// Encapsulated is made.
std::string Reqmod(const std::string& fields, const std::string& rest) {
    return "REQMOD icap://127.0.0.1:1344/web-site-control?verdict-reason=black-list ICAP/1.0\r\nHost: 127.0.0.1\r\n" +
           fields + "\r\n" + rest;
}

// A REQMOD whose encapsulated request is head alone.
std::string EncapsulatedHead(const std::string& head) {
    // The offset is computed from the head passed in, so it always fits, and a refusal of such a
    // message comes from the HTTP head's content and not from a wrong section size.
    return Reqmod("Encapsulated: req-hdr=0, null-body=" + std::to_string(head.size()) + "\r\n", head);
}

// The table fills this by position, so a new member belongs at the end with a default. Most
// refusals close the connection, hence close defaults to true and only the cases that keep it open
// have to say false.
struct Case {
    const char* name;
    std::string message;
    Status status;
    unsigned refusal = 0;                   // the ICAP status of a refusal
    bool close = true;                      // whether a refusal closes the connection
    // The default npos means the whole message, since the test takes the smaller of this and the
    // message size. Only a message with bytes of a following request needs a real length.
    std::size_t length = std::string::npos; // bytes of the message that are the request (the rest is the next one's)
};

// The last status the reader gave and the bytes it took over all calls, so that both ways of
// reading can be compared with the same case.
struct Outcome {
    Status status = Status::kMore;
    std::size_t consumed = 0;
};

Outcome ReadWhole(RequestReader& reader, std::string_view message) {
    Outcome outcome;
    outcome.status = reader.Read(message, outcome.consumed);
    return outcome;
}

// As a slow client sends it: one more byte each time, the bytes not consumed kept.
Outcome ReadByteByByte(RequestReader& reader, std::string_view message) {
    Outcome outcome;
    std::string pending;
    // The reader may consume a finished piece while still answering kMore, so pending holds only
    // what it has not taken, and the counts are added up. For example, if it takes 40 bytes and
    // later 60, outcome.consumed is 100.
    for (const char c : message) {
        pending.push_back(c);
        std::size_t consumed = 0;
        outcome.status = reader.Read(pending, consumed);
        outcome.consumed += consumed;
        // Consumed bytes must go before the next call; the reader has already taken them in and
        // would otherwise see them twice.
        pending.erase(0, consumed);
        // Stopping at the first final status leaves later bytes unsent. In the pipelined case the
        // following "OPTIONS /x" is therefore never offered, and the count still equals the first
        // request's length.
        if (outcome.status != Status::kMore) break;
    }
    return outcome;
}

class IcapRequestTest : public testing::TestWithParam<Case> {};

TEST_P(IcapRequestTest, ReadsWholeAndByteByByte) {
    const Case& c = GetParam();
    for (const bool byByte : {false, true}) {
        SCOPED_TRACE(byByte ? "byte by byte" : "whole");
        // Each way of reading gets its own reader, because a reader keeps its state until Reset
        // and the first pass would otherwise leak into the second.
        RequestReader reader(IsService);
        const Outcome outcome = byByte ? ReadByteByByte(reader, c.message) : ReadWhole(reader, c.message);
        // A fatal check, since the refusal read below has a meaning only if the status came out as
        // expected.
        ASSERT_EQ(outcome.status, c.status);
        if (c.status == Status::kRefused) {
            EXPECT_EQ(reader.refusal().status, c.refusal);
            EXPECT_EQ(reader.refusal().close, c.close);
            // The text is for the server's own use: WriteRefusal does not put it in the answer, so
            // an empty one would go unnoticed by the answer tests.
            EXPECT_FALSE(reader.refusal().text.empty());
            // A connection that stays has read the whole message.
            if (!c.close) {
                // The next request starts right after the consumed bytes, so an exact count
                // matters when the connection stays. When it closes, the rest is dropped and the
                // count is left unchecked.
                EXPECT_EQ(outcome.consumed, std::min(c.length, c.message.size()));
            }
        }
        if (c.status == Status::kRequest) {
            EXPECT_EQ(outcome.consumed, std::min(c.length, c.message.size()));
        }
    }
}

// The value alone is as long as the whole head may be, so the name and the request line push it
// past the limit. The case using it never sends the closing blank line, so the reader must refuse
// by size and not wait for the end.
const std::string kLongField = "X-Long: " + std::string(kHeadLimit, 'a') + "\r\n";

// Chunk sizes are hex: 10000 is 65536 bytes, exactly kBodyLimit, and passes; 10001 gets 413 from
// its size line alone, before any data. The sum counts too: 8000 and 8001 make 10001. A size of
// more than 16 digits must give 413 and not wrap to a small number. A chunk-size line may hold
// kChunkLineLimit characters without its CRLF: "1;" and limit - 2 more pass, one more gets 400. A
// 404, 405 or 501 keeps the connection when the message has no body, and closes it when a body is
// announced.
INSTANTIATE_TEST_SUITE_P(
    Messages, IcapRequestTest,
    testing::Values(
        Case{"options", "OPTIONS icap://127.0.0.1:1344/web-site-control ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
             Status::kRequest},
        Case{"options null body", "OPTIONS /anti-phishing ICAP/1.0\r\nEncapsulated: null-body=0\r\n\r\n",
             Status::kRequest},
        Case{"reqmod null body", Reqmod("Encapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead),
             Status::kRequest},
        // Squid after OPTIONS said Preview: 0.
        Case{"reqmod preview 0",
             Reqmod("Preview: 0\r\nEncapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "0\r\n\r\n"),
             Status::kRequest},
        Case{"reqmod whole body", Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                                         kHttpHead + "5\r\nhello\r\n3;x=y\r\nabc\r\n0; ieof\r\n\r\n"),
             Status::kRequest},
        Case{"reqmod body with trailer",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "1\r\na\r\n0\r\nT: v\r\n\r\n"),
             Status::kRequest},
        Case{"body up to the limit",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                    kHttpHead + "10000\r\n" + std::string(kBodyLimit, 'b') + "\r\n0\r\n\r\n"),
             Status::kRequest},
        // The next request, sent with this one, is left for the next read.
        Case{"pipelined", Reqmod("Encapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead) + "OPTIONS /x",
             Status::kRequest, 0, true, Reqmod("Encapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead).size()},
        Case{"unfinished", Reqmod("Encapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead.substr(0, 20)),
             Status::kMore},

        // Malformed ICAP lines and fields.
        Case{"no uri", "REQMOD\r\n\r\n", Status::kRefused, 400},
        Case{"two spaces", "REQMOD  icap://h/web-site-control ICAP/1.0\r\n\r\n", Status::kRefused, 400},
        Case{"extra word", "OPTIONS icap://h/web-site-control ICAP/1.0 x\r\n\r\n", Status::kRefused, 400},
        Case{"http version", "OPTIONS icap://h/web-site-control HTTP/1.1\r\n\r\n", Status::kRefused, 400},
        Case{"other icap version", "OPTIONS icap://h/web-site-control ICAP/1.1\r\n\r\n", Status::kRefused, 505},
        Case{"relative uri", "OPTIONS web-site-control ICAP/1.0\r\n\r\n", Status::kRefused, 400},
        Case{"field without colon", "OPTIONS icap://h/web-site-control ICAP/1.0\r\nHost 127.0.0.1\r\n\r\n",
             Status::kRefused, 400},
        Case{"space before colon", "OPTIONS icap://h/web-site-control ICAP/1.0\r\nHost : h\r\n\r\n", Status::kRefused,
             400},
        Case{"continuation line", "OPTIONS icap://h/web-site-control ICAP/1.0\r\nHost: h\r\n x\r\n\r\n",
             Status::kRefused, 400},
        Case{"bare cr in a value", "OPTIONS icap://h/web-site-control ICAP/1.0\r\nHost: a\rb\r\n\r\n",
             Status::kRefused, 400},
        Case{"head too long", "OPTIONS icap://h/web-site-control ICAP/1.0\r\n" + kLongField, Status::kRefused, 400},
        Case{"bad preview", Reqmod("Preview: many\r\nEncapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead),
             Status::kRefused, 400},

        // Encapsulated that is missing, malformed or lies about the sections.
        Case{"reqmod without encapsulated", Reqmod("", kHttpHead), Status::kRefused, 400},
        Case{"two encapsulated", Reqmod("Encapsulated: null-body=0\r\nEncapsulated: null-body=0\r\n", ""),
             Status::kRefused, 400},
        Case{"reqmod without request head", Reqmod("Encapsulated: null-body=0\r\n", ""), Status::kRefused, 400},
        Case{"reqmod with a response", Reqmod("Encapsulated: res-hdr=0, null-body=" + kSize + "\r\n", kHttpHead),
             Status::kRefused, 400},
        Case{"no body entity", Reqmod("Encapsulated: req-hdr=0\r\n", kHttpHead), Status::kRefused, 400},
        Case{"body not last", Reqmod("Encapsulated: null-body=0, req-hdr=0\r\n", kHttpHead), Status::kRefused, 400},
        Case{"offsets not growing", Reqmod("Encapsulated: req-hdr=0, null-body=0\r\n", kHttpHead), Status::kRefused,
             400},
        Case{"first offset not 0", Reqmod("Encapsulated: req-hdr=5, null-body=" + kSize + "\r\n", kHttpHead),
             Status::kRefused, 400},
        Case{"offset not a number", Reqmod("Encapsulated: req-hdr=0, null-body=-1\r\n", kHttpHead), Status::kRefused,
             400},
        Case{"unknown section", Reqmod("Encapsulated: req-hdr=0, x-body=" + kSize + "\r\n", kHttpHead),
             Status::kRefused, 400},
        Case{"offset short of the head",
             Reqmod("Encapsulated: req-hdr=0, null-body=" + std::to_string(kHttpHead.size() - 2) + "\r\n", kHttpHead),
             Status::kRefused, 400},
        Case{"offset past the head",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + std::to_string(kHttpHead.size() + 3) + "\r\n",
                    kHttpHead + "0\r\n\r\n"),
             Status::kRefused, 400},
        Case{"encapsulated head too long", Reqmod("Encapsulated: req-hdr=0, null-body=90000\r\n", kHttpHead),
             Status::kRefused, 400},
        Case{"malformed http line", Reqmod("Encapsulated: req-hdr=0, null-body=16\r\n", "GET /\r\nHost: x\r\n\r\n"),
             Status::kRefused, 400},
        Case{"malformed http version",
             Reqmod("Encapsulated: req-hdr=0, null-body=26\r\n", "GET / HTTP/2.0\r\nHost: x\r\n\r\n"),
             Status::kRefused, 400},
        Case{"malformed http field",
             Reqmod("Encapsulated: req-hdr=0, null-body=25\r\n", "GET / HTTP/1.1\r\nHost x\r\n\r\n"),
             Status::kRefused, 400},
        // A request that names no address: the page would show what its client chose, or nothing.
        Case{"http Host that is no host", EncapsulatedHead("GET /x HTTP/1.1\r\nHost: bank.test@evil.test\r\n\r\n"),
             Status::kRefused, 400},
        Case{"http Host with a blank", EncapsulatedHead("GET /x HTTP/1.1\r\nHost: a b\r\n\r\n"), Status::kRefused,
             400},
        Case{"http origin form without Host", EncapsulatedHead("GET /x HTTP/1.1\r\n\r\n"), Status::kRefused, 400},
        Case{"http asterisk form", EncapsulatedHead("GET * HTTP/1.1\r\nHost: a.test\r\n\r\n"), Status::kRefused,
             400},

        // Bad chunks, and a body past the limit.
        Case{"chunk size not hex", Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "zz\r\n"),
             Status::kRefused, 400},
        Case{"chunk size empty", Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + ";x\r\n"),
             Status::kRefused, 400},
        Case{"chunk size negative", Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "-1\r\n"),
             Status::kRefused, 400},
        Case{"chunk size line too long",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "1;" + std::string(300, 'x')),
             Status::kRefused, 400},
        // A line's bound holds whether its CRLF came with it or later (the whole read and the byte-by-byte one).
        Case{"trailer line too long",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                    kHttpHead + "0\r\nT: " + std::string(300, 'x') + "\r\n\r\n"),
             Status::kRefused, 400},
        Case{"chunk-size line at the limit",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                    kHttpHead + "1;" + std::string(kChunkLineLimit - 2, 'x') + "\r\na\r\n0\r\n\r\n"),
             Status::kRequest},
        Case{"chunk-size line past the limit",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                    kHttpHead + "1;" + std::string(kChunkLineLimit - 1, 'x') + "\r\na\r\n0\r\n\r\n"),
             Status::kRefused, 400},
        Case{"chunk longer than said",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "2\r\nabc\r\n0\r\n\r\n"),
             Status::kRefused, 400},
        Case{"chunk size overflowing",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "ffffffffffffffffff1\r\n"),
             Status::kRefused, 413},
        Case{"one chunk past the limit",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + "10001\r\n"), Status::kRefused,
             413},
        Case{"chunks past the limit",
             Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n",
                    kHttpHead + "8000\r\n" + std::string(0x8000, 'b') + "\r\n8001\r\n"),
             Status::kRefused, 413},
        Case{"too many chunks",
             [] {
                 std::string body;
                 // The <= makes one chunk more than kChunkCountLimit. No zero chunk follows, so
                 // the refusal has to come while the chunks are still being read.
                 for (std::size_t i = 0; i <= kChunkCountLimit; ++i)
                     body += "1\r\nb\r\n";
                 // This runs inside a lambda called on the spot, since the loop that builds the
                 // body cannot stand in the list of values.
                 return Reqmod("Encapsulated: req-hdr=0, req-body=" + kSize + "\r\n", kHttpHead + body);
             }(),
             Status::kRefused, 413},

        // Methods and services the server does not serve: the connection stays when nothing of the message is left.
        Case{"unknown service", "OPTIONS icap://h/parental ICAP/1.0\r\n\r\n", Status::kRefused, 404, false},
        Case{"unknown service of a reqmod",
             "REQMOD icap://h/nothing ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=" + kSize + "\r\n\r\n" + kHttpHead,
             Status::kRefused, 404, false},
        Case{"unknown service with a body",
             "REQMOD icap://h/nothing ICAP/1.0\r\nEncapsulated: req-hdr=0, req-body=" + kSize + "\r\n\r\n" + kHttpHead,
             Status::kRefused, 404, true},
        Case{"respmod", "RESPMOD icap://h/web-site-control ICAP/1.0\r\nEncapsulated: req-hdr=0, res-hdr=" + kSize +
                            ", res-body=" + std::to_string(kHttpHead.size() + 19) + "\r\n\r\n" + kHttpHead +
                            "HTTP/1.1 200 OK\r\n\r\n",
             Status::kRefused, 405, true},
        Case{"respmod without body",
             "RESPMOD icap://h/web-site-control ICAP/1.0\r\nEncapsulated: res-hdr=0, null-body=19\r\n\r\n"
             "HTTP/1.1 200 OK\r\n\r\n",
             Status::kRefused, 405, false},
        Case{"unknown method", "PATCH icap://h/web-site-control ICAP/1.0\r\n\r\n", Status::kRefused, 501, false}),
    [](const testing::TestParamInfo<Case>& param) {
        // GoogleTest accepts only letters, digits and underscores here, so "reqmod preview 0"
        // becomes "reqmod_preview_0". Names must also stay unique after this: two that differ only
        // in punctuation would clash.
        std::string name = param.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The service and its query from each form of the URI: Squid writes icaps:// over TLS.
TEST(IcapRequestReader, TakesTheServiceFromEachFormOfTheUri) {
    // The three forms are a full URI with a port, one with an upper-case scheme and no port, and a
    // bare path. All must give the same service and query, so the scheme is matched without regard
    // to case and the host plays no part.
    for (const std::string uri : {"icap://127.0.0.1:1344/web-site-control?verdict-reason=black-list",
                                  "ICAPS://127.0.0.1/web-site-control?verdict-reason=black-list",
                                  "/web-site-control?verdict-reason=black-list"}) {
        RequestReader reader(IsService);
        const std::string message = "OPTIONS " + uri + " ICAP/1.0\r\n\r\n";
        std::size_t consumed = 0;
        ASSERT_EQ(reader.Read(message, consumed), Status::kRequest) << uri;
        // The service comes without its leading slash, and the query below without the question
        // mark.
        EXPECT_EQ(reader.request().service, "web-site-control") << uri;
        EXPECT_EQ(reader.request().query, "verdict-reason=black-list") << uri;
    }
}

TEST(IcapRequestReader, ReadsTheEncapsulatedRequest) {
    RequestReader reader(IsService);
    const std::string message = Reqmod("Encapsulated: req-hdr=0, null-body=" + kSize + "\r\n", kHttpHead);
    std::size_t consumed = 0;
    ASSERT_EQ(reader.Read(message, consumed), Status::kRequest);
    // The request is a reference into the reader, so it must be used before a Reset, which clears
    // the fields.
    const Request& request = reader.request();
    EXPECT_EQ(request.method, Method::kReqmod);
    EXPECT_EQ(request.service, "web-site-control");
    EXPECT_EQ(request.query, "verdict-reason=black-list");
    // This follows from null-body in Encapsulated; a message with req-body would have one.
    EXPECT_FALSE(request.hasBody);
    EXPECT_EQ(request.http.method, "GET");
    // The target stays exactly as the client wrote it: %41 is not turned into A, and the brackets
    // are not escaped. Whoever puts it on a page has to escape it there.
    EXPECT_EQ(request.http.target, "http://gambling.test/a%41b?x=<y>");
    // The version is one number made of both digits, so HTTP/1.1 reads as 11.
    EXPECT_EQ(request.http.version, 11u);
    EXPECT_EQ(request.http.host, "gambling.test");
    EXPECT_EQ(request.http.accept, "text/html");
    EXPECT_EQ(request.http.secFetchDest, "document");
    EXPECT_EQ(request.http.acceptLanguage, "de, en;q=0.5");
    // The message names no client and no user, and that shows as empty strings, not as an error.
    EXPECT_EQ(request.clientIp, "");
    EXPECT_EQ(request.clientUsername, "");
}

// The client and user an ICAP client names are read as sent (the first of each), to be judged by the session.
TEST(IcapRequestReader, ReadsTheClientAndUserNamed) {
    RequestReader reader(IsService);
    // Both fields come twice, and the later values must not replace the first ones. The lower-case
    // "x-client-username" also shows that field names are matched without regard to case.
    const std::string message = Reqmod("X-Client-IP: 198.51.100.7\r\nx-client-username: YWxpY2U=\r\n"
                                       "X-Client-IP: 6.6.6.6\r\nX-Client-Username: mallory\r\n"
                                       "Encapsulated: req-hdr=0, null-body=" +
                                           kSize + "\r\n",
                                       kHttpHead);
    std::size_t consumed = 0;
    ASSERT_EQ(reader.Read(message, consumed), Status::kRequest);
    EXPECT_EQ(reader.request().clientIp, "198.51.100.7");
    EXPECT_EQ(reader.request().clientUsername, "YWxpY2U=");
    // Without this clearing, a later request on the same connection that names no client would be
    // taken for one from the client before it.
    reader.Reset();
    EXPECT_EQ(reader.request().clientIp, "");
}

// One reader serves a connection's requests in turn.
TEST(IcapRequestReader, ServesTheNextRequestAfterReset) {
    RequestReader reader(IsService);
    // An unknown service without a body is refused but keeps the connection, which makes it a
    // fitting first message for checking that the reader recovers.
    const std::string first = "OPTIONS icap://h/nothing ICAP/1.0\r\n\r\n";
    const std::string second = "REQMOD icap://h/anti-phishing ICAP/1.0\r\nEncapsulated: req-hdr=0, null-body=" + kSize +
                               "\r\n\r\n" + kHttpHead;
    const std::string both = first + second;
    std::size_t consumed = 0;
    // Both messages are in the buffer at once, yet the reader must stop at the end of the refused
    // one. Had it taken more, the start of the second request would be lost.
    ASSERT_EQ(reader.Read(both, consumed), Status::kRefused);
    EXPECT_EQ(consumed, first.size());
    // A final status ends the reader's work on a message, and Reset has to come before the next
    // Read. Begun then says false, as no byte of a new request has been read.
    reader.Reset();
    EXPECT_FALSE(reader.Begun());
    std::size_t next = 0;
    // The view starts at the first byte not consumed and points into both, which has to live until
    // the read is done.
    ASSERT_EQ(reader.Read(std::string_view(both).substr(consumed), next), Status::kRequest);
    EXPECT_EQ(next, second.size());
    EXPECT_EQ(reader.request().service, "anti-phishing");
    EXPECT_EQ(reader.request().http.host, "gambling.test");
}

// A form an encapsulated POST carries: kept only when the route wants it, the rest after a preview asked for with
// 100 Continue (kContinue), bounded by the form's limit; else dropped as any body is.
TEST(IcapForm, KeptWhereARouteWantsIt) {
    // The parts and statuses go together by index, so both lists need the same length: the status
    // at i is what Read must say once part i has been added.
    struct FormCase {
        const char* name;
        std::string type;               // the encapsulated Content-Type
        std::string preview;            // the ICAP Preview field, or none
        bool wanted;                    // what the route says
        std::vector<std::string> parts; // sent one after another, each after the reader's last status
        std::vector<Status> statuses;   // what Read says after each part
        std::string formBody;           // kept at the end
        unsigned refusal = 0;
    };
    const std::string form = "application/x-www-form-urlencoded";
    // One byte over the limit is the smallest form that has to be refused.
    const std::string big(blockpage::server::kFormBodyLimit + 1, 'f');
    // Chunk sizes go over the wire in hex without a prefix, which %zx gives; a size of 65537 would
    // be written as 10001. The buffer holds 15 digits and the closing zero.
    const std::string hex = [&] {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%zx", big.size());
        return std::string(digits);
    }();
    // In the second case the preview brings the 3 bytes "k=v" and a plain zero chunk, so the
    // reader says kContinue; the 4 bytes "&x=1" then complete "k=v&x=1". With "0; ieof" the
    // preview was the whole body, so no kContinue comes and nothing more is awaited. A form nobody
    // wants, or a body of another type, ends as kRequest after its preview with formBody empty. A
    // form over the limit gets 413 whether it comes at once or after kContinue.
    const FormCase cases[] = {
        {"preview 0, then the rest",
         form,
         "0",
         true,
         {"0\r\n\r\n", "7\r\nk=v&x=1\r\n0\r\n\r\n"},
         {Status::kContinue, Status::kRequest},
         "k=v&x=1"},
        {"a preview of 3, then the rest",
         form + "; charset=UTF-8",
         "3",
         true,
         {"3\r\nk=v\r\n0\r\n\r\n", "4\r\n&x=1\r\n0\r\n\r\n"},
         {Status::kContinue, Status::kRequest},
         "k=v&x=1"},
        {"the whole form in its preview", form, "8", true, {"3\r\nk=v\r\n0; ieof\r\n\r\n"}, {Status::kRequest}, "k=v"},
        {"no preview", form, "", true, {"3\r\nk=v\r\n2\r\n&y\r\n0\r\n\r\n"}, {Status::kRequest}, "k=v&y"},
        {"not wanted: the preview is all", form, "0", false, {"0\r\n\r\n"}, {Status::kRequest}, ""},
        {"not a form", "text/plain", "0", true, {"0\r\n\r\n"}, {Status::kRequest}, ""},
        {"a form too long", form, "", true, {hex + "\r\n" + big + "\r\n0\r\n\r\n"}, {Status::kRefused}, "", 413},
        {"a form too long after its preview",
         form,
         "0",
         true,
         {"0\r\n\r\n", hex + "\r\n" + big + "\r\n0\r\n\r\n"},
         {Status::kContinue, Status::kRefused},
         "",
         413},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head =
            "POST http://b.test/.blockpage/form HTTP/1.1\r\nHost: b.test\r\nContent-Type: " + c.type + "\r\n\r\n";
        // An empty preview leaves the Preview field out altogether, which differs from "Preview:
        // 0": the body then comes whole, and the reader has no cause to say kContinue.
        const std::string message =
            Reqmod((c.preview.empty() ? "" : "Preview: " + c.preview + "\r\n") +
                       "Encapsulated: req-hdr=0, req-body=" + std::to_string(head.size()) + "\r\n",
                   head);
        std::string seen;
        // The reader calls this during Read, once the encapsulated head is known, to decide
        // whether to keep the body. It captures seen and c by reference, so both have to outlive
        // the reader.
        RequestReader reader(IsService, [&](const HttpRequestHead& http) {
            seen = http.method + " " + http.target;
            return c.wanted;
        });
        // The head goes out together with the first part, as a client sends its preview without
        // waiting for an answer.
        std::string pending = message + c.parts[0];
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            // A later part is added only after the status before it has been checked, as a client
            // sends the rest only once it has the 100 Continue.
            if (i > 0) pending += c.parts[i];
            std::size_t consumed = 0;
            ASSERT_EQ(reader.Read(pending, consumed), c.statuses[i]) << "after part " << i;
            // What the reader left stays in pending and is put before the next part; what it took
            // must not be offered again.
            pending.erase(0, consumed);
        }
        // Only a form's route is asked.
        EXPECT_EQ(seen, c.type == "text/plain" ? "" : "POST http://b.test/.blockpage/form");
        if (c.refusal) {
            EXPECT_EQ(reader.refusal().status, c.refusal);
            // After a refusal the unread bytes and the form have no defined content to compare, so
            // the remaining checks are skipped.
            continue;
        }
        // Nothing may be left over, the closing zero chunk and its blank line included, or the
        // next request on the connection would start in the wrong place.
        EXPECT_EQ(pending, "");
        EXPECT_EQ(reader.request().formBody, c.formBody);
        // The type is kept with its parameters, so "; charset=UTF-8" is still there although the
        // body was recognised as a form.
        EXPECT_EQ(reader.request().http.contentType, c.type);
    }
}

// The fields the routes read travel from the encapsulated head: Origin, Sec-Fetch-Site, the Cookie fields as one.
TEST(IcapForm, TheFieldsTheRoutesRead) {
    // Two Cookie fields, one in lower case, must come out as one value joined by "; ": "a=1" and
    // "b=2; c=3" give "a=1; b=2; c=3".
    const std::string head = "GET http://b.test/ HTTP/1.1\r\nHost: b.test\r\nOrigin: http://b.test\r\n"
                             "Sec-Fetch-Site: same-origin\r\nCookie: a=1\r\ncookie: b=2; c=3\r\n\r\n";
    // The reader also works without the function that asks about a form's route; this GET has no
    // body to ask about.
    RequestReader reader(IsService);
    std::size_t consumed = 0;
    ASSERT_EQ(reader.Read(EncapsulatedHead(head), consumed), Status::kRequest);
    EXPECT_EQ(reader.request().http.origin, "http://b.test");
    EXPECT_EQ(reader.request().http.secFetchSite, "same-origin");
    EXPECT_EQ(reader.request().http.cookie, "a=1; b=2; c=3");
}

} // namespace
} // namespace blockpage::server::icap
