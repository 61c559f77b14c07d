// The jbig program's everyday habits, as zstd, xz and cwebp have them:
// output names it chooses (and never lets replace a file without -f), -n,
// --keep-extension, jbig test and decode -t, info's status line, no binary
// data to a terminal, -j 0 and the batch's summary line, exit codes 0/1/2,
// the messages for wrong inputs and slips, encode --to tiff, info --json
// over several files, and pipes read and written as streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

// The two paths below are built from this string at start-up; namespace-scope objects in one
// source file are initialised in the order they are written, so it has to stay above them.
const std::string kSamples = JBIG_SAMPLES_DIR;
// 53 pixels is not a whole number of bytes (7 bytes leave 3 spare bits a row), so byte comparisons
// also cover the row padding. The JSON lines test expects this width.
const std::string kCrop = kSamples + "/crop-53x199.pbm";
// The cut-off messages below depend on this page's height: 2156 rows in 68 stripes means 32 rows a
// stripe (2156 / 32 = 67.4, rounded up). Another page would need other numbers there.
const std::string kPage = kSamples + "/page-letter-fax-1728x2156.pbm";

// A shell command line with the program as $J (for pipes and TMPDIR).
RunResult runShell(const std::string& dir, const std::string& line) {
    // The braces make the redirections cover the whole line, and they open only after the cd, so
    // out.txt and err.txt land in dir. The paths stand in single quotes, so neither may contain
    // one.
    const std::string cmd = "cd '" + dir + "' && J='" JBIG_TOOL_PATH "' && { " + line + " ; } >out.txt 2>err.txt";
    RunResult r;
    const int s = std::system(cmd.c_str());
    // std::system gives a wait status, not an exit code. For a pipeline the shell reports its last
    // command, so callers put the program last when they want its code; -1 stands for a shell that
    // did not exit normally.
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = readFile(dir + "/out.txt");
    r.err = readFile(dir + "/err.txt");
    return r;
}

// googletest builds a new fixture object for each test, so every test has its own directory and
// may reuse names such as a.jbg. Within one test the files stay, and later steps build on earlier
// ones.
class JbigHabits : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    // The arguments differ in kind: from is a full path, to is a name inside the test's directory.
    void copy(const std::string& from, const std::string& to) { writeText(at(to), readFile(from)); }
    // For steps that must succeed. ASSERT_EQ returns from this helper alone, so after a failure
    // the test body still goes on and may report follow-up failures; the first one is the cause.
    void run0(const std::vector<std::string>& args) {
        RunResult r = runJbig(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    TempDir dir;
};

TEST_F(JbigHabits, NamesTheProgramChoosesAreBesideTheInputAndNeverReplaceAFile) {
    copy(kCrop, "page.pbm");
    copy(kPage, "fax.pbm");
    RunResult e = runJbig({"encode", "-v", at("page.pbm")});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_NE(e.err.find("output: " + at("page.jbg")), std::string::npos) << e.err;
    EXPECT_TRUE(fileExists(at("page.jbg")));

    // Decoding beside the original: the original is not replaced without -f.
    const std::string original = readFile(at("page.pbm"));
    // Decoding would give back the original bytes, so a wrongly replaced file would look
    // untouched. Different text makes a replacement visible.
    writeText(at("page.pbm"), "keep me");
    RunResult d = runJbig({"decode", at("page.jbg")});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find(at("page.pbm") + " exists: not replaced (-f replaces it)"), std::string::npos) << d.err;
    EXPECT_EQ(readFile(at("page.pbm")), "keep me");
    run0({"decode", "-f", at("page.jbg")});
    EXPECT_EQ(readFile(at("page.pbm")), original);

    // Several inputs without -o: each output beside its input.
    copy(kCrop, "third.pbm");
    // page.jbg is left from the first encode and its name is again chosen by the program, so
    // without -f this input would be refused.
    run0({"encode", "-f", at("fax.pbm"), at("page.pbm"), at("third.pbm")});
    EXPECT_TRUE(fileExists(at("third.jbg")));
    // Both originals go away first, since the decode below runs without -f and would refuse names
    // that exist.
    ASSERT_EQ(unlink(at("fax.pbm").c_str()), 0);
    ASSERT_EQ(unlink(at("page.pbm").c_str()), 0);
    run0({"decode", at("fax.jbg"), at("page.jbg")});  // two JBIG files: two inputs, not IN OUT
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary page, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readFile(at("fax.pbm")) == readFile(kPage));
    EXPECT_TRUE(readFile(at("page.pbm")) == original);

    // -o DIR names are the program's too: an existing one stays without -f.
    ASSERT_EQ(mkdir(at("d").c_str(), 0777), 0);
    writeText(at("d/fax.jbg"), "older");
    // The refused file comes first on purpose of the check: page.jbg must still appear afterwards,
    // so one refusal makes the exit code 1 but does not stop the batch.
    RunResult b = runJbig({"encode", "-q", "-o", at("d"), at("fax.pbm"), at("page.pbm")});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(readFile(at("d/fax.jbg")), "older");
    EXPECT_TRUE(fileExists(at("d/page.jbg")));
    run0({"encode", "-q", "-f", "-o", at("d"), at("fax.pbm")});
    EXPECT_TRUE(readFile(at("d/fax.jbg")) == readFile(at("fax.jbg")));
}

