/*
 * Puts a request form on block pages and turns its posts into stored access requests. AddParts
 * writes the form with a seal over the verdict's fields; Take checks the post and either answers
 * at once or queues a Job that points at the caller's answer. The desk's own thread, in Run, takes
 * the waiting jobs in batches, has Record store them and fill their answers, then finishes each.
 * Where an answer cannot be finished later, Take calls Record itself and waits for the store.
 * mutex_ guards queue_ and stopping_.
 */
#include "server/requests/request_desk.h"

#include "pages/page_parts.h"
#include "server/ops/metrics_text.h"
#include "server/passes/pass_token.h"
#include "server/requests/request_json.h"
#include "server/responder/form_origin.h"
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <blockpage_host/text.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

namespace blockpage::server::requests {

namespace {

// A language folder's name as a form may give it back: letters, digits and '-' only.
std::string LanguageOf(std::string_view given) {
    // Page writes the language into an attribute without escaping it, so this check is what keeps
    // quotes and angle brackets out. "pt-BR" passes; an empty name, "pt_BR" or one of 17
    // characters becomes "en".
    if (given.empty() || given.size() > 16) return "en";
    for (const char c : given) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return "en";
    }
    return std::string(given);
}

// The categories of a verdict as the form and the store write them: "ID:REASON,...".
std::string CategoriesText(const pages::Verdict& verdict) {
    // Matches 12 with reason 3 and 40 with reason 1 give "12:3,40:1"; no match gives an empty
    // text. The text goes into the seal, so the same verdict has to give the same text in AddParts
    // and in Take, order included.
    std::string categories;
    for (const pages::CategoryMatch& match : verdict.categories) {
        if (!categories.empty()) categories += ',';
        categories += std::to_string(match.categoryId) + ":" + std::to_string(match.reason);
    }
    return categories;
}

// What the form's seal covers: the verdict's fields as the page showed them, which the user could otherwise edit
// into what an approval opens and what the administrator reads.
constexpr std::string_view kSealLabel = "blockpage request form\n";

bool RightToLeft(std::string_view language) {
    // "ar-EG" is compared as "ar"; without a '-' the whole name is kept.
    const std::string_view base = language.substr(0, language.find('-'));
    return base == "ar" || base == "he" || base == "fa" || base == "ur";
}

} // namespace

// The thread starts inside the initialiser list and may enter Run at once, so each member that Run
// uses has to be declared before thread_.
RequestDesk::RequestDesk(RequestStore& store, Webhook* webhook, RequestTexts texts, passes::PassKeys keys, Log log,
                         std::size_t queueLimit)
    : store_(store), webhook_(webhook), texts_(std::move(texts)), keys_(std::move(keys)), log_(std::move(log)),
      queueLimit_(queueLimit), thread_([this] { Run(); }) {}

