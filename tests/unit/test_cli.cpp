// Option parsing and value parsers shared by the newer programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace {

// The name is the prefix expected on error messages below, so a change to it has to be made in
// those patterns too.
const cli::Program test_program{"fontsheet-test", "[options] FILE", "Tests.", "  --zoom N\n"};

// cli::next returns these ids through the same int as ARG_END and ARG_POSITIONAL, so they must
// differ from both.
enum { OPT_ZOOM, OPT_JSON };
const cli::Option options[] = {{"zoom", true, OPT_ZOOM}, {"json", false, OPT_JSON}};

struct Parsed {
    std::vector<int> ids;
    std::vector<std::string> values;
};

// The arguments are taken by value because the parser gets writable pointers into these strings.
// They stay alive until the return, and the values found are copied out before that.
Parsed parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The reference matters: a loop copy would die at the end of each round and leave its pointer
    // dangling.
    for (auto& a : args) argv.push_back(a.data());
    cli::Parser parser;
    cli::parser_start(&parser, static_cast<int>(argv.size()), argv.data(), options, 2);
    Parsed out;
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        out.ids.push_back(id);
        // An option without a value leaves the pointer null, and building a string from null is
        // undefined, so it is recorded as empty text.
        out.values.push_back(parser.value ? parser.value : "");
    }
    return out;
}

TEST(Cli, OptionsValuesAndPositionals) {
    cli::set_program(&test_program);
    // "--zoom" takes the next argument and "--zoom=7" the text after the sign. A lone "-" is
    // positional. "--" yields no entry itself but turns the later "--json" into a positional.
    const Parsed p = parse({"prog", "--zoom", "4", "a.bmp", "--zoom=7", "--json", "-", "--", "--json"});
    EXPECT_EQ(p.ids, (std::vector<int>{OPT_ZOOM, cli::ARG_POSITIONAL, OPT_ZOOM, OPT_JSON,
                                       cli::ARG_POSITIONAL, cli::ARG_POSITIONAL}));
    EXPECT_EQ(p.values, (std::vector<std::string>{"4", "a.bmp", "7", "", "-", "--json"}));
}

