/*
 * Fetches what the module answers in place of one blocked resource, writes its bytes through
 * WriteResult and prints its content type as a separate line. RESOURCE and the output path are
 * converted first, so a bad name ends the command before a session is opened.
 */
#include "commands.h"
#include "output.h"
#include "paths.h"
#include "session.h"

#include <blockpage_host/text.h>

#include <oru/byte_buffer.h>

#include <cstdio>

namespace blockpage::tool {

ExitStatus RunPlaceholder(const PlaceholderOptions& options) {
    const auto resource16 = host::Utf8ToUtf16(options.resource);
    if (!resource16) ThrowUsage("RESOURCE '" + options.resource + "' is not valid UTF-8");
    std::optional<std::filesystem::path> out;
    if (options.out) out = host::PathFromUtf8(*options.out);

    SessionOptions sessionOptions;
    sessionOptions.module = ModulePath(options.module);
    // Both results are copied into plain strings declared outside the block: the session, the
    // provider and the buffers the module filled are all gone when it closes, and the writing
    // comes after that.
    std::string body;
    std::string contentType;
    {
        ModuleSession session(sessionOptions);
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

} // namespace blockpage::tool
