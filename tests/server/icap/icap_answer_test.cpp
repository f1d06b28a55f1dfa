// The ICAP answers byte for byte: what a client parses of them is all in these bytes.
#include "server/icap/icap_answer.h"

#include "server/http/answer_header.h"

#include <gtest/gtest.h>

#include <string>

namespace blockpage::server::icap {
namespace {

TEST(IcapAnswer, Options) {
    // The string starts non-empty, so the comparison below also proves that WriteOptionsAnswer
    // replaces what the buffer held instead of appending to it.
    std::string out = "left over";
    // The tag is passed with its quotes on and reaches the ISTag line as it stands. The two
    // numbers become Max-Connections and Options-TTL, in that order.
    WriteOptionsAnswer(out, {"web-site-control", "\"blockpage-3\"", 10000, 3600});
    EXPECT_EQ(out, "ICAP/1.0 200 OK\r\n"
                   "Methods: REQMOD\r\n"
                   "Service: blockpage web-site-control\r\n"
                   "ISTag: \"blockpage-3\"\r\n"
                   "Max-Connections: 10000\r\n"
                   "Options-TTL: 3600\r\n"
                   "Allow: 204\r\n"
                   "Preview: 0\r\n"
                   "Transfer-Preview: *\r\n"
                   "Encapsulated: null-body=0\r\n\r\n");
}

TEST(IcapAnswer, IstagIsQuotedAndShort) {
    // The largest 64-bit value gives the longest tag: "blockpage-" is 10 characters and the number
    // 20, so 30 inside the quotes and 32 with them, under the bound of 34.
    const std::string tag = MakeIstag(18446744073709551615ull);
    EXPECT_EQ(tag, "\"blockpage-18446744073709551615\"");
    EXPECT_LE(tag.size(), 34u); // at most 32 characters inside the quotes
    // An ICAP client takes a changed ISTag as a sign that answers it stored are stale, so
    // different numbers must not share a tag.
    EXPECT_NE(MakeIstag(1), MakeIstag(2));
}

struct RefusalCase {
    Refusal refusal;
    std::string expected;
};

class IcapRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(IcapRefusalTest, Writes) {
    std::string out;
    // The text "x" of the cases turns up in no expected answer: the status picks the reason
    // phrase, and close adds the Connection line.
    WriteRefusal(out, GetParam().refusal, "\"t\"");
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, IcapRefusalTest,
    testing::Values(
        RefusalCase{
            {400, "x", true},
            "ICAP/1.0 400 Bad Request\r\nISTag: \"t\"\r\nConnection: close\r\nEncapsulated: null-body=0\r\n\r\n"},
        RefusalCase{{404, "x", false},
                    "ICAP/1.0 404 ICAP Service Not Found\r\nISTag: \"t\"\r\n"
                    "Encapsulated: null-body=0\r\n\r\n"},
        RefusalCase{{405, "x", true},
                    "ICAP/1.0 405 Method Not Allowed For Service\r\nISTag: \"t\"\r\n"
                    "Connection: close\r\nEncapsulated: null-body=0\r\n\r\n"},
        RefusalCase{{413, "x", true},
                    "ICAP/1.0 413 Request Entity Too Large\r\nISTag: \"t\"\r\n"
                    "Connection: close\r\nEncapsulated: null-body=0\r\n\r\n"},
        RefusalCase{{501, "x", false},
                    "ICAP/1.0 501 Method Not Implemented\r\nISTag: \"t\"\r\n"
                    "Encapsulated: null-body=0\r\n\r\n"},
        RefusalCase{{505, "x", true},
                    "ICAP/1.0 505 ICAP Version Not Supported\r\nISTag: \"t\"\r\n"
                    "Connection: close\r\nEncapsulated: null-body=0\r\n\r\n"}));

TEST(IcapAnswer, ReqmodWithBody) {
    const std::string http = "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\n";
    std::string out;
    // The writer gets only the body's length and stops after the chunk-size line, where 26 becomes
    // hex 1a. The caller then sends the body and kBodyEnd, which ends the chunk and adds the zero
    // chunk. The 45-byte head gives res-body=45.
    WriteReqmodAnswer(out, "\"t\"", http, 26);
    EXPECT_EQ(out + "x" + std::string(kBodyEnd),
              "ICAP/1.0 200 OK\r\nISTag: \"t\"\r\nEncapsulated: res-hdr=0, res-body=" + std::to_string(http.size()) +
                  "\r\n\r\n" + http + "1a\r\nx\r\n0\r\n\r\n");
}

TEST(IcapAnswer, ReqmodWithoutBody) {
    const std::string http = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    std::string out;
    // A length of 0 turns res-body into null-body, and neither a chunk-size line nor kBodyEnd
    // follows the head. Its 38 bytes give null-body=38.
    WriteReqmodAnswer(out, "\"t\"", http, 0);
    EXPECT_EQ(out, "ICAP/1.0 200 OK\r\nISTag: \"t\"\r\nEncapsulated: res-hdr=0, null-body=" +
                       std::to_string(http.size()) + "\r\n\r\n" + http);
}

// The fields an answer adds travel in the encapsulated HTTP head, counted in its offset, as over HTTP.
TEST(IcapAnswer, ReqmodCarriesAddedFields) {
    Answer answer;
    answer.status = 303;
    answer.contentType = "text/plain; charset=utf-8";
    ASSERT_TRUE(AddAnswerField(answer, "Set-Cookie", "pass=1; Path=/"));
    ASSERT_TRUE(AddAnswerField(answer, "Location", "http://blocked.example/"));
    // push_back goes past AddAnswerField, so WriteAnswerHeader itself has to drop a value holding
    // CR LF, which would otherwise start a line of its own in the head.
    answer.fields.push_back({"Location", "http://x/\r\nICAP/1.0 200 OK"}); // never written
    std::string http;
    WriteAnswerHeader(http, answer, 11, true);
    EXPECT_NE(http.find("\r\nSet-Cookie: pass=1; Path=/\r\nLocation: http://blocked.example/\r\n"), std::string::npos);
    EXPECT_EQ(http.find("ICAP/1.0"), std::string::npos);
    std::string out;
    WriteReqmodAnswer(out, "\"t\"", http, 0);
    EXPECT_EQ(out, "ICAP/1.0 200 OK\r\nISTag: \"t\"\r\nEncapsulated: res-hdr=0, null-body=" +
                       std::to_string(http.size()) + "\r\n\r\n" + http);
}

} // namespace
} // namespace blockpage::server::icap
