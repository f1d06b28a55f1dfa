#include "server/ops/log_format.h"

#include "server/ops/number_text.h"

#include <array>

namespace blockpage::server {

namespace {

// What a line keeps of the texts a client chose; the rest is cut, so that a line stays short whatever was sent.
constexpr std::size_t kTargetBytes = 8 * 1024;
constexpr std::size_t kHeaderBytes = 1024; // the referrer and the user agent
constexpr std::size_t kMethodBytes = 16;
constexpr std::size_t kClientBytes = 64;
constexpr std::size_t kServiceBytes = 64;
constexpr std::size_t kUserBytes = 256;
constexpr std::size_t kHostBytes = 256;
constexpr std::size_t kReferenceBytes = 64;

constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

void AppendTwoDigits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

struct CivilTime {
    int year;
    unsigned month, day, hour, minute, second, millisecond;
};

CivilTime ToCivil(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto days = floor<std::chrono::days>(milliseconds);
    const year_month_day date{days};
    const hh_mm_ss clock{milliseconds - days};
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count()),
            static_cast<unsigned>(clock.subseconds().count())};
}

// 2026-12-25T16:38:00.123Z
void AppendIsoTime(std::string& out, std::chrono::system_clock::time_point time) {
    const CivilTime civil = ToCivil(time);
    AppendNumber(out, civil.year);
    out.push_back('-');
    AppendTwoDigits(out, civil.month);
    out.push_back('-');
    AppendTwoDigits(out, civil.day);
    out.push_back('T');
    AppendTwoDigits(out, civil.hour);
    out.push_back(':');
    AppendTwoDigits(out, civil.minute);
    out.push_back(':');
    AppendTwoDigits(out, civil.second);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + civil.millisecond / 100));
    AppendTwoDigits(out, civil.millisecond % 100);
    out.push_back('Z');
}

// [25/Dec/2026:16:38:00 +0000], in UTC.
void AppendCommonLogTime(std::string& out, std::chrono::system_clock::time_point time) {
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime civil = ToCivil(time);
    out.push_back('[');
    AppendTwoDigits(out, civil.day);
    out.push_back('/');
    out.append(kMonths[(civil.month + 11) % 12]);
    out.push_back('/');
    AppendNumber(out, civil.year);
    out.push_back(':');
    AppendTwoDigits(out, civil.hour);
    out.push_back(':');
    AppendTwoDigits(out, civil.minute);
    out.push_back(':');
    AppendTwoDigits(out, civil.second);
    out.append(" +0000]");
}

// Printable ASCII but the space as it is, every other byte as %XX: one field of a space-separated line.
// Each run of bytes written as they are goes in with one append.
void AppendPercentPrintable(std::string& out, std::string_view text, std::size_t limit) {
    text = text.substr(0, limit);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c > 0x20 && c < 0x7F) continue;
        out.append(text.substr(from, i - from));
        const char escaped[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
        out.append(escaped, sizeof escaped);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// Inside a quoted field of the combined format, as nginx writes it: '"', '\' and bytes outside printable ASCII
// as \xXX, so that no field can end early or a line be split.
void AppendQuotedEscaped(std::string& out, std::string_view text, std::size_t limit) {
    text = text.substr(0, limit);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') continue;
        out.append(text.substr(from, i - from));
        const char escaped[4] = {'\\', 'x', kUpperHex[c >> 4], kUpperHex[c & 15]};
        out.append(escaped, sizeof escaped);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// The length of the well-formed UTF-8 sequence at text[at] (overlong forms, surrogates and code points past
// U+10FFFF are not), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// A JSON string's contents: '"', '\' and the control characters escaped; well-formed UTF-8 as it is, and each
// byte that is not as U+FFFD, so that every line is valid JSON whatever bytes were sent. Cut at a character's
// start.
void AppendJsonEscaped(std::string& out, std::string_view text, std::size_t limit) {
    for (std::size_t i = 0; i < text.size() && i < limit;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                out.append("\\ufffd");
                ++i;
            } else {
                if (i + length > limit) break;
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
}

std::string_view OrDash(std::string_view text) {
    return text.empty() ? std::string_view("-") : text;
}

std::string_view VersionText(const LogRecord& record) {
    return record.icap ? "ICAP/1.0" : record.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
}

// "192.0.2.7:50312", "[2001:db8::7]:50312", or the address alone when the port is not known.
void AppendClientWithPort(std::string& out, const LogRecord& record) {
    const bool v6 = record.client.find(':') != std::string_view::npos;
    if (record.clientPort != 0 && v6) out.push_back('[');
    AppendPercentPrintable(out, OrDash(record.client), kClientBytes);
    if (record.clientPort == 0) return;
    if (v6) out.push_back(']');
    out.push_back(':');
    AppendNumber(out, record.clientPort);
}

// TIME CLIENT USER HOST METHOD TARGET STATUS KIND LANGUAGE REFERENCE BYTES DURATION, "-" for a field the request
// had none of: 2026-12-25T16:38:00.123Z 127.0.0.1:50312 - blocked.example GET /anti-phishing?url=... 403 page en -
// 3512 85us; an ICAP line has the service after the method: ... REQMOD web-site-control http://blocked.example/ ...
void AppendPlain(std::string& out, const LogRecord& record) {
    AppendIsoTime(out, record.time);
    out.push_back(' ');
    AppendClientWithPort(out, record);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.user), kUserBytes);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.host), kHostBytes);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.method), kMethodBytes);
    out.push_back(' ');
    if (record.icap) {
        AppendPercentPrintable(out, OrDash(record.service), kServiceBytes);
        out.push_back(' ');
    }
    AppendPercentPrintable(out, OrDash(record.target), kTargetBytes);
    out.push_back(' ');
    AppendNumber(out, record.status);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.kind), kMethodBytes);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.language), kMethodBytes);
    out.push_back(' ');
    AppendPercentPrintable(out, OrDash(record.reference), kReferenceBytes);
    out.push_back(' ');
    AppendNumber(out, record.bytes);
    out.push_back(' ');
    AppendNumber(out, record.microseconds);
    out.append("us\n");
}

