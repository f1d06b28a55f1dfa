// The header the server writes before each body: the status line in the request's version, the fixed fields,
// Content-Language and Allow when set, Content-Length of the whole body (a HEAD answer's too: the connection
// leaves the body out, not the header), and Connection only where the version's default is not what is asked.
#include "server/http/answer_header.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace server = blockpage::server;

// Both tests expect these bytes directly after Content-Type, in this order, so a change to a fixed
// field or its place has to be made here as well.
constexpr const char* kFixed = "Cache-Control: no-store\r\n"
                               "X-Content-Type-Options: nosniff\r\n"
                               "Referrer-Policy: no-referrer\r\n"
                               "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                               "base-uri 'none'; form-action 'none'\r\n"
                               "Vary: Accept-Language, Accept, Sec-Fetch-Dest\r\n";

TEST(AnswerHeader, VersionAndKeepAlive) {
    struct Case {
        // Major version times ten plus minor, so 11 is HTTP/1.1; the trace below splits it again
        // with / 10 and % 10.
        unsigned version;
        bool keepAlive;
        const char* statusLine;
        const char* connection;
    };
    // HTTP/1.1 keeps a connection open by default, so only closing needs a field; HTTP/1.0 closes
    // by default, so only keeping it open does.
    const Case cases[] = {
        {11, true, "HTTP/1.1 403 Forbidden\r\n", ""},
        {11, false, "HTTP/1.1 403 Forbidden\r\n", "Connection: close\r\n"},
        {10, true, "HTTP/1.0 403 Forbidden\r\n", "Connection: keep-alive\r\n"},
        {10, false, "HTTP/1.0 403 Forbidden\r\n", ""},
    };
    server::Answer answer;
    answer.status = 403;
    answer.contentType = "text/html; charset=utf-8";
    answer.language = "de";
    // The 8 is the length of the markup, 3 + 1 + 4, and comes back as Content-Length: 8.
    answer.body.assign("<p>x</p>", 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "HTTP/" << c.version / 10 << "." << c.version % 10 << " keep-alive " << c.keepAlive);
        // Starts with text in it to show that the writer replaces the string's content instead of
        // appending to it.
        std::string header = "left from the last answer, longer than nothing";
        server::WriteAnswerHeader(header, answer, c.version, c.keepAlive);
        EXPECT_EQ(header, std::string(c.statusLine) + "Content-Type: text/html; charset=utf-8\r\n" + kFixed +
                              "Content-Language: de\r\nContent-Length: 8\r\n" + c.connection + "\r\n");
    }
}