TEST_F(JbigHabits, CollidingNamesAreRefusedBeforeAnythingAndKeepExtensionSeparatesThem) {
    copy(kCrop, "text1.pbm");
    run0({"encode", at("text1.pbm"), at("x.jbg")});
    // The PNG is made by way of a JBIG file, giving two inputs that differ only in extension:
    // text1.pbm and text1.png would both become text1.jbg.
    run0({"decode", "--to", "png", at("x.jbg"), at("text1.png")});
    RunResult clash = runJbig({"encode", "-o", at("out"), at("text1.pbm"), at("text1.png")});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("nothing was written"), std::string::npos) << clash.err;
    // Not even the output directory exists, so the clash has to be found before the directory is
    // made.
    EXPECT_FALSE(fileExists(at("out")));
    run0({"encode", "-q", "--keep-extension", "-o", at("out"), at("text1.pbm"), at("text1.png")});
    EXPECT_TRUE(fileExists(at("out/text1.pbm.jbg")));
    EXPECT_TRUE(fileExists(at("out/text1.png.jbg")));
    // Beside the inputs as well.
    copy(at("x.jbg"), "a.jbg");
    // Two extensions for JBIG input lead to the same clash on decoding: a.jbg and a.jbig both give
    // a.pbm, while --keep-extension gives a.jbg.pbm and a.jbig.pbm.
    copy(at("x.jbg"), "a.jbig");
    RunResult twice = runJbig({"decode", at("a.jbg"), at("a.jbig")});
    EXPECT_EQ(twice.status, 2) << twice.err;
    EXPECT_FALSE(fileExists(at("a.pbm")));
    run0({"decode", "--keep-extension", at("a.jbg"), at("a.jbig")});
    EXPECT_TRUE(fileExists(at("a.jbg.pbm")));
    EXPECT_TRUE(fileExists(at("a.jbig.pbm")));
}

TEST_F(JbigHabits, NoClobberNeverReplacesAndForceStaysAsItWas) {
    copy(kCrop, "in.pbm");
    run0({"encode", at("in.pbm"), at("in.jbg")});
    writeText(at("out.pbm"), "old");
    // The output is named by the caller here, which would normally be replaced; -n has to win over
    // that rule as well.
    RunResult n = runJbig({"decode", "-n", at("in.jbg"), at("out.pbm")});
    EXPECT_EQ(n.status, 1);
    EXPECT_NE(n.err.find(at("out.pbm") + " exists: not replaced (-n)"), std::string::npos) << n.err;
    EXPECT_EQ(readFile(at("out.pbm")), "old");
    RunResult ne = runJbig({"encode", "--no-clobber", at("in.pbm"), at("in.jbg")});
    EXPECT_EQ(ne.status, 1);
    // A name the caller gave is replaced as before (atomically), with or
    // without -f; -f still also writes a mismatched extension.
    run0({"decode", at("in.jbg"), at("out.pbm")});
    EXPECT_EQ(readFile(at("out.pbm")), readFile(kCrop));
    run0({"encode", "-f", at("in.pbm"), at("odd.png")});
    // Equal bytes show that the .png name did not change the format: the content is still the JBIG
    // data that in.jbg holds.
    EXPECT_EQ(readFile(at("odd.png")), readFile(at("in.jbg")));
    // The two options contradict each other, so this counts as a usage error (2), not as a file
    // that failed (1).
    EXPECT_EQ(runJbig({"decode", "-n", "-f", at("in.jbg")}).status, 2);
}