// 192.0.2.7 - alice [25/Dec/2026:16:38:00 +0000] "GET /anti-phishing?url=... HTTP/1.1" 403 3512 "-"
// "curl/7.88.1", the user a proxy named in %u; an ICAP line: "REQMOD http://blocked.example/ ICAP/1.0" ...
// "curl/7.88.1" "web-site-control", the service last, where log tools take a field past the combined ones as an
// extra.
void AppendCombined(std::string& out, const LogRecord& record) {
    AppendPercentPrintable(out, OrDash(record.client), kClientBytes);
    out.append(" - ");
    AppendPercentPrintable(out, OrDash(record.user), kUserBytes);
    out.push_back(' ');
    AppendCommonLogTime(out, record.time);
    out.append(" \"");
    AppendQuotedEscaped(out, OrDash(record.method), kMethodBytes);
    out.push_back(' ');
    AppendQuotedEscaped(out, OrDash(record.target), kTargetBytes);
    out.push_back(' ');
    out.append(VersionText(record));
    out.append("\" ");
    AppendNumber(out, record.status);
    out.push_back(' ');
    AppendNumber(out, record.bytes);
    out.append(" \"");
    AppendQuotedEscaped(out, OrDash(record.referrer), kHeaderBytes);
    out.append("\" \"");
    AppendQuotedEscaped(out, OrDash(record.userAgent), kHeaderBytes);
    out.push_back('"');
    if (record.icap) {
        out.append(" \"");
        AppendQuotedEscaped(out, OrDash(record.service), kServiceBytes);
        out.push_back('"');
    }
    out.push_back('\n');
}

// Apache's vhost_combined: blocked.example:443 192.0.2.7 - alice [...] "GET ..." ..., the host's port the one
// it named, else the scheme's; "-:80" for a request that named no host.
void AppendVhostCombined(std::string& out, const LogRecord& record) {
    const std::string_view host = record.host.substr(0, kHostBytes);
    AppendPercentPrintable(out, OrDash(host), kHostBytes);
    // A port is named after the last ':' unless that is inside an IPv6 literal's brackets.
    const std::size_t colon = host.rfind(':');
    const bool hasPort = colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos;
    if (!hasPort) out.append(record.tls ? ":443" : ":80");
    out.push_back(' ');
    AppendCombined(out, record);
}

void AppendJsonField(std::string& out, std::string_view name, std::string_view value, std::size_t limit) {
    out.append(",\"").append(name).append("\":\"");
    AppendJsonEscaped(out, value, limit);
    out.push_back('"');
}

// {"time":"...","client":"...","user":"","host":"...","method":"GET",...}; a field the request lacked is an empty
// string. An ICAP line
// has "service" and "version":"ICAP/1.0".
void AppendJson(std::string& out, const LogRecord& record) {
    out.append("{\"time\":\"");
    AppendIsoTime(out, record.time);
    out.push_back('"');
    AppendJsonField(out, "client", record.client, kClientBytes);
    if (record.clientPort != 0) {
        out.append(",\"port\":");
        AppendNumber(out, record.clientPort);
    }
    AppendJsonField(out, "user", record.user, kUserBytes);
    AppendJsonField(out, "host", record.host, kHostBytes);
    AppendJsonField(out, "method", record.method, kMethodBytes);
    AppendJsonField(out, "target", record.target, kTargetBytes);
    if (record.icap) AppendJsonField(out, "service", record.service, kServiceBytes);
    AppendJsonField(out, "version", VersionText(record), kMethodBytes);
    out.append(",\"status\":");
    AppendNumber(out, record.status);
    AppendJsonField(out, "kind", record.kind, kMethodBytes);
    AppendJsonField(out, "language", record.language, kMethodBytes);
    out.append(",\"bytes\":");
    AppendNumber(out, record.bytes);
    out.append(",\"microseconds\":");
    AppendNumber(out, record.microseconds);
    AppendJsonField(out, "referrer", record.referrer, kHeaderBytes);
    AppendJsonField(out, "user_agent", record.userAgent, kHeaderBytes);
    AppendJsonField(out, "reference", record.reference, kReferenceBytes);
    out.append("}\n");
}

} // namespace

std::optional<LogFormat> ParseLogFormat(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kLogFormatNames.size(); ++i) {
        if (kLogFormatNames[i] == name) return static_cast<LogFormat>(i);
    }
    return std::nullopt;
}

std::string LogFormatNames() {
    std::string names;
    for (const std::string_view name : kLogFormatNames)
        names.append(names.empty() ? "" : ", ").append(name);
    return names;
}

void AppendLogLine(std::string& out, LogFormat format, const LogRecord& record) {
    switch (format) {
    case LogFormat::kPlain:
        return AppendPlain(out, record);
    case LogFormat::kCombined:
        return AppendCombined(out, record);
    case LogFormat::kVhostCombined:
        return AppendVhostCombined(out, record);
    case LogFormat::kJson:
        return AppendJson(out, record);
    }
}

} // namespace blockpage::server
