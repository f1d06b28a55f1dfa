// The header the server writes before each body: the status line in the request's version, the fixed fields,
// Content-Language and Allow when set, Content-Length of the whole body (a HEAD answer's too: the connection
// leaves the body out, not the header), and Connection only where the version's default is not what is asked.
#include "server/http/answer_header.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