TEST_F(JbigHabits, TestDecodesFullyWritesNothingAndNamesTheFault) {
    copy(kPage, "fax.pbm");
    run0({"encode", at("fax.pbm"), at("fax.jbg")});
    const std::string whole = readFile(at("fax.jbg"));
    // The cut leaves the beginning of the file intact, so the fault shows up only while the
    // stripes are followed: 10000 bytes end in stripe 35 of 68.
    writeText(at("cut.jbg"), whole.substr(0, 10000));
    // Taken after both JBIG files are in place, so a difference at the end can come only from the
    // test runs in between.
    const std::vector<std::string> before = listDir(dir.path());
    RunResult ok = runJbig({"test", at("fax.jbg")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, at("fax.jbg") + ": ok\n");
    // Both spellings must behave alike: the good file is reported on standard output, the damaged
    // one and the summary on standard error, and one damaged file makes the exit code 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"test", at("fax.jbg"), at("cut.jbg")},
          std::vector<std::string>{"decode", "-t", at("fax.jbg"), at("cut.jbg")}}) {
        RunResult r = runJbig(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(at("fax.jbg") + ": ok"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(at("cut.jbg") + ": cut off after 10000 bytes, in stripe 35 of 68"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("jbig: 2 files tested, 1 damaged"), std::string::npos) << r.err;
    }
    EXPECT_EQ(listDir(dir.path()), before) << "test writes nothing";
}

TEST_F(JbigHabits, InfoOfACutOffFileSucceedsAndSaysSo) {
    copy(kPage, "fax.pbm");
    run0({"encode", at("fax.pbm"), at("fax.jbg")});
    writeText(at("cut.jbg"), readFile(at("fax.jbg")).substr(0, 10000));
    // The same cut file makes jbig test exit with 1. For info the cut is a finding to report, so
    // the code stays 0.
    RunResult t = runJbig({"info", at("cut.jbg")});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("  status      cut off: after 10000 bytes, in stripe 35 of 68"), std::string::npos) << t.out;
    RunResult whole = runJbig({"info", at("fax.jbg")});
    EXPECT_NE(whole.out.find("  status      complete"), std::string::npos) << whole.out;
    RunResult j = runJbig({"info", "--json", at("cut.jbg")});
    EXPECT_EQ(j.status, 0);
    EXPECT_NE(j.out.find("\"status\": \"cut_off\", \"status_detail\": \"cut off after 10000 bytes"), std::string::npos)
        << j.out;
}

TEST_F(JbigHabits, InfoJsonOverSeveralFilesIsOneArrayAndJsonLinesOneObjectALine) {
    copy(kCrop, "a.pbm");
    run0({"encode", at("a.pbm"), at("a.jbg")});
    // The missing file makes the exit code 1 but still takes its place in the array, as a third
    // object with an "error" key, so entries keep matching the arguments by position.
    RunResult arr = runJbig({"info", "--json", at("a.jbg"), at("a.jbg"), at("missing.jbg")});
    EXPECT_EQ(arr.status, 1);
    writeText(at("arr.json"), arr.out);
    // Python parses the output, which checks the syntax as a whole. The script stands in single
    // quotes for the shell, so it may use only double quotes itself; a failed assert gives a
    // nonzero exit code.
    const std::string check = "python3 -c 'import json,sys; d = json.load(open(sys.argv[1])); "
                              "assert isinstance(d, list) and len(d) == 3 and \"error\" in d[2], d' ";
    EXPECT_EQ(std::system((check + "'" + at("arr.json") + "'").c_str()), 0) << arr.out;
    RunResult one = runJbig({"info", "--json", at("a.jbg")});
    // rfind with position 0 can match only at the very start, so this tests for a prefix: an
    // object, not an array.
    EXPECT_EQ(one.out.rfind("{\"file\": ", 0), 0u) << "one file: one object, as before";
    RunResult lines = runJbig({"info", "--json-lines", at("a.jbg"), at("a.jbg")});
    EXPECT_EQ(lines.status, 0);
    writeText(at("lines.json"), lines.out);
    const std::string each = "python3 -c 'import json,sys; l = open(sys.argv[1]).read().splitlines(); "
                             "assert len(l) == 2 and all(json.loads(x)[\"width\"] == 53 for x in l), l' ";
    EXPECT_EQ(std::system((each + "'" + at("lines.json") + "'").c_str()), 0) << lines.out;
}

