/*
 * Reports where a block page's template breaks the HTML rules, as findings that carry byte offsets
 * into the text. CheckHtml turns away a text with too many tags, passes over a byte-order mark and
 * gives the rest to a Checker, which serves for one Run. Run parses the text, turns the parser's
 * errors into warnings, walks the tree and then makes the checks on markers, root and direction
 * token, which also search the raw text. The walk must come before the marker check, because it
 * collects the comment offsets that check compares with. Offsets come from the parser's pointers
 * into the caller's buffer, so that buffer must stay alive and unchanged until Run returns.
 */
#include "pages/html_rules.h"

#include "pages/ascii_text.h"
#include "pages/page_parts.h"

#include <page_tokens.h>

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace blockpage::pages {

namespace {

namespace tokens = blockpage::tokens;

// Searched for in the raw text, not in the tree: inside a start tag an HTML5 parser takes it for
// an attribute name and puts it in lower case.
constexpr std::string_view kDirectionToken = "%RTL_SUPPORT_TEXT_DIRECTION%";

// The leading fields of libgumbo's error record (its header is not public; these fields have kept their place).
struct GumboErrorHead {
    // Used as the index into the table of ParseErrorText.
    int type;
    // Its offset stands in when original_text does not point into the template.
    GumboSourcePosition position;
    // Points at the place of the error in the parsed buffer, from which OffsetOf computes the
    // finding's offset.
    const char* original_text;
};

// The result is a view into the same characters, so it is valid only as long as they are; a text
// of nothing but white space comes back empty.
std::string_view Trim(std::string_view text) {
    // isspace is undefined for negative values, and a UTF-8 byte above 0x7F is negative where char
    // is signed, hence the cast.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// What a parse error is, in a designer's words.
std::string ParseErrorText(int type) {
    // The position in the table is the parser's error number, so the order must be kept: type 0
    // gives "invalid UTF-8" and type 2 "NUL character". An entry put in the middle would shift the
    // texts of all that follow.
    static constexpr const char* kTexts[] = {
        "invalid UTF-8",
        "truncated UTF-8 sequence",
        "NUL character",
        "character reference without digits",
        "numeric character reference without a semicolon",
        "invalid numeric character reference",
        "named character reference without a semicolon",
        "unknown named character reference",
        "tag starts with '?'",
        "file ends inside a tag",
        "invalid tag",
        "empty end tag '</>'",
        "file ends inside an end tag",
        "invalid end tag",
        "file ends inside a script",
        "file ends inside an attribute name",
        "invalid character in an attribute name",
        "file ends inside a double-quoted attribute value",
        "file ends inside a single-quoted attribute value",
        "file ends inside an unquoted attribute value",
        "'>' right after an unquoted attribute's '='",
        "'=' inside an unquoted attribute value",
        "file ends after an attribute",
        "invalid character after an attribute",
        "duplicate attribute",
        "file ends after '/' in a tag",
        "invalid character after '/' in a tag",
        "'<!' starts neither a comment nor a doctype",
        "file ends inside a comment",
        "invalid comment",
        "'--!' inside a comment",
        "'---' inside a comment",
        "'-- ' inside a comment",
        "file ends at the end of a comment",
        "file ends inside the doctype",
        "invalid doctype",
        "doctype without a space",
        "doctype ends too early",
        "doctype needs a space or '>'",
        "invalid end of the doctype",
        "element out of place (the parser had to repair the document)",
        "self-closing '/>' on an element that is not void",
    };
    // The sign is tested before the cast, which would turn a negative type into a huge index. A
    // number past the table gets the general text below.
    if (type >= 0 && static_cast<std::size_t>(type) < std::size(kTexts)) return kTexts[type];
    return "invalid HTML";
}

// Picks the tokens by their source in the shared table, so a verdict token added there is checked
// here without a change.
std::vector<std::string_view> VerdictTokens() {
    std::vector<std::string_view> list;
    for (const tokens::TokenEntry& entry : tokens::kTokens) {
        if (entry.source == tokens::Source::kVerdict) list.push_back(entry.token);
    }
    return list;
}

// The comparison is exact, so name must already be in lower case, as CheckAttributes passes it.
bool IsUrlAttribute(std::string_view name) {
    return name == "href" || name == "src" || name == "action" || name == "formaction";
}

// Whether an address runs a script when followed: its scheme is javascript: once the tabs and line breaks a
// browser drops from it are gone.
bool IsScriptAddress(std::string_view value) {
    std::string scheme;
    for (const char c : Trim(value)) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        scheme += c;
        // "javascript:" has 11 characters, so a twelfth already rules out a match. Stopping there
        // also avoids copying a long data: address.
        if (c == ':' || scheme.size() > 11) break;
    }
    return LowerAscii(scheme) == "javascript:";
}

// Attributes through which an element loads something when the page is shown.
bool LoadsResource(GumboTag tag, std::string_view attribute) {
    // Takes the attribute in lower case. The href of a link element counts whatever its rel says,
    // while the href of an <a> does not, since it loads nothing until the reader follows it.
    switch (tag) {
    case GUMBO_TAG_LINK:
        return attribute == "href";
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_SOURCE:
        return attribute == "src" || attribute == "srcset";
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_INPUT:
        return attribute == "src";
    case GUMBO_TAG_VIDEO:
        return attribute == "src" || attribute == "poster";
    case GUMBO_TAG_OBJECT:
        return attribute == "data";
    default:
        return false;
    }
}

// Tells whether a value needs no request of its own: it is empty, a data: address or a fragment of
// this page. A relative path such as "logo.png" is not inside, because the browser would have to
// fetch it.
bool Inside(std::string_view value) {
    const std::string lower = LowerAscii(Trim(value));
    // The empty test comes first because front() on an empty string is undefined. rfind with
    // position 0 compares only the beginning.
    return lower.empty() || lower.rfind("data:", 0) == 0 || lower.front() == '#';
}

// A Content-Security-Policy forbids scripts when script-src (or, without it, default-src) allows nothing, and so
// do script-src-elem and script-src-attr where they are given: each overrides script-src for script elements or
// for event handlers.
bool ForbidsScripts(std::string_view policy) {
    // For "default-src 'none'; style-src 'unsafe-inline'" the first pass stores 'none' as the
    // default sources, the second matches no name of interest, and the result is true through the
    // last return.
    std::string scriptSources;
    std::string defaultSources;
    bool hasScript = false;
    bool hasDefault = false;
    bool overrideAllows = false;
    std::vector<std::string> overrides;
    while (!policy.empty()) {
        // The last directive may have no semicolon: find then gives npos, and min turns it into
        // the rest of the policy. The same clamp two lines below keeps end + 1 from passing the
        // end.
        const std::size_t end = std::min(policy.find(';'), policy.size());
        const std::string directive = LowerAscii(Trim(policy.substr(0, end)));
        policy.remove_prefix(std::min(end + 1, policy.size()));
        const std::size_t space = directive.find_first_of(" \t");
        const std::string name = directive.substr(0, space);
        // Trim returns a view into the temporary that substr makes, so it is copied into a string
        // within the same expression, before the temporary is gone.
        const std::string sources = space == std::string::npos ? "" : std::string(Trim(directive.substr(space)));
        // Only the first directive of a name counts, as in a browser, which ignores repeats; a
        // later "script-src 'none'" cannot repair an earlier loose one.
        if (name == "script-src" && !hasScript) hasScript = true, scriptSources = sources;
        if (name == "default-src" && !hasDefault) hasDefault = true, defaultSources = sources;
        if ((name == "script-src-elem" || name == "script-src-attr") &&
            std::find(overrides.begin(), overrides.end(), name) == overrides.end()) {
            // Remembering the name makes the first occurrence win here too, separately for
            // elements and for event handlers.
            overrides.push_back(name);
            // The list must be exactly 'none'; one override with anything else is enough to let
            // scripts in, whatever the other one says.
            overrideAllows |= sources != "'none'";
        }
    }
    // Tested before script-src, because "script-src 'none'; script-src-elem 'self'" still lets
    // script elements run.
    if (overrideAllows) return false;
    if (hasScript) return scriptSources == "'none'";
    // default-src decides only when script-src is absent. With neither directive the policy does
    // not restrict scripts and the result is false.
    return hasDefault && defaultSources == "'none'";
}

// Keeps a view of the template and gathers findings across the checks. Run moves the findings out
// at its end, so a Checker is made anew for each text.
class Checker {
public:
    explicit Checker(std::string_view text) : text_(text), verdict_(VerdictTokens()) {}

    Findings Run() {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 1000; // a file of NULs would have a record per byte
        // The deleter is a plain function pointer, so the lambda may capture nothing. It can pass
        // the default options because only max_errors differs in the copy, and freeing the tree
        // depends on the allocator functions alone.
        std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
            gumbo_parse_with_options(&options, text_.data(), text_.size()),
            [](GumboOutput* out) { gumbo_destroy_output(&kGumboDefaultOptions, out); });
        // Without a tree no other rule can be checked, so this is the only finding.
        if (!output) {
            findings_.push_back({0, Severity::kError, "the HTML parser could not read the template"});
            return std::move(findings_);
        }
        for (unsigned i = 0; i < output->errors.length; ++i) {
            // The vector holds untyped pointers to the parser's records; only the leading fields
            // declared above may be read through this cast.
            const auto* error = static_cast<const GumboErrorHead*>(output->errors.data[i]);
            findings_.push_back({OffsetOf(error->original_text, error->position.offset), Severity::kWarning,
                                 "HTML: " + ParseErrorText(error->type)});
        }
        // Fills bodyComments_, which CheckPartMarkers reads; in the reverse order each known
        // marker would be reported as misplaced.
        Walk(output->document);
        CheckPartMarkers();
        CheckRoot(output->root);
        CheckDirectionToken(output->root);
        // The checks run one after another, so their findings are not in text order yet. The
        // stable sort keeps findings at the same offset in the order the checks made them.
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
        // A member is not moved implicitly on return, so without std::move the whole list would be
        // copied.
        return std::move(findings_);
    }

private:
    // Turns a parser pointer into an offset in the template. The position just past the last byte
    // is accepted, since an error at the end of the file points there; any other pointer, null
    // included, gives the fallback, cut to the text's size.
    std::size_t OffsetOf(const char* data, std::size_t fallback) const {
        if (data >= text_.data() && data <= text_.data() + text_.size())
            return static_cast<std::size_t>(data - text_.data());
        return std::min(fallback, text_.size());
    }
    // An element the parser added by itself has no tag text, so its start position is used
    // instead. The node must be an element or a template.
    std::size_t StartOf(const GumboNode* node) const {
        const GumboElement& element = node->v.element;
        return OffsetOf(element.original_tag.length ? element.original_tag.data : nullptr, element.start_pos.offset);
    }
    // Tells an element written in the template from one the parser put in, such as an <html> that
    // was left out.
    static bool Explicit(const GumboNode* node) { return node->v.element.original_tag.length != 0; }

    void Error(std::size_t offset, std::string message) {
        findings_.push_back({offset, Severity::kError, std::move(message)});
    }
    void Warning(std::size_t offset, std::string message) {
        findings_.push_back({offset, Severity::kWarning, std::move(message)});
    }

    // Every verdict token in piece, with its offset in the template.
    template <class Report> void ForEachVerdictToken(const GumboStringPiece& piece, Report&& report) const {
        if (!piece.data || piece.length == 0) return;
        const std::string_view view(piece.data, piece.length);
        const std::size_t base = OffsetOf(piece.data, 0);
        // Searches token by token, so reports come in the order of the token list, not of the
        // text; the sort in Run puts them right. A token 5 bytes into a piece that starts at 40 is
        // reported at 45.
        for (std::string_view token : verdict_) {
            for (std::size_t at = view.find(token); at != std::string_view::npos; at = view.find(token, at + 1))
                report(base + at, token);
        }
    }

    void CheckUrlsInCss(std::string_view css, std::size_t base) {
        // Positions found in this copy are used on css itself, so LowerAscii must keep the length.
        // The value is cut from css to show the address as it was written.
        const std::string lower = LowerAscii(css);
        for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
            std::size_t end = lower.find(')', at);
            // For url("a.png") at 0 the bracket closes at 11, so 7 characters from position 4 are
            // taken, quotes included. Without a closing bracket the rest of the text is the value.
            std::string_view value = Trim(css.substr(at + 4, (end == std::string::npos ? css.size() : end) - at - 4));
            if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
                value.remove_prefix(1);
                // A value that was one lone quote is empty by now, and remove_suffix on an empty
                // view is undefined.
                if (!value.empty()) value.remove_suffix(1);
            }
            if (!Inside(value)) OutsideResource(base + at, value);
        }
        // Reported without a look at its address, so that @import "a.css", which has no url( for
        // the loop above, is found too.
        for (std::size_t at = lower.find("@import"); at != std::string::npos; at = lower.find("@import", at + 7)) {
            OutsideResource(base + at, "@import");
        }
    }

    void OutsideResource(std::size_t offset, std::string_view what) {
        Warning(offset, "loads '" + std::string(what) +
                            "' from outside the page: a block page must stand alone (the network that blocked the "
                            "site may block its assets too); inline it or use a data: address");
    }

    void CheckAttributes(const GumboNode* node) {
        const GumboElement& element = node->v.element;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            const std::string name = LowerAscii(attribute->name);
            // The value as written, with its quotes and character references; its pointer into the
            // template gives the offsets. The decoded value below is what the browser acts on, so
            // a scheme spelled with character references is still recognised.
            const GumboStringPiece& raw = attribute->original_value;
            const bool quoted = raw.length > 0 && (raw.data[0] == '"' || raw.data[0] == '\'');
            const std::string_view value = attribute->value;
            ForEachVerdictToken(raw, [&](std::size_t offset, std::string_view token) {
                const std::string what = std::string(token) + " in the attribute " + name;
                // The branches exclude each other, so a token gets at most one finding. Event
                // handlers and srcdoc come before the quoting test because quotes would not help
                // there. A token in a quoted attribute such as title matches no branch and is
                // allowed.
                if (name.rfind("on", 0) == 0) {
                    Error(offset, what + ", an event handler: escaping does not keep a script's text inert");
                } else if (name == "srcdoc") {
                    Error(offset, what + ", whose value is the frame's HTML: the escaped address becomes markup "
                                         "there");
                } else if (!quoted) {
                    Error(offset, what +
                                      ", which is unquoted: a space in the value starts another attribute; "
                                      "write " +
                                      name + "=\"...\"");
                } else if (IsUrlAttribute(name) && Trim(value).rfind(token, 0) == 0) {
                    Error(offset, what + " at the start of the address: a javascript: address would pass the "
                                         "escaping; put a fixed address before it, or show it as text");
                } else if (name == "style") {
                    Error(offset, what + ", a style: escaping does not keep CSS inert");
                }
            });
            // Concerns addresses the template itself fixes, so it is tested even when the value
            // holds no token.
            if (IsUrlAttribute(name) && IsScriptAddress(value)) {
                Error(OffsetOf(raw.data, attribute->value_start.offset),
                      "a javascript: address in the attribute " + name +
                          ": a block page runs no script (its Content-Security-Policy forbids it); link to a page "
                          "or leave the link out");
            }
            if (LoadsResource(element.tag, name) && !Inside(value)) {
                OutsideResource(OffsetOf(raw.data, attribute->value_start.offset), value);
            }
            if (name == "style") CheckUrlsInCss(value, OffsetOf(raw.data, attribute->value_start.offset));
        }
    }

    // Every node once, from an explicit stack: a template may nest elements deeper than calls could follow.
    void Walk(const GumboNode* root) {
        std::vector<const GumboNode*> pending{root};
        const auto pushChildren = [&](const GumboVector& children, bool rawText) {
            // Children are pushed last to first, so that the first is popped first and the nodes
            // are visited in document order.
            for (unsigned i = children.length; i-- > 0;) {
                const auto* child = static_cast<const GumboNode*>(children.data[i]);
                if (!(rawText && child->type == GUMBO_NODE_TEXT)) pending.push_back(child);
            }
        };
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            switch (node->type) {
            case GUMBO_NODE_DOCUMENT:
                pushChildren(node->v.document.children, false);
                break;
            case GUMBO_NODE_ELEMENT:
            // A template element keeps its data in the same v.element member as any other element,
            // so both kinds share this branch.
            case GUMBO_NODE_TEMPLATE: {
                CheckAttributes(node);
                const GumboTag tag = node->v.element.tag;
                const bool raw = tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
                // Text is checked here, where the parent's tag is known; a text node popped later
                // would not show that it belongs to a script or a style. pushChildren then leaves
                // that text out.
                for (unsigned i = 0; raw && i < node->v.element.children.length; ++i) {
                    const auto* child = static_cast<const GumboNode*>(node->v.element.children.data[i]);
                    if (child->type == GUMBO_NODE_TEXT) CheckRawText(tag, child->v.text);
                }
                pushChildren(node->v.element.children, raw);
                break;
            }
            case GUMBO_NODE_COMMENT:
                // The offset has to be the comment's very first character, since CheckPartMarkers
                // looks for a marker starting at exactly that place.
                if (InBody(node)) bodyComments_.push_back(OffsetOf(node->v.text.original_text.data, 0));
                ForEachVerdictToken(node->v.text.original_text, [&](std::size_t offset, std::string_view token) {
                    Error(offset, std::string(token) + " inside a comment: '-->' in the address would end the "
                                                       "comment and the rest would be markup");
                });
                break;
            // Ordinary text ends here unchecked: verdict tokens may stand in it, because the
            // escaping keeps them inert there.
            default:
                break;
            }
        }
    }

    // Climbs the parents, so a comment at any depth in <body> counts. One after </body> hangs on
    // <html> and one before <html> on the document, and neither counts.
    static bool InBody(const GumboNode* node) {
        for (const GumboNode* parent = node->parent; parent; parent = parent->parent) {
            if (parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_BODY) return true;
        }
        return false;
    }

    // The markers of the parts the server adds: known names, each a comment of its own in the body (the server
    // fills it with markup: in <head>, an attribute, a script, a style or another comment that markup would break
    // the page), each once.
    void CheckPartMarkers() {
        std::vector<std::string_view> seen;
        // Searches the raw text because a marker in an attribute or a script is no comment node in
        // the tree and would be missed there.
        for (std::size_t at = text_.find(kPartMarkerStart); at != std::string_view::npos;
             at = text_.find(kPartMarkerStart, at + 1)) {
            std::size_t length = 0;
            const PagePartInfo* part = MarkerAt(text_.substr(at), length);
            if (!part) {
                std::string names;
                for (const PagePartInfo& known : kPageParts)
                    names += (names.empty() ? "" : ", ") + std::string(known.name);
                Error(at, "a comment that starts as a page part's marker names no part the server adds (" + names +
                              "): it stays a comment on every page; write <!--blockpage:NAME--> exactly");
                // Without a known part there is no length or name for the two checks that follow.
                continue;
            }
            const std::string marker(text_.substr(at, length));
            // A marker is in place only if a body comment starts at the same offset. One nested in
            // a longer comment starts later than that comment does, so it is not found in the
            // list.
            if (std::find(bodyComments_.begin(), bodyComments_.end(), at) == bodyComments_.end()) {
                Error(at, marker + " outside the text of <body> (in <head>, an attribute, a script, a style or "
                                   "another comment): the server fills it with markup, which works only there");
            }
            if (std::find(seen.begin(), seen.end(), part->name) != seen.end()) {
                Warning(at, marker + " a second time: the server adds its part at each marker, so the page "
                                     "shows it twice");
            }
            // A misplaced marker is remembered as well, so a later one of the same name still gets
            // the warning about a second time.
            seen.push_back(part->name);
        }
    }

    void CheckRawText(GumboTag tag, const GumboText& text) {
        const std::string where = tag == GUMBO_TAG_SCRIPT ? "<script>" : "<style>";
        // The original text serves as both content and position: HTML does not decode character
        // references in scripts and styles.
        ForEachVerdictToken(text.original_text, [&](std::size_t offset, std::string_view token) {
            Error(offset, std::string(token) + " inside " + where +
                              ": escaping does not keep a script's or a style's text inert");
        });
        if (tag == GUMBO_TAG_STYLE) {
            CheckUrlsInCss(std::string_view(text.original_text.data, text.original_text.length),
                           OffsetOf(text.original_text.data, text.start_pos.offset));
        }
    }

    // Looks at direct children only and returns the first match or null. The parent must be an
    // element, as its v.element is read without a test.
    static const GumboNode* Child(const GumboNode* parent, GumboTag tag) {
        for (unsigned i = 0; i < parent->v.element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(parent->v.element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) return child;
        }
        return nullptr;
    }
    // Null when the attribute is absent; gumbo compares the names without regard to case.
    static const GumboAttribute* Attribute(const GumboNode* node, const char* name) {
        return gumbo_get_attribute(&node->v.element.attributes, name);
    }

    void CheckRoot(const GumboNode* html) {
        if (!html || html->type != GUMBO_NODE_ELEMENT) return;
        if (!Attribute(html, "lang")) {
            Warning(StartOf(html), "<html> has no lang attribute: screen readers read the page in the wrong "
                                   "voice; write <html lang=\"$LanguageTag\" %RTL_SUPPORT_TEXT_DIRECTION%>");
        }
        // May be null; the loop condition and the choice of the offset below both allow for that,
        // and the policy then counts as missing.
        const GumboNode* head = Child(html, GUMBO_TAG_HEAD);
        bool contentBefore = false;
        bool found = false;
        for (unsigned i = 0; head && i < head->v.element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(head->v.element.children.data[i]);
            // Text and comments in <head> do not count as content before the policy.
            if (child->type != GUMBO_NODE_ELEMENT) continue;
            const GumboAttribute* equiv = Attribute(child, "http-equiv");
            if (child->v.element.tag == GUMBO_TAG_META && equiv &&
                LowerAscii(equiv->value) == "content-security-policy") {
                const GumboAttribute* content = Attribute(child, "content");
                // A meta element without a content attribute is treated like a policy that allows
                // scripts. The order is judged only for a policy that does forbid them, so one
                // element gets one error.
                if (!content || !ForbidsScripts(content->value)) {
                    Error(StartOf(child), "the Content-Security-Policy does not forbid scripts: give it "
                                          "default-src 'none' (or script-src 'none')");
                } else if (contentBefore) {
                    Error(StartOf(child), "the Content-Security-Policy comes after other content of <head>: it "
                                          "must come first (after <meta charset>), before anything it should cover");
                }
                // Set even when the policy was reported above, so that the same page is not also
                // told it has none. Only the first policy element is judged.
                found = true;
                break;
            }
            // With <meta charset>, <title> and then the policy, the charset leaves the flag alone,
            // the title sets it, and the policy is reported as coming too late.
            if (!(child->v.element.tag == GUMBO_TAG_META && Attribute(child, "charset"))) contentBefore = true;
        }
        if (!found) {
            // Points at <head> only if the template writes one; an added <head> has no tag to
            // show, so <html> is used.
            const std::size_t at = head && Explicit(head) ? StartOf(head) : StartOf(html);
            Error(at, "no Content-Security-Policy meta element in <head>: add <meta http-equiv="
                      "\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\"> "
                      "first in <head>, so that the page stays inert whatever the address holds");
        }
    }

    void CheckDirectionToken(const GumboNode* html) {
        // npos means that the template writes no <html> tag, in which case every direction token
        // is reported.
        std::size_t begin = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        if (html && html->type == GUMBO_NODE_ELEMENT && Explicit(html)) {
            begin = StartOf(html);
            end = begin + html->v.element.original_tag.length;
        }
        for (std::size_t at = text_.find(kDirectionToken); at != std::string_view::npos;
             at = text_.find(kDirectionToken, at + 1)) {
            // The range is half open: a start tag at 16 with 50 characters allows the token to
            // start from 16 to 65.
            if (begin != std::string_view::npos && at >= begin && at < end) continue;
            Error(at, std::string(kDirectionToken) + " outside the <html> start tag: the direction belongs on "
                                                     "<html>, where it sets the whole page's");
        }
    }

    // Not a copy; the parser's pointers are compared with this view's bounds, so it must be the
    // very buffer that was parsed.
    std::string_view text_;
    std::vector<std::string_view> verdict_;
    std::vector<std::size_t> bodyComments_; // where the comments inside <body> start
    Findings findings_;
};

} // namespace

Findings CheckHtml(std::string_view text) {
    // The parser's time grows with the square of the nesting (a million nested elements take it many minutes); a
    // block page needs a few hundred tags.
    constexpr std::size_t kMostTags = 20000;
    // Counts before any parsing, which is the costly step. Each '<' counts, those in scripts and
    // comments too, so the number may exceed the tags but not fall short of them; exactly 20000
    // still passes.
    if (const auto tags = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')); tags > kMostTags) {
        return {{0, Severity::kError,
                 "the HTML rules are left out: the template has " + std::to_string(tags) + " '<', more than " +
                     std::to_string(kMostTags) + " (a block page needs a few hundred tags)"}};
    }
    // A UTF-8 byte-order mark is the browser's, not the document's: it is read past, as a browser does.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) != kByteOrderMark) return Checker(text).Run();
    Findings findings = Checker(text.substr(kByteOrderMark.size())).Run();
    // The Checker saw the text without the mark's three bytes, so its offset 0 is byte 3 of the
    // caller's text.
    for (Finding& finding : findings)
        finding.offset += kByteOrderMark.size();
    return findings;
}

} // namespace blockpage::pages
