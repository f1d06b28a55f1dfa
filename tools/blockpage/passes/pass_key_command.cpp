// blockpage pass-key create: the key that signs warn pages' passes (serve --pass-key FILE, pass-helper
// --pass-key FILE), written for its owner alone and never over an existing file.
#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/tool_error.h"
#include "server/passes/pass_key.h"

#include <blockpage_host/text.h>

#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace blockpage::tool {

namespace {

ExitStatus RunPassKeyCreate(const std::string& out) {
    host::Result<std::string> made = server::passes::MakePassKeyText();
    if (!made.Ok()) ThrowFailure(made.Error());
    std::string& text = made.Value();
    try {
        // A key in use is never replaced: passes it signed would all be refused. Rotation makes a new file.
        WriteFileAtomically(host::PathFromUtf8(out), text, WriteRule{true, 0600});
    } catch (...) {
        OPENSSL_cleanse(text.data(), text.size());
        throw;
    }
    OPENSSL_cleanse(text.data(), text.size());
    WriteStandardOutput(out + ": a pass key, mode 0600; give it to every instance (serve --pass-key " + out +
                        ") and helper (pass-helper --pass-key " + out + ")\n");
    return ExitStatus::kOk;
}

} // namespace

void AddPassKeyCommand(CLI::App& app) {
    CLI::App* passKey = app.add_subcommand("pass-key", "The key that signs the passes of warn pages");
    passKey->require_subcommand(1);
    auto out = std::make_shared<std::string>();
    CLI::App* create = passKey->add_subcommand(
        "create", "Make a pass key: 32 random bytes in FILE (mode 0600); an existing file is never overwritten");
    create->add_option("--out", *out, "The key FILE to write")->required();
    create->footer("To rotate: make a new key, start the instances with --pass-key NEW --pass-key-previous OLD, "
                   "and drop --pass-key-previous once a pass lifetime has gone by.");
    RunsWith(*create, [out] { return RunPassKeyCreate(*out); });
}

} // namespace blockpage::tool
