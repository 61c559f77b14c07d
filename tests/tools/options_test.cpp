// Command-line parsing of the jbig program.
#include <gtest/gtest.h>

#include "jbig/options.h"

using namespace jbig::tools;

namespace {

// Checks parseOptions directly, without starting the program: a list of arguments goes in, and
// either a filled Options or false with an error text comes out. The list begins with the command
// or an option, with no program name before it. Some tests parse several lists into one Options,
// which also shows that an earlier result does not leak into the next.
bool parse(std::vector<std::string> args, Options& o, std::string& error) { return parseOptions(args, o, error); }

}  // namespace

TEST(JbigToolOptions, SingleDecodeWithLayerAndFormat) {
    Options o;
    std::string e;
    // Both ways of giving a value are used, as the next word and after an equals sign. With no -o,
    // the last of the two names becomes the output and the one before it the input.
    ASSERT_TRUE(parse({"decode", "--layer", "2", "--format=plain-lsb", "in.jbg", "out.png"}, o, e)) << e;
    EXPECT_EQ(o.command, Command::Decode);
    EXPECT_EQ(o.layer, 2);
    EXPECT_EQ(o.format, FormatChoice::PlainLsb);
    EXPECT_EQ(o.inputs, std::vector<std::string>{"in.jbg"});
    EXPECT_EQ(o.output, "out.png");
    EXPECT_EQ(formatCodeOf(o.format), 271);
}

TEST(JbigToolOptions, BatchEncodeWithJobsSizeAndLayers) {
    Options o;
    std::string e;
    ASSERT_TRUE(parse({"encode", "-o", "dir", "-j", "4", "--layers", "3", "--size", "432x539", "a.pbm", "b.pgm", "c.png"}, o, e)) << e;
    // With -o given no name is taken as the output, so all three files stay in inputs.
    EXPECT_EQ(o.outputDir, "dir");
    EXPECT_EQ(o.jobs, 4u);
    EXPECT_EQ(o.layers, 3);
    EXPECT_TRUE(o.haveSize);
    EXPECT_EQ(o.width, 432u);
    EXPECT_EQ(o.height, 539u);
    EXPECT_EQ(o.inputs.size(), 3u);
    EXPECT_EQ(formatCodeOf(FormatChoice::Jbig), 115);
    EXPECT_EQ(formatCodeOf(FormatChoice::Plain), 270);
}

TEST(JbigToolOptions, UsageErrorsNameTheProblem) {
    // message is only a fragment that the error must contain, so the wording around it can change
    // without touching the table.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"decode"}, "no input files"},
        {{"decode", "a.jbg", "-", "c.jbg"}, "standard input has no name"},
        {{"decode", "a.jbg", "out.gif"}, "unknown output format for out.gif"},
        {{"decode", "-f", "-n", "a.jbg"}, "not both"},
        {{"decode", "--multipage", "--tiff-compression", "g4", "a.jbg"}, "not the option '--tiff-compression'"},
        {{"encode", "--to", "png", "a.pbm", "b.png"}, "tiff only"},
        {{"info", "--keep-extension", "a.jbg"}, "--keep-extension"},
        {{"test", "-o", "d", "a.jbg"}, "writes nothing"},
        {{"encode", "-t", "a.pbm"}, "decode only"},
        {{"decode", "--json-lines", "a.jbg"}, "--json-lines goes with info"},
        {{"decode", "--size", "12", "a", "b"}, "WIDTHxHEIGHT"},
        {{"decode", "--size", "12x", "a", "b"}, "WIDTHxHEIGHT"},
        {{"decode", "--layer", "x", "a", "b"}, "layer number"},
        {{"decode", "--layer", "1", "--size", "3x3", "a", "b"}, "not both"},
        {{"decode", "a.jbg", "-"}, "--to"},
        {{"encode", "--format", "gif", "a", "b"}, "jbig, plain or plain-lsb"},
        {{"encode", "--layers", "29", "a", "b"}, "0 to 28"},
        {{"encode", "--layer", "1", "a", "b"}, "decode only"},
        {{"info", "--partial", "a"}, "--partial"},
        {{"info", "--json"}, "at least one file"},
        {{"info", "-o", "d", "a"}, "-o"},
        {{"decode", "-j", "x", "-o", "d", "a"}, "-j"},
        {{"decode", "--bogus", "a", "b"}, "unknown option"},
        {{"decode", "--layer"}, "needs a value"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, so that no option or error text of one case can satisfy or
        // upset the next.
        Options o;
        std::string e;
        EXPECT_FALSE(parse(c.args, o, e)) << c.message;
        EXPECT_NE(e.find(c.message), std::string::npos) << "got: " << e;
    }
}