// Runs the program with standard output on a terminal (a pseudo-terminal).
RunResult runOnTerminal(const std::vector<std::string>& args, const std::string& errPath) {
    RunResult r;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int s = open(slave.c_str(), O_RDWR);
        // Standard error goes to a file, not the terminal, so the message can be read apart from
        // any data. O_TRUNC lets callers reuse the path without seeing an earlier run's text.
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = open("/dev/null", O_RDONLY);
        // _exit leaves without running the exit handlers and buffer flushes copied from the test
        // process. 127 lies outside the program's own codes 0, 1 and 2.
        if (s < 0 || e < 0 || n < 0) _exit(127);
        dup2(s, 1);
        dup2(e, 2);
        dup2(n, 0);
        // execv wants the program's name first and a null pointer last. The pointers lead into
        // args, which stays alive until the new program takes over.
        std::vector<char*> argv{const_cast<char*>(JBIG_TOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(JBIG_TOOL_PATH, argv.data());
        _exit(127);
    }
    // Drain what reaches the terminal so that the program never blocks.
    fcntl(master, F_SETFL, O_NONBLOCK);
    int status = 0;
    char buf[4096];
    // WNOHANG makes waitpid return 0 while the program runs; once it ends, status is filled in and
    // the loop stops. The bytes read are dropped, since callers look only at the exit code and
    // standard error.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        while (read(master, buf, sizeof buf) > 0) {
        }
        usleep(1000);
    }
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readFile(errPath);
    return r;
}

TEST_F(JbigHabits, NoBinaryDataToATerminalWithoutForce) {
    copy(kCrop, "a.pbm");
    run0({"encode", at("a.pbm"), at("a.jbg")});
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"encode", at("a.pbm"), "-"}},
        {{"decode", "--to", "pbm", at("a.jbg"), "-"}},
        {{"layers", at("a.jbg"), "-"}},
    };
    for (const Case& c : cases) {
        RunResult r = runOnTerminal(c.args, at("err"));
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find("standard output is a terminal"), std::string::npos) << r.err;
        std::vector<std::string> forced = c.args;
        // The option goes right after the command word: encode a.pbm - becomes encode -f a.pbm -.
        forced.insert(forced.begin() + 1, "-f");
        RunResult f = runOnTerminal(forced, at("err"));
        EXPECT_EQ(f.status, 0) << f.err;
    }
    // Not a terminal: written as always.
    EXPECT_EQ(runJbig({"encode", at("a.pbm"), "-"}).status, 0);
}

TEST_F(JbigHabits, JobsZeroAndTheBatchSummaryLine) {
    copy(kCrop, "a.pbm");
    copy(kPage, "b.pbm");
    // One input of three is missing: the summary must count it as failed while the other two are
    // still written.
    RunResult r = runJbig({"encode", "-j", "0", "-o", at("out"), at("a.pbm"), at("b.pbm"), at("missing.pbm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("jbig: 3 files, 1 failed, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" out, ratio "), std::string::npos) << r.err;
    EXPECT_TRUE(fileExists(at("out/a.jbg")));
    EXPECT_TRUE(fileExists(at("out/b.jbg")));
    RunResult q = runJbig({"decode", "-q", "-j", "0", "-o", at("back"), at("out/a.jbg"), at("out/b.jbg")});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "") << "-q: no summary";
    EXPECT_TRUE(readFile(at("back/b.pbm")) == readFile(kPage));
}