RequestDesk::~RequestDesk() {
    {
        // Set under the lock, so that Run cannot miss the change between testing its condition and
        // going to sleep. Run empties the queue before it returns, so the join may wait for
        // several store writes, and no queued answer is left unfinished.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// The handler keeps this, so the desk must outlive the route.
Route RequestDesk::RequestRoute() {
    return {"request-access",
            {std::string(kRequestPath), false, true},
            kPost,
            [this](const RouteRequest& request, Answer& answer) { Take(request, answer); }};
}

void RequestDesk::AddParts(const PagePartRequest& request, PageParts& parts) const {
    const std::string language = request.language.folder;
    const std::string_view reference = request.reference;
    std::string html = "<section class=\"request-access\"><form method=\"post\" action=\"";
    html += kRequestPath;
    html += "\"><p>" + host::EscapeHtml(texts_.Of(language, RequestText::kIntro)) + "</p>";
    pages::AppendHiddenInput(html, "url", request.verdict.url);
    // The page the user came from (the blocked request's Referer), where it fits the form's bound.
    if (request.request.referrer.size() <= kAddressLimit)
        pages::AppendHiddenInput(html, "referrer", request.request.referrer);
    pages::AppendHiddenInput(html, "feature", request.feature.name);
    const std::string categories = CategoriesText(request.verdict);
    pages::AppendHiddenInput(html, "categories", categories);
    pages::AppendHiddenInput(html, "rule", request.reason.rule);
    pages::AppendHiddenInput(html, "list", request.reason.list);
    pages::AppendHiddenInput(html, "reference", reference);
    // These six values and their order must match those Take gives to CheckSeal: a field added on
    // one side alone would make the forms count as unsealed. The referrer and the language stay
    // outside the seal, so for them Take has just the form's word.
    pages::AppendHiddenInput(html, "seal",
                             passes::MakeSeal(keys_.current, kSealLabel,
                                              {request.verdict.url, request.feature.name, categories,
                                               request.reason.rule, request.reason.list, reference}));
    pages::AppendHiddenInput(html, "lang", language);
    html += "<label>" + host::EscapeHtml(texts_.Of(language, RequestText::kLabel)) +
            " <textarea name=\"justification\" maxlength=\"" + std::to_string(kJustificationLimit) +
            "\" rows=\"3\" required></textarea></label><button type=\"submit\">" +
            host::EscapeHtml(texts_.Of(language, RequestText::kSend)) + "</button></form></section>";
    // html has been moved from after this, so the entry below takes its text from the stored
    // string.
    parts.html.push_back(std::move(html));
    parts.parts.push_back({"request-access", parts.html.back(), true});
}

// Fills the whole answer for each outcome of a post. The language must have come through
// LanguageOf or be the default, since it is not escaped here; the text and the reference are. An
// empty reference leaves its paragraph out.
void RequestDesk::Page(Answer& answer, unsigned status, std::string_view language, std::string_view text,
                       std::string_view reference) const {
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(language) + "\" dir=\"" +
                       (RightToLeft(language) ? "rtl" : "ltr") + "\"><head><meta charset=\"utf-8\"><title>" +
                       host::EscapeHtml(text) + "</title></head><body><main><p>" + host::EscapeHtml(text) + "</p>";
    if (!reference.empty()) {
        html += "<p>" + host::EscapeHtml(texts_.Of(language, RequestText::kReference)) + " <code>" +
                host::EscapeHtml(reference) + "</code></p>";
    }
    html += "</main></body></html>\n";
    // Called first, so that the content type and the body assigned below are the ones that stand.
    SetTextAnswer(answer, status, "");
    answer.contentType = "text/html; charset=utf-8";
    answer.body.assign(html.data(), html.size());
    answer.language = std::string(language);
    answer.kind = "request";
}

// The cheap checks of origin and size come first, then the seal, then the client's allowance, and
// the store last. On return the answer is either complete or owned by a queued job, which Run
// finishes.
void RequestDesk::Take(const RouteRequest& route, Answer& answer) {
    const RequestView& view = route.view;
    AccessRequest request;
    std::string language = "en";
    std::string seal;
    // Unknown names are skipped, and if a name comes twice the later value wins. The form is read
    // before the first check because even a refusal is written in the form's language.
    for (const auto& [name, value] : ParseForm(view.formBody)) {
        if (name == "url")
            request.url = value;
        else if (name == "referrer")
            request.referrer = value;
        else if (name == "feature")
            request.feature = value;
        else if (name == "categories")
            request.categories = value;
        else if (name == "rule")
            request.rule = value;
        else if (name == "list")
            request.list = value;
        else if (name == "reference")
            request.reference = value;
        else if (name == "justification")
            request.justification = value;
        else if (name == "seal")
            seal = value;
        else if (name == "lang")
            language = LanguageOf(value);
    }
    const std::string origin = PageOrigin(view);
    // The user sees one general text whatever the reason; the reason itself goes to the log alone.
    const auto refuse = [&](const std::string& reason) {
        ++refused_;
        log_("access request refused: " + reason, "an access request was refused: " + reason);
        Page(answer, 403, language, texts_.Of(language, RequestText::kRefused), {});
    };
    if (!PostedFrom(view, origin)) return refuse("not posted from the page's own site");
    // In place the page was the blocked host's own: a request names only that host.
    const std::string target = OriginOf(request.url);
    // Where blockedUrl is empty, the page's own origin need not be the blocked site's, so just an
    // address without an origin is refused.
    if (target.empty() || (!view.blockedUrl.empty() && target != origin))
        return refuse("no blocked address of the page");
    // A value exactly at its bound passes: a reference of 32 bytes is taken, one of 33 refused.
    // Sizes are in bytes, so a letter outside ASCII counts as two or more.
    if (request.url.size() > kAddressLimit || request.referrer.size() > kAddressLimit ||
        request.justification.size() > kJustificationLimit || request.reference.size() > 32 ||
        request.feature.size() > 64 || request.categories.size() > 1024 || request.rule.size() > 256 ||
        request.list.size() > 256) {
        return refuse("a field past its bound");
    }
    // In place the ICAP service's address is the verdict (the feature its path, the categories its query): the
    // feature and categories are its, whatever the form says.
    bool fromIcap = false;
    if (!view.blockedUrl.empty()) {
        const TargetParts service = SplitTarget(view.target);
        RequestParameters parameters = ReadParameters(service.query);
        parameters.verdict.url = request.url;
        const host::Result<pages::Verdict> verdict = pages::ParseVerdict(parameters.verdict, "");
        // A path of "/malware" gives the feature "malware"; a bare "/" or a query that does not
        // parse leaves the form's own fields in place, and the request then counts as coming from
        // the form.
        if (service.path.size() > 1 && verdict) {
            request.feature = std::string(service.path.substr(1));
            request.categories = CategoriesText(*verdict);
            fromIcap = true;
        }
    }
    // The verdict's fields are the page's where the seal it carries checks; else (edited, or a page another key
    // sealed: another instance, or this one before a restart, where there is no --pass-key) they are recorded as
    // the user's claim, and said so.
    const bool sealed = passes::CheckSeal(
        keys_, seal, kSealLabel,
        {request.url, request.feature, request.categories, request.rule, request.list, request.reference});
    // The seal was checked against the feature and categories as replaced above, so "icap" means
    // that the service's address agrees with what the page sealed. With "icap+form" those two
    // still come from the service, but the rule, list and reference are the user's claim.
    request.verdictFrom = fromIcap ? (sealed ? "icap" : "icap+form") : (sealed ? "page" : "form");
    if (!sealed) {
        log_("access request: unsealed", "access requests: a form's verdict fields did not match the page's seal "
                                         "(edited, or a page of another instance or before a restart); recorded "
                                         "as the user's claim");
    }
    // Tested before the limit, as unnamed clients would otherwise all draw on one bucket called
    // "-".
    if (view.client.empty() || view.client == "-") return refuse("the client is not known");
    // A named user has a bucket of their own, so users behind one address do not use up each
    // other's. Posts refused above cost no token; one that the store later fails to record does.
    if (!perClient_.Allow(view.user.empty() ? view.client : view.user)) {
        ++limited_;
        log_("access requests: too many from a client",
             "access requests: too many from " + std::string(view.user.empty() ? view.client : view.user));
        Page(answer, 429, language, texts_.Of(language, RequestText::kTooMany), {});
        AddAnswerField(answer, "Retry-After", "120");
        return;
    }
    request.client = std::string(view.client);
    request.user = std::string(view.user);
    request.createdAt = static_cast<std::int64_t>(std::time(nullptr));
    // Asked for once nothing above can return any more, so refusals and limits have no deferred
    // answer to finish.
    AnswerLater later = view.later ? view.later() : AnswerLater();
    // The job holds a pointer, so the answer must stay alive until Finish. The language is copied,
    // not moved, because the 503 page below still needs it.
    Job job{std::move(request), language, &answer, std::move(later)};
    if (!job.later) return Record(std::span<Job>(&job, 1));
    {
        const std::lock_guard lock(mutex_);
        // Once stopping_ is set, Run may already have returned, and a job queued then would never
        // be finished. The job is moved from just inside this branch, so below it still owns its
        // later.
        if (!stopping_ && queue_.size() < queueLimit_) {
            queue_.push_back(std::move(job));
            queued_.store(queue_.size(), std::memory_order_relaxed);
            wake_.notify_one();
            return;
        }
    }
    // The store is that far behind: say so now rather than queue without end.
    ++failed_;
    Page(answer, 503, language, texts_.Of(language, RequestText::kFailed), {});
    AddAnswerField(answer, "Retry-After", "60");
    // Last, once the page and its field are in place: the answer was deferred, so returning alone
    // would not send it.
    job.later.Finish();
}

// Stores the jobs in one call and fills each answer, but finishes none: Run does that for its
// batch, and a direct call from Take needs no finish. It runs on either thread, and without
// mutex_.
void RequestDesk::Record(std::span<Job> jobs) {
    std::vector<AccessRequest> requests;
    requests.reserve(jobs.size());
    for (const Job& job : jobs)
        requests.push_back(job.request);
    // The requests were copied, as the jobs' own are read again below. The result stands for all
    // of them: one failure gives every user in the batch the 503 page.
    const Result<std::vector<std::int64_t>> ids = store_.AddAll(requests);
    ++commits_;
    if (!ids.Ok()) {
        failed_ += jobs.size();
        log_("access requests: " + store_.Name(),
             "access requests: cannot record " +
                 (jobs.size() == 1 ? std::string("one") : std::to_string(jobs.size()) + " at once") + ": " +
                 ids.Error());
        for (Job& job : jobs) {
            Page(*job.answer, 503, job.language, texts_.Of(job.language, RequestText::kFailed), {});
            AddAnswerField(*job.answer, "Retry-After", "60");
        }
        return;
    }
    recorded_ += jobs.size();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        // AddAll has to return one id for each request, in the order given, as they are matched by
        // position. The id is set before the webhook's JSON is built from the request.
        job.request.id = ids.Value()[i];
        Page(*job.answer, 200, job.language, texts_.Of(job.language, RequestText::kReceived), job.request.reference);
        job.answer->reference = job.request.reference;
        // A full webhook queue does not change the answer: the request is already stored, and the
        // user has the 200 page.
        if (webhook_ != nullptr && !webhook_->Post(RequestJsonText(RequestJson(job.request)))) {
            log_("webhook: queue full", "webhook: its queue is full; a request was recorded but not sent on");
        }
    }
}

// Holds the lock except while it writes and finishes a batch.
void RequestDesk::Run() {
    std::unique_lock lock(mutex_);
    std::vector<Job> batch;
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The wait ended with nothing queued, so stopping_ is set. While jobs remain the loop goes
        // on, even when stopping.
        if (queue_.empty()) return;
        // Every request waiting, up to the batch's bound: they share one transaction, so one sync.
        const std::size_t taken = std::min(queue_.size(), kRequestBatchLimit);
        // If the bound were 100, 250 waiting jobs would go in rounds of 100, 100 and 50, oldest
        // first. The moves leave empty jobs behind, which the erase then drops.
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(taken)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
        queued_.store(queue_.size(), std::memory_order_relaxed);
        writing_.store(taken, std::memory_order_relaxed);
        // Released for the write, so that Take can go on queueing while the store works; what
        // arrives meanwhile forms the next batch.
        lock.unlock();
        Record(batch);
        writing_.store(0, std::memory_order_relaxed);
        // Finished after Record has filled the answers, and outside the lock. From here on a job's
        // answer pointer must not be used.
        for (Job& job : batch)
            job.later.Finish();
        batch.clear();
        lock.lock();
    }
}

