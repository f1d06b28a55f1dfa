// The block responder's parts with the module loaded (BLOCKPAGE_MODULE), as the service makes them: the module's
// session over a templates and a translations folder, the provider table over it, and block responders over the
// table.
#pragma once

#include "pages/session.h"
#include "server/responder/block_responder.h"
#include "server/responder/provider_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace blockpage::test {

class ModuleResponderTest : public ::testing::Test {
protected:
    // Over the samples as they are.
    void SetUp() override;
    // The table, then the session, before anything of the test's own goes (the folders they read).
    void TearDown() override;

    // The session over templates and translations, and a table over it.
    void Load(const std::filesystem::path& templates, const std::filesystem::path& translations);
    // A table over the session, English by default; the lines it logs go to log_.
    void MakeTable(const std::filesystem::path& translations);
    // A block responder over the table, English by default; what it logs goes nowhere.
    std::unique_ptr<server::BlockResponder> Responder(server::ResponderOptions options) const;

    std::vector<std::string> log_;
    std::unique_ptr<pages::ModuleSession> session_;
    std::unique_ptr<server::ProviderTable> table_; // after the session: it goes first
};

} // namespace blockpage::test
