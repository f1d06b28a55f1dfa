// An ICAP/1.0 request (RFC 3507) read from a connection's bytes as they come: the ICAP head, the encapsulated
// HTTP request head, and a chunked body that is read and dropped, unless it is a form a route reads. Every part is
// bounded; bad input ends in an ICAP error status by value, never an exception.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace blockpage::server::icap {

enum class Method { kOptions, kReqmod, kRespmod };

// Bounds of what a client may send: the ICAP head, the encapsulated HTTP head (the HTTP side's target and field
// limits together), and a body (the HTTP side's).
inline constexpr std::size_t kHeadLimit = 16 * 1024;
inline constexpr std::size_t kHttpHeadLimit = 64 * 1024 + 16 * 1024 + 64;
inline constexpr std::size_t kBodyLimit = 64 * 1024;
// A chunk-size line with its extensions (RFC 3507's "; ieof"), and a body's chunk count: tiny chunks cannot make
// the framing outgrow the body.
inline constexpr std::size_t kChunkLineLimit = 256;
inline constexpr std::size_t kChunkCountLimit = 1024;

// The encapsulated HTTP request of a REQMOD: its line and the fields the answer depends on.
struct HttpRequestHead {
    std::string method;
    std::string target;
    unsigned version = 11; // 10 or 11
    std::string host;
    std::string accept;
    std::string secFetchDest;
    std::string acceptLanguage;
    std::string origin;
    std::string secFetchSite;
    std::string contentType;
    std::string cookie;   // the Cookie fields, joined by "; "
    std::string referrer; // for the log
    std::string userAgent;
};

struct Request {
    Method method = Method::kOptions;
    std::string service; // the path of the ICAP URI without its '/': a feature's name
    std::string query;   // the ICAP URI's query, without the '?'
    bool hasBody = false;
    // The client and user the ICAP client names (X-Client-IP, X-Client-Username: the first of each, as sent);
    // empty when absent. Only a trusted client's are read.
    std::string clientIp;
    std::string clientUsername;
    // The rule, list and filter group the ICAP client names (X-Blockpage-Rule, -List, -Group: the first of each, as
    // sent; Squid's adaptation_meta sends them); empty when absent. Only a trusted client's are read.
    std::string filterRule;
    std::string filterList;
    std::string filterGroup;
    HttpRequestHead http; // REQMOD only
    // The encapsulated POST's form body, when wantsBody took it (at most kFormBodyLimit bytes); else empty.
    std::string formBody;
};

// What a request that cannot be served gets: an ICAP status (400, 404, 405, 413, 501, 505), a short text for the
// log, and whether the connection must close after the answer (the rest of the message cannot be found).
struct Refusal {
    unsigned status = 400;
    std::string_view text;
    bool close = true;
};

class RequestReader {
public:
    enum class Status {
        kMore,    // needs more bytes
        kRequest, // request() is whole; the bytes after it are the next request's
        kRefused, // refusal() says why
        // The preview has ended and the body is wanted: the session sends "100 Continue" and reads on.
        kContinue,
    };

    // isService says whether an ICAP URI's path names a service of this server; wantsBody whether the form an
    // encapsulated POST carries (application/x-www-form-urlencoded) is read for a route: only then is its body
    // kept (within kFormBodyLimit, else 413), and after a preview the rest asked for with 100 Continue.
    explicit RequestReader(std::function<bool(std::string_view)> isService,
                           std::function<bool(const HttpRequestHead&)> wantsBody = {})
        : isService_(std::move(isService)), wantsBody_(std::move(wantsBody)) {}

    // Reads from data, the bytes received that earlier calls did not consume; consumed is set to how many bytes of
    // data this call consumed. A part that must be whole to be read (a head, a chunk-size line) is consumed only
    // once it is, so data must keep the bytes not consumed. After kRequest or kRefused, Reset before the next.
    Status Read(std::string_view data, std::size_t& consumed);
    void Reset();

    const Request& request() const noexcept { return request_; }
    const Refusal& refusal() const noexcept { return refusal_; }
    // Whether any byte of a request has been consumed or is waiting in data: a connection between requests has none.
    bool Begun() const noexcept { return phase_ != Phase::kHead || scanned_ > 0; }

private:
    enum class Phase { kHead, kHttpHead, kSkipHead, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

    Status ReadHead(std::string_view data, std::size_t& consumed);
    Status ReadHttpHead(std::string_view data, std::size_t& consumed);
    Status ReadChunkSize(std::string_view data, std::size_t& consumed);
    Status Refuse(unsigned status, std::string_view text, bool close = true);
    Status Finish();

    std::function<bool(std::string_view)> isService_;
    std::function<bool(const HttpRequestHead&)> wantsBody_;
    bool preview_ = false;    // the client sends a preview first (a Preview field)
    bool keepBody_ = false;   // the form body is kept
    bool continuing_ = false; // the trailer read ends the preview, not the body: 100 Continue follows
    Phase phase_ = Phase::kHead;
    Request request_;
    Refusal refusal_;
    std::size_t scanned_ = 0;     // bytes of the head already searched for its end
    std::size_t sectionSize_ = 0; // bytes of the encapsulated head
    std::size_t chunkLeft_ = 0;
    std::size_t bodyBytes_ = 0;
    std::size_t chunks_ = 0;
    Status result_ = Status::kMore; // what Read says once the request is done
    Refusal pending_;               // a refusal said once the encapsulated head is skipped, the connection kept
    bool refusePending_ = false;
};

} // namespace blockpage::server::icap
