// blockpage ca create: a CA made only for block pages, whose certificate the clients install and whose key the
// server signs with (serve --ca-cert --ca-key).
#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/tool_error.h"
#include "pages/page_error.h"
#include "server/tls/ca_maker.h"

#include <blockpage_host/text.h>

#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace blockpage::tool {

namespace {

struct CaCreateOptions {
    std::string out;
    server::tls::CaRequest request;
};

ExitStatus RunCaCreate(const CaCreateOptions& options) {
    const host::Result<server::tls::MadeCa> made = server::tls::MakeCa(options.request);
    if (!made.Ok()) ThrowUsage(made.Error());
    const std::filesystem::path folder = host::PathFromUtf8(options.out);
    const std::filesystem::path key = folder / "ca.key";
    const std::filesystem::path certificate = folder / "ca.crt";
    // Clients trust the certificate of the key that is there: a new key would break them all.
    struct stat existing {};
    if (::lstat(key.c_str(), &existing) == 0) {
        ThrowFailure("refusing to overwrite the existing key " + pages::Quoted(host::PathToUtf8(key)) +
                     ": the clients trust its certificate; move it away first, or give another --out");
    }
    MakeOutputFolder(folder);
    // The key for its owner alone, written before the certificate so that a certificate is never left without it.
    WriteFileAtomically(key, made.Value().keyPem, WriteRule{true, 0600});
    WriteFileAtomically(certificate, made.Value().certificatePem, WriteRule{false, 0644});
    WriteStandardOutput(host::PathToUtf8(certificate) + ": the CA certificate, to install on the clients (SHA-256 " +
                        made.Value().fingerprint + ")\n" + host::PathToUtf8(key) +
                        ": its key, mode 0600; it stays on the server (serve --ca-cert " +
                        host::PathToUtf8(certificate) + " --ca-key " + host::PathToUtf8(key) + ")\n");
    return ExitStatus::kOk;
}

} // namespace

void AddCaCommand(CLI::App& app) {
    CLI::App* ca = app.add_subcommand("ca", "The CA that signs the certificates of serve's HTTPS listeners");
    ca->require_subcommand(1);
    auto options = std::make_shared<CaCreateOptions>();
    CLI::App* create = ca->add_subcommand(
        "create", "Make a CA for block pages only: DIR/ca.crt (0644) and DIR/ca.key (0600), ECDSA P-256, allowed to "
                  "sign server certificates and no other CA; an existing key is never overwritten");
    create->add_option("--out", options->out, "The folder to write ca.crt and ca.key into (made if missing)")
        ->required();
    create->add_option("--name", options->request.name, "The CA's name, as clients list it")->capture_default_str();
    create->add_option("--days", options->request.days, "Days the CA is valid, from an hour back")
        ->capture_default_str();
    create->footer("Install ca.crt on the clients (docs/server.md: Debian's store, Firefox, Chromium), then run serve "
                   "--tls-listen ADDR:PORT --ca-cert DIR/ca.crt --ca-key DIR/ca.key.");
    RunsWith(*create, [options] { return RunCaCreate(*options); });
}

} // namespace blockpage::tool