void RequestDesk::WriteMetrics(MetricsText& text) const {
    // A post counts under one result: a full queue is "failed", not "refused", and a client over
    // its allowance is "limited" alone.
    text.Family("blockpage_access_requests_total", "counter", "Access requests sent from block pages, by result.");
    text.Sample("blockpage_access_requests_total", {{"result", "recorded"}}, Recorded());
    text.Sample("blockpage_access_requests_total", {{"result", "failed"}}, failed_.load());
    text.Sample("blockpage_access_requests_total", {{"result", "refused"}}, refused_.load());
    text.Sample("blockpage_access_requests_total", {{"result", "limited"}}, limited_.load());
    text.Family("blockpage_access_request_commits_total", "counter",
                "Transactions that recorded access requests (all those waiting share one), committed or not.");
    // The counters are read one by one without the lock, so they may belong to slightly different
    // moments: Record counts a commit before the requests in it.
    text.Sample("blockpage_access_request_commits_total", {}, commits_.load());
    text.Family("blockpage_access_requests_queued", "gauge", "Access requests waiting for the store.");
    text.Sample("blockpage_access_requests_queued", {}, queued_.load());
    text.Family("blockpage_access_requests_writing", "gauge",
                "Access requests in the transaction being written now (0 or one batch).");
    text.Sample("blockpage_access_requests_writing", {}, writing_.load());
    if (webhook_ != nullptr) webhook_->WriteMetrics(text);
}

} // namespace blockpage::server::requests