TEST_F(JbigHabits, ExitCodesAreTwoForUsageOneForAFailedFileZeroOtherwise) {
    copy(kCrop, "a.pbm");
    run0({"encode", at("a.pbm"), at("a.jbg")});
    struct Case {
        std::vector<std::string> args;
        int status;
        // An empty message matches at once, because find("") returns 0; the successful last row
        // therefore checks only its exit code.
        const char* message;
    } cases[] = {
        {{"decode", at("a.jbg"), at("x.gif")}, 2, "unknown output format for"},
        {{"decode", "--bogus", at("a.jbg"), at("x.pbm")}, 2, "unknown option '--bogus'"},
        {{"decode", "--to", "tiff", "--multipage", "--tiff-compression", "g4", at("a.jbg")}, 2,
         "--multipage wants the output's name (OUT.tif), not the option '--tiff-compression'"},
        {{"decode", at("missing.jbg"), at("x.pbm")}, 1, "missing.jbg: cannot open"},
        {{"decode", at("a.pbm"), at("x.pbm")}, 1, "a.pbm: a PBM image, not JBIG: use jbig encode"},
        {{"info", at("a.pbm")}, 1, "a PBM image, not JBIG: use jbig encode"},
        {{"test", at("a.pbm")}, 1, "a PBM image, not JBIG: use jbig encode"},
        {{"decode", at("a.jbg"), at("x.pbm")}, 0, ""},
    };
    for (const Case& c : cases) {
        RunResult r = runJbig(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fileExists(at("--tiff-compression")));
    EXPECT_FALSE(fileExists(at("x.gif")));
    // --page is in the help of every command where it works.
    for (const char* command : {"decode", "encode", "info"}) {
        RunResult h = runJbig({command, "--help"});
        EXPECT_NE(h.out.find("--page N"), std::string::npos) << command;
    }
}

TEST_F(JbigHabits, EncodeToTiffWritesAJbigTiffOfEveryPage) {
    copy(kCrop, "a.pbm");
    copy(kPage, "b.pbm");
    run0({"encode", at("a.pbm"), at("a.jbg")});
    run0({"encode", at("b.pbm"), at("b.jbg")});
    // The output's name comes before the inputs here. Their order sets the page numbers: a is page
    // 1 and b is page 2, which the checks below rely on.
    run0({"decode", "--to", "tiff", "--tiff-compression", "g4", "--multipage", at("fax.tif"), at("a.jbg"),
          at("b.jbg")});
    run0({"encode", "--to", "tiff", at("fax.tif"), at("jbig.tif")});
    RunResult i = runJbig({"info", "--page", "2", at("jbig.tif")});
    EXPECT_NE(i.out.find("container   JBIG TIFF, page 2 of 2"), std::string::npos) << i.out;
    // Each page is what encode makes of it alone, stored byte for byte.
    run0({"encode", "--page", "2", at("jbig.tif"), at("p2.jbg")});
    EXPECT_TRUE(readFile(at("p2.jbg")) == readFile(at("b.jbg")));
    run0({"encode", "--page", "1", at("jbig.tif"), at("p1.jbg")});
    EXPECT_EQ(readFile(at("p1.jbg")), readFile(at("a.jbg")));
    // A batch: NAME.tif in -o DIR; a JBIG TIFF in is a JBIG TIFF out unchanged.
    run0({"encode", "-q", "--to", "tiff", "-o", at("out"), at("jbig.tif")});
    run0({"encode", "--page", "2", at("out/jbig.tif"), at("q2.jbg")});
    EXPECT_TRUE(readFile(at("q2.jbg")) == readFile(at("b.jbg")));
}

TEST_F(JbigHabits, PipesAreReadAsStreamsWithoutATemporaryFile) {
    copy(kPage, "fax.pbm");
    run0({"encode", at("fax.pbm"), at("fax.jbg")});
    // The TMPDIR setting applies to the program alone, not to cat. As no file can be created under
    // that path, success shows that none was needed there.
    RunResult d = runShell(dir.path(), "cat fax.jbg | TMPDIR=/nonexistent \"$J\" decode --to pbm - back.pbm");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(readFile(at("back.pbm")) == readFile(kPage));
    RunResult e = runShell(dir.path(), "cat fax.pbm | TMPDIR=/nonexistent \"$J\" encode - again.jbg");
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(readFile(at("again.jbg")) == readFile(at("fax.jbg")));
    RunResult t = runShell(dir.path(), "head -c 5000 fax.jbg | TMPDIR=/nonexistent \"$J\" test -");
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("cut off"), std::string::npos) << t.err;
    RunResult p = runShell(dir.path(), "cat fax.pbm | \"$J\" decode --to pbm - x.pbm");
    EXPECT_NE(p.err.find("a PBM image, not JBIG: use jbig encode"), std::string::npos) << p.err;
    // What needs the whole stream first is spooled, and a failure says where
    // and why.
    RunResult l = runShell(dir.path(), "cat fax.jbg | TMPDIR=/nonexistent \"$J\" decode --layer 0 - low.pbm");
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.err.find("/nonexistent"), std::string::npos) << l.err;
    EXPECT_NE(l.err.find("No such file or directory"), std::string::npos) << l.err;
}

