#include "command_options.h"
#include "commands.h"
#include "common/output.h"
#include "common/paths.h"
#include "pages/session.h"

#include <blockpage_host/text.h>

#include <oru/byte_buffer.h>

#include <cstdio>

namespace blockpage::tool {

namespace {

struct PlaceholderOptions {
    std::optional<std::string> module;
    std::string resource;
    std::optional<std::string> out;
};

ExitStatus RunPlaceholder(const PlaceholderOptions& options) {
    const auto resource16 = host::Utf8ToUtf16(options.resource);
    if (!resource16) ThrowUsage("RESOURCE '" + options.resource + "' is not valid UTF-8");
    std::optional<std::filesystem::path> out;
    if (options.out) out = host::PathFromUtf8(*options.out);

    pages::SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.module);
    std::string body;
    std::string contentType;
    {
        pages::ModuleSession session(sessionOptions);
        auto provider = session.GetProvider<cf::response_provider::IBlockedResourceProviderSource>(
            nullptr, 0, "placeholder for '" + options.resource + "'");
        const oru::string16_t resource(resource16->data(), resource16->size(), nullptr);
        oru::ByteBuffer buffer;
        oru::string16_t type;
        session.Require("placeholder for '" + options.resource + "': the module composed no answer",
                        [&] { return provider->ComposeBlockedResource(&resource, 0, &buffer, &type); });
        body.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        contentType = host::Utf16ToUtf8(std::u16string_view(type.data(), type.size()));
    }
    WriteResult(out, body);
    // With the body on standard output the content type goes to standard error, so the two never mix.
    std::FILE* typeStream = out ? stdout : stderr;
    std::fprintf(typeStream, "%s\n", contentType.c_str());
    std::fflush(typeStream);
    return ExitStatus::kOk;
}

} // namespace

// The callback shares ownership of the options, so the references given to the parser stay valid
// until the command runs.
void AddPlaceholderCommand(CLI::App& app) {
    auto options = std::make_shared<PlaceholderOptions>();
    CLI::App* command =
        app.add_subcommand("placeholder", "Write the placeholder the module answers for a blocked RESOURCE and print "
                                          "its content type");
    command->add_option("RESOURCE", options->resource, "Address of the blocked image or movie")->required();
    command
        ->add_option("--out", options->out,
                     "Write the body to this file and the content type to standard output (default: "
                     "body to standard output, content type to standard error)")
        ->check(kFileName);
    AddModuleOption(*command, options->module);

    RunsWith(*command, [options] { return RunPlaceholder(*options); });
}

} // namespace blockpage::tool
