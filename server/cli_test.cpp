// lumvale-devserver's --help describes every command and every option.
#include "server/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvale::server {
namespace {

struct Walked {
    std::vector<std::string> commands;     // "lumvale-devserver serve", ...
    std::vector<std::string> undescribed;  // "lumvale-devserver grant --email", ...
};

// Goes depth first and passes the full name down, because get_name() gives only the last part. The
// option --email of `grant` is therefore noted as "lumvale-devserver grant --email", which tells
// the reader of a failure where to look.
void walk(const CLI::App& app, const std::string& name, Walked& walked) {
    walked.commands.push_back(name);
    if (app.get_description().empty()) walked.undescribed.push_back(name);
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_description().empty()) walked.undescribed.push_back(name + " " + option->get_name());
    }
    // The always-true filter makes CLI11 return the sub-commands that are defined. Without a
    // filter it returns only those already parsed, and as nothing is parsed here the walk would
    // end at the top level.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        walk(*sub, name + " " + sub->get_name(), walked);
    }
}

TEST(DevserverCliTest, EveryCommandAndOptionHasAHelpText) {
    DevserverCli cli;
    Walked walked;
    walk(cli.app(), "lumvale-devserver", walked);
    EXPECT_THAT(walked.undescribed, ::testing::IsEmpty());
    // The walk reached the sub-commands, not only the top level.
    EXPECT_THAT(walked.commands, ::testing::IsSupersetOf({"lumvale-devserver serve", "lumvale-devserver create-user",
                                                          "lumvale-devserver link-device"}));
}

// Relies on the test above: an empty description is a substring of any text and would pass here.
TEST(DevserverCliTest, HelpShowsEachOptionsDescription) {
    DevserverCli cli;
    CLI::App* grant = cli.app().get_subcommand("grant");
    std::string help = grant->help();
    for (const CLI::Option* option : grant->get_options()) {
        EXPECT_THAT(help, ::testing::HasSubstr(option->get_description())) << option->get_name();
    }
}

}  // namespace
}  // namespace lumvale::server