TEST(AnswerHeader, FieldsOfTheAnswer) {
    struct Case {
        unsigned status;
        const char* language;
        bool allow;
        std::size_t bodySize;
        const char* expectedAfterType; // after Content-Type and the fixed fields
        const char* statusLine;
    };
    // An empty language leaves Content-Language out, and Allow comes before Content-Length. 299
    // has no standard reason phrase, so the line carries a placeholder and the header is still
    // written.
    const Case cases[] = {
        {200, "", false, 0, "Content-Length: 0\r\n", "HTTP/1.1 200 OK\r\n"},
        {405, "", true, 38, "Allow: GET, HEAD\r\nContent-Length: 38\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {451, "ja", false, 1, "Content-Language: ja\r\nContent-Length: 1\r\n",
         "HTTP/1.1 451 Unavailable For Legal Reasons\r\n"},
        {299, "", false, 123456, "Content-Length: 123456\r\n", "HTTP/1.1 299 <unknown-status>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server::Answer answer;
        answer.status = c.status;
        answer.contentType = "text/plain; charset=utf-8";
        answer.language = c.language;
        answer.allowHeader = c.allow;
        // Only the length of the body matters: the expected text ends at the blank line, so a body
        // byte in the header would fail the comparison.
        answer.body.assign(std::string(c.bodySize, 'b').c_str(), c.bodySize);
        std::string header;
        // HTTP/1.1 with keep-alive is the pairing that writes no Connection field, so none is in
        // the expected text.
        server::WriteAnswerHeader(header, answer, 11, true);
        EXPECT_EQ(header, std::string(c.statusLine) + "Content-Type: text/plain; charset=utf-8\r\n" + kFixed +
                              c.expectedAfterType + "\r\n");
    }
}

// The fields an answer adds: written after the fixed ones in their order, Cache-Control in place of no-store, and
// the form policy where a page posts to itself (and its Origin then goes with the post: Referrer-Policy same-origin).
TEST(AnswerHeader, AddedFieldsAndPolicy) {
    server::Answer answer;
    answer.status = 303;
    answer.contentType = "text/plain; charset=utf-8";
    ASSERT_TRUE(server::AddAnswerField(answer, "Set-Cookie", "pass=abc; Path=/; HttpOnly; Secure; SameSite=Lax"));
    ASSERT_TRUE(server::AddAnswerField(answer, "Cache-Control", "private, max-age=0"));
    ASSERT_TRUE(server::AddAnswerField(answer, "Location", "https://example.com/a?b=c%0D%0A"));
    answer.policy = server::PagePolicy::kSelfForms;
    std::string header;
    server::WriteAnswerHeader(header, answer, 11, true);
    EXPECT_EQ(header, "HTTP/1.1 303 See Other\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Cache-Control: private, max-age=0\r\n"
                      "X-Content-Type-Options: nosniff\r\n"
                      "Referrer-Policy: same-origin\r\n"
                      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                      "base-uri 'none'; form-action 'self'\r\n"
                      "Vary: Accept-Language, Accept, Sec-Fetch-Dest\r\n"
                      "Set-Cookie: pass=abc; Path=/; HttpOnly; Secure; SameSite=Lax\r\n"
                      "Location: https://example.com/a?b=c%0D%0A\r\n"
                      "Content-Length: 0\r\n\r\n");
    // Cleared, the answer is today's again.
    server::ClearAnswerExtras(answer);
    answer.status = 200;
    server::WriteAnswerHeader(header, answer, 11, true);
    EXPECT_EQ(header, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n") + kFixed +
                          "Content-Length: 0\r\n\r\n");
}

// Hostile names and values never reach the head: AddAnswerField refuses them, and a list filled by hand past it
// is written without them, as are a type and a language that could end their fields.
TEST(AnswerHeader, HostileFieldsNeverWritten) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view name;
        std::string_view value;
    };
    const std::string longValue(server::kAnswerFieldValueLimit + 1, 'a');
    const Case cases[] = {
        {"Set-Cookie", "a=b\r\nSet-Cookie: evil=1"},
        {"Set-Cookie", "a=b\nX: y"},
        {"Location", "/x\rLocation: //evil"},
        {"Location", "/x\0y"sv},
        {"Location", "/x\ty"},
        {"Location", "/x\x7fy"},
        {"Location", "/\xc3\xa9"},
        {"Location", "/\xe2\x80\xae"}, // U+202E, a bidi control
        {"Location", "\x1b[31m"},
        {"Location", ""},
        {"Location", " /leading-space"},
        {"Location", "/trailing-space "},
        {"Location", longValue},
        {"Content-Length", "0"},
        {"Content-Security-Policy", "default-src *"},
        {"Connection", "keep-alive"},
        {"Transfer-Encoding", "chunked"},
        {"set-cookie", "a=b"}, // names are matched as the list spells them
        {"Set-Cookie\r\nX", "a=b"},
        {"Set-Cookie:", "a=b"},
        {"", "a=b"},
        {"Cache-Control", "no-store\r\nX: y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::string(c.name) << ": " << std::string(c.value.substr(0, 40)));
        server::Answer answer;
        answer.contentType = "text/plain; charset=utf-8";
        EXPECT_FALSE(server::AddAnswerField(answer, c.name, c.value));
        EXPECT_TRUE(answer.fields.empty());
        answer.fields.push_back({std::string(c.name), std::string(c.value)});
        std::string header;
        server::WriteAnswerHeader(header, answer, 11, true);
        EXPECT_EQ(header, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n") + kFixed +
                              "Content-Length: 0\r\n\r\n");
    }
    // The count is bounded as well.
    server::Answer answer;
    for (std::size_t i = 0; i < server::kAnswerFieldCountLimit; ++i)
        EXPECT_TRUE(server::AddAnswerField(answer, "Set-Cookie", "n" + std::to_string(i) + "=v"));
    EXPECT_FALSE(server::AddAnswerField(answer, "Set-Cookie", "one=more"));
    // A module's type or a language with a line end in it is not written as it is.
    answer = server::Answer();
    answer.contentType = "image/gif\r\nSet-Cookie: evil=1";
    answer.language = "de\r\nX: y";
    std::string header;
    server::WriteAnswerHeader(header, answer, 11, true);
    EXPECT_EQ(header, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n") + kFixed +
                          "Content-Length: 0\r\n\r\n");
}

} // namespace