// encode into a pipe writes each stripe as it is coded, with no temporary
// file (a TMPDIR that does not exist changes nothing) and the bytes of an
// encode into a file; what needs bytes spliced in or put in order after the
// coding (our comment: a grey image, --dpi; progressive layers; the tuned
// search) is spooled, and under that TMPDIR says where it could not spool.
TEST_F(JbigHabits, EncodeIntoAPipeIsWrittenAsItIsCoded) {
    copy(kPage, "fax.pbm");
    std::string grey = "P5\n16 16\n255\n";
    // 16 x 16 samples take exactly the 256 bytes written here, so each grey value from 0 to 255
    // occurs once.
    for (int i = 0; i < 256; ++i) grey += char(i);
    writeText(at("grey.pgm"), grey);
    struct Case {
        const char* options;
        const char* input;
        bool streamed;
    };
    const Case cases[] = {{"", "fax.pbm", true},          {"--format plain", "fax.pbm", true},
                          {"--parallel", "fax.pbm", true},
                          {"--layers 2", "fax.pbm", false}, {"--dpi 200", "fax.pbm", false},
                          {"--best", "fax.pbm", false},     {"", "grey.pgm", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.input);
        // A pipeline reports its last command, here cat, so the program's own exit code is saved
        // in the file status. The code and the error text have their own redirections, which
        // leaves only the image data to reach piped.jbg.
        RunResult r = runShell(dir.path(), std::string("(TMPDIR=/nonexistent \"$J\" encode ") + c.options + " " +
                                               c.input + " - 2>pipe.err; echo $? >status) | cat >piped.jbg");
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.streamed) {
            // echo ends its output with a newline, hence "1\n" and not "1".
            EXPECT_EQ(readFile(at("status")), "1\n");
            EXPECT_NE(readFile(at("pipe.err")).find("/nonexistent"), std::string::npos) << readFile(at("pipe.err"));
            continue;
        }
        EXPECT_EQ(readFile(at("status")), "0\n") << readFile(at("pipe.err"));
        RunResult f = runShell(dir.path(), std::string("\"$J\" encode -f ") + c.options + " " + c.input + " file.jbg");
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_TRUE(readFile(at("piped.jbg")) == readFile(at("file.jbg")));
    }
}

TEST_F(JbigHabits, AFullDiskReadsTheSameFromEncodeAndDecode) {
    copy(kPage, "fax.pbm");
    run0({"encode", at("fax.pbm"), at("fax.jbg")});
    // A small file system where the output cannot fit (needs root to mount).
    ASSERT_EQ(mkdir(at("small").c_str(), 0777), 0);
    // Mounting fails without the rights for it, and then only /dev/full is tried. Even packed at 8
    // pixels a byte the decoded page takes 216 x 2156 = 465696 bytes, far more than 16k.
    const bool mounted =
        std::system(("mount -t tmpfs -o size=16k tmpfs '" + at("small") + "' 2>/dev/null").c_str()) == 0;
    // On Linux every write to /dev/full fails with "No space left on device", so this case needs
    // no special rights.
    std::vector<std::string> targets = {"/dev/full"};
    if (mounted) targets.push_back(at("small"));
    for (const std::string& where : targets) {
        // The device is itself the output's name, whereas the mounted directory needs a file name
        // added.
        const bool device = where == "/dev/full";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"encode", "-f", at("fax.pbm"), device ? where : where + "/x.jbg"},
              std::vector<std::string>{"encode", "-f", "--best", at("fax.pbm"), device ? where : where + "/x.jbg"},
              std::vector<std::string>{"decode", "-f", "--to", "pbm", at("fax.jbg"), device ? where : where + "/x.pbm"}}) {
            RunResult r = runJbig(args);
            // EXPECT, not ASSERT, in this loop: a failed check must not leave the test before the
            // umount below.
            EXPECT_EQ(r.status, 1) << args[0] << " " << where;
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("fltErr"), std::string::npos) << "a module code alone: " << r.err;
        }
    }
    if (mounted) {
        // The listing has to come before the umount, which would take the file system's contents
        // away and make the directory look empty in any case.
        EXPECT_TRUE(listDir(at("small")).empty()) << "nothing is left behind";
        std::system(("umount '" + at("small") + "'").c_str());
    }
}

}  // namespace