TEST(JbigToolOptions, StdoutDecodeAndInfoFiles) {
    Options o;
    std::string e;
    ASSERT_TRUE(parse({"decode", "--to", "pgm", "a.jbg", "-"}, o, e)) << e;
    EXPECT_EQ(o.output, "-");
    ASSERT_TRUE(parse({"info", "--json", "a.jbg", "b.jbg"}, o, e)) << e;
    EXPECT_TRUE(o.json);
    // info writes no output file, so both names count as inputs. The count also shows that a.jbg
    // from the parse before was dropped: had it been kept, there would be three.
    EXPECT_EQ(o.inputs.size(), 2u);
    // After -- a leading dash no longer marks an option, so -x.jbg is read as a file name.
    ASSERT_TRUE(parse({"decode", "--", "-x.jbg", "y.pbm"}, o, e)) << e;
    EXPECT_EQ(o.inputs[0], "-x.jbg");
}

TEST(JbigToolOptions, GetoptFormsOptionsBeforeTheCommandAndHelp) {
    Options o;
    std::string e;
    // Covers an option ahead of the command, a value joined to its short option (-j2) and two
    // flags in one word (-vf).
    ASSERT_TRUE(parse({"-q", "encode", "-j2", "--layers=3", "-vf", "a.pbm", "b.jbg"}, o, e)) << e;
    EXPECT_TRUE(o.quiet && o.verbose && o.force);
    EXPECT_EQ(o.jobs, 2u);
    EXPECT_EQ(o.layers, 3);
    EXPECT_EQ(o.output, "b.jbg");
    // In -qj4 the q takes no value, so parsing goes on to j, which takes the remaining 4. The
    // --page after a.pbm shows that options may also follow file names.
    ASSERT_TRUE(parse({"encode", "-qj4", "-o", "d", "a.pbm", "--page", "2"}, o, e)) << e;
    EXPECT_EQ(o.jobs, 4u);
    EXPECT_EQ(o.page, 2u);
    // The two dashes differ only by position: the first is the input, the last the output.
    ASSERT_TRUE(parse({"encode", "-", "-"}, o, e)) << e;
    EXPECT_EQ(o.inputs, std::vector<std::string>{"-"});
    EXPECT_EQ(o.output, "-");
    // layers accepts - as its output without --to, while decode refuses the same form in the table
    // of usage errors.
    ASSERT_TRUE(parse({"layers", "x.jbg", "-"}, o, e)) << e;
    struct Help {
        std::vector<std::string> args;
        Command forCommand;
    } helps[] = {{{"encode", "--help"}, Command::Encode}, {{"decode", "-h"}, Command::Decode},
                 {{"help", "info"}, Command::Info},       {{"--help"}, Command::None}};
    for (const Help& h : helps) {
        ASSERT_TRUE(parse(h.args, o, e)) << e;
        EXPECT_EQ(o.command, Command::Help);
        // The same Options serves all four cases, so helpFor has to be set anew each time: the
        // last case expects None straight after one that left Info.
        EXPECT_EQ(o.helpFor, h.forCommand);
    }
    ASSERT_TRUE(parse({"--version"}, o, e));
    EXPECT_EQ(o.command, Command::Version);
    // The command is known for the hint even when its options are wrong.
    EXPECT_FALSE(parse({"layers", "--planes", "both", "a", "b"}, o, e));
    // The parse before left Version here, so Layers can only come from the parse that failed.
    EXPECT_EQ(o.command, Command::Layers);
    EXPECT_NE(e.find("plain or gray"), std::string::npos) << e;
    EXPECT_FALSE(parse({"encode", "--all-pages", "a.tif", "b.jbg"}, o, e));
    EXPECT_NE(e.find("-o DIR"), std::string::npos) << e;
    // For this list and the next only the refusal is checked, not its wording.
    EXPECT_FALSE(parse({"encode", "--tiff-compression", "jbig", "a", "b"}, o, e));
    EXPECT_FALSE(parse({"decode", "--tiff-compression", "lz", "a", "b"}, o, e));
}