// Each statement runs in a child process, so the exit does not end the test program. The last
// argument is matched against what the child wrote to stderr, and an empty pattern accepts
// anything. Wrong usage exits with 2, cli::fail with 1 and help with 0.
TEST(Cli, UsageErrorsExitWithTwo) {
    cli::set_program(&test_program);
    EXPECT_EXIT(parse({"prog", "--bogus"}), testing::ExitedWithCode(2), "fontsheet-test: unknown option '--bogus'");
    EXPECT_EXIT(parse({"prog", "--zoom"}), testing::ExitedWithCode(2), "needs a value");
    EXPECT_EXIT(parse({"prog", "--json=1"}), testing::ExitedWithCode(2), "takes no value");
    EXPECT_EXIT(parse({"prog", "-x"}), testing::ExitedWithCode(2), "unknown option '-x'");
    EXPECT_EXIT(parse({"prog", "--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(cli::fail("bad %d", 5), testing::ExitedWithCode(1), "fontsheet-test: bad 5");
}

TEST(Cli, IntegersAreStrictAndRanged) {
    struct Case { const char* text; bool ok; int64_t value; };
    const Case cases[] = {{"16", true, 16}, {"-3", true, -3}, {"+5", true, 5}, {"0", true, 0},
                          {"255", true, 255}, {"256", false, 0}, {"-4", false, 0}, {"", false, 0},
                          {"1x", false, 0}, {" 1", false, 0}, {"-", false, 0},
                          {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        // 1234 lies outside the allowed range of -3 to 255, so it can only remain if a rejected
        // text left the output alone.
        int64_t v = 1234;
        EXPECT_EQ(cli::parse_int(c.text, -3, 255, &v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, 1234) << c.text;
    }
}

TEST(Cli, Colours) {
    uint32_t c = 0;
    EXPECT_TRUE(cli::parse_rgb("FF8000", &c));
    EXPECT_EQ(c, 0xFF8000u);
    EXPECT_TRUE(cli::parse_rgb("#00ff7f", &c));
    EXPECT_EQ(c, 0x00FF7Fu);
    for (const char* bad : {"FF800", "FF80000", "GG0000", "", "#"}) EXPECT_FALSE(cli::parse_rgb(bad, &c)) << bad;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Cli, OutputAppearsOnlyOnCommit) {
    const std::string final_path = testing::TempDir() + "cli_out.dib";
    std::remove(final_path.c_str());
    for (const char* text : {"one", "two"}) {  // a new file, then one replaced
        cli::OutputSet set;
        const size_t k = cli::outputs_add(&set, final_path, ".bmp");
        std::string error;
        ASSERT_TRUE(cli::outputs_prepare(&set, &error)) << error;
        const std::string temp = cli::output_file(set, k);
        EXPECT_NE(temp, final_path);
        EXPECT_EQ(temp.substr(temp.size() - 4), ".bmp");  // the writer's extension, whatever the name
        ASSERT_TRUE(cli::output_write(set, k, text, &error)) << error;
        EXPECT_NE(read_text(final_path), text);
        ASSERT_TRUE(cli::outputs_commit(&set, &error)) << error;
        EXPECT_EQ(read_text(final_path), text);
        EXPECT_FALSE(std::ifstream(temp).good());
    }
    cli::OutputSet set;
    cli::outputs_add(&set, final_path);
    std::string error;
    ASSERT_TRUE(cli::outputs_prepare(&set, &error)) << error;
    const std::string temp = cli::output_file(set, 0);
    EXPECT_TRUE(std::ifstream(temp).good());
    cli::outputs_discard(&set);
    EXPECT_FALSE(std::ifstream(temp).good());
    EXPECT_EQ(read_text(final_path), "two");
    std::remove(final_path.c_str());
}

TEST(Cli, OutputWithTheLongestName) {
    // The temporary beside it must fit the system's limit on a name too.
    const std::string name = testing::TempDir() + std::string(240, 'n') + ".png";
    cli::OutputSet set;
    cli::outputs_add(&set, name);
    std::string error;
    ASSERT_TRUE(cli::outputs_prepare(&set, &error)) << error;
    ASSERT_TRUE(cli::output_write(set, 0, "long", &error)) << error;
    ASSERT_TRUE(cli::outputs_commit(&set, &error)) << error;
    EXPECT_EQ(read_text(name), "long");
    std::remove(name.c_str());
}

TEST(Cli, FailedCommitPutsBackWhatWasThere) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "cli_rollback";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string a = (dir / "a.png").string(), b = (dir / "b.fnt").string(), c = (dir / "c.bmp").string();
    { std::ofstream(a) << "old a"; }
    cli::OutputSet set;
    cli::outputs_add(&set, a);  // replaces a file
    cli::outputs_add(&set, c);  // a new file
    cli::outputs_add(&set, b);  // becomes a folder before the commit
    std::string error;
    ASSERT_TRUE(cli::outputs_prepare(&set, &error)) << error;
    for (size_t k = 0; k < 3; ++k) ASSERT_TRUE(cli::output_write(set, k, "new", &error)) << error;
    fs::create_directory(b);
    EXPECT_FALSE(cli::outputs_commit(&set, &error));
    EXPECT_NE(error.find("b.fnt'"), std::string::npos) << error;
    EXPECT_EQ(read_text(a), "old a");
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::is_directory(b));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.exists();
    EXPECT_EQ(entries, 2u) << "only a.png and the folder b.fnt";
    fs::remove_all(dir);
}

TEST(Cli, OutputsThatCannotBeWritten) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "cli_refused";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    const std::string input = (dir / "in.bmp").string();
    { std::ofstream(input) << "input"; }
    const std::string in_dir = (dir / "folder").string();
    const std::string same_new = (dir / "new.png").string();
    const std::string same_new_again = (dir / "folder" / ".." / "new.png").string();
    struct Case {
        std::vector<std::string> outputs;
        const char* message;
    } cases[] = {
        {{in_dir}, "is a directory"},
        {{input}, "is also the input"},
        {{(dir / "." / "in.bmp").string()}, "is the same file as the input"},
        {{same_new, same_new_again}, "are the same file"},
        {{"-", "-"}, "are the same file"},
        {{(dir / "missing" / "x.bmp").string()}, "x.bmp': "},  // the name, then the reason
        {{""}, "empty file name"},
    };
    for (const Case& c : cases) {
        cli::OutputSet set;
        cli::outputs_input(&set, input);
        for (const std::string& name : c.outputs) cli::outputs_add(&set, name);
        std::string error;
        EXPECT_FALSE(cli::outputs_prepare(&set, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(read_text(input), "input");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.exists();
    EXPECT_EQ(entries, 2u) << "nothing made beside in.bmp and the folder";
    fs::remove_all(dir);
}

}  // namespace
