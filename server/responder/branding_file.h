// The branding file (serve --branding, the package's /etc/blockpage/branding.toml): the product's name, the
// pages' strap line, the contact sentence, the report address and the logo, in one place for every feature and
// language. TOML: the top-level keys are every language's, and a table per language folder ([de], [ar]) gives
// the values that differ there. The product name and the strap line reach the pages as the translations' own
// keys do (BrandingOverrides); the contact sentence and the logo are page parts; the report address is the
// pages' false-alarm address.
#pragma once

#include <blockpage_host/localization_manager.h>
#include <blockpage_host/result.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace blockpage::server {

// A logo is an image for a page's header; anything larger is not one.
inline constexpr std::size_t kLogoSizeLimit = 256u << 10;

// The branding of one language, as the file writes it (not escaped); empty where it gives none.
struct BrandTexts {
    std::string product; // the product's full name: $PRODUCT, and $PRODNAME1 $PRODNAME2 split at its first space
    std::string strap;   // the line above the page's title ($BlockedByParentalControl, $BlockedByWebAV)
    std::string contact; // a sentence at the foot of every page
    std::string report;  // the false-alarm report address, {url} in it standing for the blocked address
};

struct Logo {
    std::string bytes;
    std::string_view type; // sniffed from the bytes: "image/png", ...
    std::string tag;       // a digest of the bytes, which the pages' address of the logo names
};

struct Branding {
    BrandTexts defaults;                                      // the top-level keys
    std::map<std::string, BrandTexts, std::less<>> languages; // by language folder: its table over the defaults
    std::shared_ptr<const Logo> logo;                         // none without a logo key
    std::filesystem::path logoFile;                           // the file it was read from

    // The branding of a language folder: its table's values, the top level's for the rest.
    const BrandTexts& For(std::string_view folder) const noexcept;
};

// Reads and checks the whole file and the logo it names. A fault is one line, "FILE:LINE:COL: ..." for a value
// (an unknown key or language table, a value of the wrong type, an empty or over-long text, a report address that
// is no http(s) address, a logo that is missing, over kLogoSizeLimit, not a PNG, JPEG, GIF, WebP or SVG image, or
// a link that leads out of its own folder). Throws only std::bad_alloc.
host::Result<Branding> ReadBrandingFile(const std::filesystem::path& file);

// The translations' texts that carry the branding in every language folder of the host's table: the product
// name's key for productType (ProductName_<type>_Full) and the strap line's keys, each HTML-escaped so that any
// markup in them shows as text, with the module's token characters ('$', '%', braces) escaped too so that none is
// read as a token or a variable. Languages the file gives neither for are left out.
host::TextOverrides BrandingOverrides(const Branding& branding, std::string_view productType);

// text as HTML text: & < > " ' and the module's token characters as character references.
std::string EscapeBrandText(std::string_view text);

// The logo's address on a page, "/.blockpage/logo?v=TAG": under the page's own host, its tag changing with the
// image so that a cached one is not shown after a new one came.
inline constexpr std::string_view kLogoPath = "/.blockpage/logo";

} // namespace blockpage::server
