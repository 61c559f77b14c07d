// The jbig program as a Unix tool, end to end: outputs that are devices,
// FIFOs, symlinks and private files; refused outputs; batch names; standard
// input and output; the command-line conventions; messages (cut-off files,
// JSON, layers); plane coding that is never a silent guess; maxval and PNM
// kind back exactly; pages; JBIG TIFF; damaged TIFF.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imageio/image_format.h"
#include "jbig.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// Constants in one source file are initialised from top to bottom, so kSamples must stay above the
// two paths built from it. JBIG_SAMPLES_DIR has to be a string the build passes in.
const std::string kSamples = JBIG_SAMPLES_DIR;
const std::string kCrop = kSamples + "/crop-53x199.pbm";
// Large enough for three layers: 1728 x 2156 halves to 864 x 1078 and then to 432 x 539, which is
// the lowest layer that the --size test expects by its exact numbers.
const std::string kPage = kSamples + "/page-letter-fax-1728x2156.pbm";

// Fixture of all tests here. GoogleTest builds a new object for each test, so each one gets its
// own directory, and short names such as c.jbg can be used again in another test without meeting
// an older file.
class JbigUnixTool : public ::testing::Test {
protected:
    // The result is also pasted between single quotes into shell commands below, so neither the
    // directory nor the names used there may contain a single quote.
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    // Runs the program's encode command, with the extra options placed before the two names. The
    // ASSERT leaves only this helper: on failure the calling test is marked failed but still runs
    // on, so later comparisons may report follow-on errors.
    void encode(const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(in);
        args.push_back(out);
        RunResult r = runJbig(args);
        ASSERT_EQ(r.status, 0) << in << ": " << r.err;
    }
    // Looks for ".tmp" anywhere in a name, and only in the top level of the test's directory. A
    // test that calls this must not create such a name itself, and files left in subfolders are
    // not seen.
    bool noTemporaries() const {
        for (const std::string& n : listDir(dir.path()))
            if (n.find(".tmp") != std::string::npos) return false;
        return true;
    }
    TempDir dir;
};

// A smooth 8-bit ramp: its plain merge is smooth, its Gray-coded planes read
// plainly are not (and the other way round).
Image smoothGrey(uint32_t w, uint32_t h) {
    // allocate() takes no arguments, so kind, depth and size have to be set before it is called.
    Image img;
    img.kind = PixelKind::Grey;
    img.bits = 8;
    img.width = w;
    img.height = h;
    img.allocate();
    // Neighbours differ by 3 across and by 2 down, except where the value wraps. In the 96 x 64
    // image used below the last sample is 95 * 3 + 63 * 2 = 411, stored as 155, so the ramp wraps
    // only once along any path right and down.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) putSample(img.row(y), x, 8, (x * 3 + y * 2) % 256);
    return img;
}

// The stream without any COMMENT segment behind its header: what another
// encoder writes, saying nothing about its planes.
std::string withoutLeadingComments(const std::string& jbg) {
    // The fixed header is 20 bytes, and the comments must start right behind it. The loop stops at
    // the first segment that is no comment, so later comments stay in the stream.
    size_t at = 20;
    while (at + 6 <= jbg.size() && uint8_t(jbg[at]) == 0xFF && jbg[at + 1] == 0x07) {
        // Four length bytes, highest first, count only the comment's text. With a length of 5 the
        // step is 6 + 5 = 11 bytes: two of marker, four of length, five of text. The casts to
        // uint8_t matter because a plain char may be signed and would spread its sign bit over the
        // upper bytes.
        uint32_t length = uint32_t(uint8_t(jbg[at + 2])) << 24 | uint32_t(uint8_t(jbg[at + 3])) << 16 |
                          uint32_t(uint8_t(jbg[at + 4])) << 8 | uint8_t(jbg[at + 5]);
        at += 6 + length;
    }
    return jbg.substr(0, 20) + jbg.substr(at);
}

}  // namespace

// Runs the same small encode against each kind of special file, then checks both the bytes that
// arrived and the type of the name afterwards. A program that writes a temporary file and renames
// it over the target would pass a test of the bytes in an ordinary file, but would turn these
// names into regular files.
TEST_F(JbigUnixTool, DevicesFifosAndSocketsAreWrittenThroughNeverReplaced) {
    // /dev/null takes the output and stays a device; /dev/full says it is full.
    RunResult n = runJbig({"encode", kCrop, "/dev/null"});
    EXPECT_EQ(n.status, 0) << n.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Not every system has /dev/full, so this part is skipped where it cannot be written. Opening
    // it succeeds and each write fails with ENOSPC, which tests the error path of writing rather
    // than that of opening.
    if (access("/dev/full", W_OK) == 0) {
        RunResult f = runJbig({"encode", kCrop, "/dev/full"});
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err.find("No space left"), std::string::npos) << f.err;
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A FIFO: the reader gets the stream, the FIFO stays a FIFO.
    ASSERT_EQ(mkfifo(at("pipe.jbg").c_str(), 0644), 0);
    std::string received;
    // The reader needs its own thread: opening a FIFO for writing normally waits until someone
    // opens it for reading, and runJbig returns only when the program has ended. readFile comes
    // back when the writer closes its end, and received may be looked at only after the join.
    std::thread reader([&] { received = readFile(at("pipe.jbg")); });
    RunResult p = runJbig({"encode", kCrop, at("pipe.jbg")});
    reader.join();
    EXPECT_EQ(p.status, 0) << p.err;
    encode(kCrop, at("plain.jbg"));
    EXPECT_EQ(received, readFile(at("plain.jbg")));
    // lstat looks at the name itself, so a link put in its place would not pass for a FIFO.
    ASSERT_EQ(lstat(at("pipe.jbg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Standard output that is a socket (as under some service managers).
    std::string cmd = "python3 -c \"import socket,subprocess,sys; a,b=socket.socketpair(); "
                      "p=subprocess.run([sys.argv[1],'decode','--to','pbm',sys.argv[2],'-'],stdout=b); b.close(); "
                      "d=b''.join(iter(lambda: a.recv(65536), b'')); sys.exit(p.returncode or (0 if d[:2]==b'P4' else 3))\" '" +
                      std::string(JBIG_TOOL_PATH) + "' '" + at("plain.jbg") + "'";
    // Without a working python3 this part is skipped, not failed.
    if (std::system("python3 -c 'import socket' 2>/dev/null") == 0) {
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // A named Unix socket: connected to, its listener gets the stream, the
    // socket stays a socket.
    const std::string socketPath = at("s.jbg");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the closing zero
    // byte, which the copy below takes along with its size() + 1.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind creates the socket's name in the directory. It and listen come before the program is
    // started, because connecting to a name nobody listens on is refused.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string overSocket;
    std::thread server([&] {
        int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        char buf[4096];
        // A stream socket hands over the data in pieces of any size, so the loop appends until
        // read returns 0 (the program closed its end) or an error.
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) overSocket.append(buf, size_t(n));
        close(peer);
    });
    RunResult sock = runJbig({"encode", kCrop, socketPath});
    // If the program failed before connecting, accept would wait for ever and so would the join.
    // Shutting the listener down makes accept return an error, which the server thread takes as
    // its sign to leave.
    if (sock.status != 0) shutdown(listener, SHUT_RDWR);  // let the server thread end
    server.join();
    close(listener);
    EXPECT_EQ(sock.status, 0) << sock.err;
    EXPECT_EQ(overSocket, readFile(at("plain.jbg")));
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // /dev/stdout appended to by the shell keeps what was there.
    writeText(at("log"), "first\n");
    // The shell opens the log for appending, but on Linux opening /dev/stdout can open the same
    // file anew. Truncating it then would lose the line "first", and writing from offset 0 would
    // overwrite it.
    std::string append = "'" + std::string(JBIG_TOOL_PATH) + "' encode '" + kCrop + "' /dev/stdout >> '" + at("log") + "'";
    ASSERT_EQ(std::system(append.c_str()), 0);
    EXPECT_EQ(readFile(at("log")), "first\n" + readFile(at("plain.jbg")));
    EXPECT_TRUE(noTemporaries());
}

// Writes through a symlink and over files with narrow permissions. Both are things that replacing
// a file by a newly created one would lose: the link would become a regular file and the mode
// would come from the umask.
TEST_F(JbigUnixTool, SymlinksAreFollowedAndPrivateFilesStayPrivate) {
    writeText(at("real.jbg"), "old");
    ASSERT_EQ(chmod(at("real.jbg").c_str(), 0600), 0);
    // The target is a relative name, which the system resolves from the link's own directory and
    // not from where the test runs.
    ASSERT_EQ(symlink("real.jbg", at("link.jbg").c_str()), 0);
    encode(kCrop, at("link.jbg"));
    struct stat st {};
    // lstat examines the link, while the stat below examines the file behind it. Using stat in
    // both places would hide a link that had been replaced.
    ASSERT_EQ(lstat(at("link.jbg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    ASSERT_EQ(stat(at("real.jbg").c_str(), &st), 0);
    // The mask keeps the permission and set-id bits and drops the file type, which st_mode holds
    // as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private file stays private";
    EXPECT_NE(readFile(at("real.jbg")), "old");
    // A decode over a 0640 file keeps 0640.
    writeText(at("back.pbm"), "old");
    // With the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows
    // that the old mode was carried over.
    ASSERT_EQ(chmod(at("back.pbm").c_str(), 0640), 0);
    ASSERT_EQ(runJbig({"decode", at("link.jbg"), at("back.pbm")}).status, 0);
    ASSERT_EQ(stat(at("back.pbm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(at("back.pbm")), readFile(kCrop));
    // The owner and group stay where the process may set them (root may).
    if (geteuid() == 0 && chown(at("back.pbm").c_str(), 65534, 65534) == 0) {
        ASSERT_EQ(runJbig({"decode", at("link.jbg"), at("back.pbm")}).status, 0);
        ASSERT_EQ(stat(at("back.pbm").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_TRUE(noTemporaries());
}

// Each refusal must leave the disk as it was: the input unchanged and no output file created. The
// same outputs are then written with -f or with a matching format, to show that only the mismatch
// was refused.
TEST_F(JbigUnixTool, OutputsThatAreTheInputOrNameAnotherFormatAreRefused) {
    writeText(at("x.pbm"), readFile(kCrop));
    encode(kCrop, at("x.jbg"));
    // The name differs from x.pbm but leads to the same file, so comparing the two names as text
    // would miss it. The case that uses it also passes -f, which overrides a mismatched extension
    // but not writing onto the input.
    ASSERT_EQ(symlink("x.pbm", at("alias.jbg").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"encode", at("x.pbm"), at("x.pbm")}, "is the input itself"},
        {{"encode", "-f", at("x.pbm"), at("alias.jbg")}, "is the input itself"},
        {{"encode", at("x.pbm"), at("out.png")}, "named .png (PNG) but would hold JBIG data"},
        {{"decode", "--to", "png", at("x.jbg"), at("out.pbm")}, "named .pbm (PBM) but would hold PNG data"},
    };
    for (const Case& c : cases) {
        RunResult r = runJbig(c.args);
        // Refused outputs end with status 1. Mistakes on the command line and clashing batch names
        // end with 2 elsewhere in these tests.
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(at("x.pbm")), readFile(kCrop)) << "the input is untouched";
    EXPECT_FALSE(fileExists(at("out.png")));
    EXPECT_FALSE(fileExists(at("out.pbm")));
    // -f writes it anyway; decode without --to takes the extension's format.
    EXPECT_EQ(runJbig({"encode", "-f", at("x.pbm"), at("out.png")}).status, 0);
    // With -f the .png name has no influence on the content: the bytes are the JBIG stream that
    // x.jbg holds.
    EXPECT_EQ(readFile(at("out.png")), readFile(at("x.jbg")));
    for (const char* name : {"o.pgm", "o.png", "o.tif", "o.pam"}) {
        ASSERT_EQ(runJbig({"decode", at("x.jbg"), at(name)}).status, 0) << name;
        // The format is judged from the first bytes, not from the name. The array starts as zeros
        // and at most the available bytes are copied, so a file shorter than 8 bytes cannot make
        // memcpy read past its end.
        unsigned char magic[8] = {};
        std::string bytes = readFile(at(name));
        std::memcpy(magic, bytes.data(), std::min<size_t>(8, bytes.size()));
        EXPECT_EQ(formatFromMagic(magic, 8), formatFromExtension(name)) << name;
    }
}

TEST_F(JbigUnixTool, BatchNamesCollideUpFrontFoldersAppearOnlyWhenWritten) {
    ASSERT_EQ(mkdir(at("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("b").c_str(), 0755), 0);
    writeText(at("a/x.pbm"), readFile(kCrop));
    writeText(at("b/x.pbm"), readFile(kCrop));
    // Both x.pbm files map to out/x.jbg. The third input has a name of its own, yet it must not be
    // written either: the clash has to be found over the whole list before the first output, and
    // so before the folder is made.
    RunResult clash = runJbig({"encode", "-o", at("out"), at("a/x.pbm"), at("b/x.pbm"), kCrop});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("x.jbg <- " + at("a/x.pbm") + " " + at("b/x.pbm")), std::string::npos) << clash.err;
    EXPECT_FALSE(fileExists(at("out"))) << "nothing is written when names collide";
    // Missing parents are created.
    RunResult deep = runJbig({"encode", "-o", at("new/sub"), at("a/x.pbm")});
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_TRUE(fileExists(at("new/sub/x.jbg")));
    // No input matched: no folder is left.
    RunResult none = runJbig({"encode", "-o", at("empty"), at("none*.xyz")});
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(fileExists(at("empty")));
}

TEST_F(JbigUnixTool, DashIsStandardInputAndOutputForEveryCommand) {
    // The third argument is the file that feeds standard input, the second the environment, left
    // empty here.
    RunResult e = runJbig({"encode", "-", "-"}, "", kCrop);
    ASSERT_EQ(e.status, 0) << e.err;
    encode(kCrop, at("c.jbg"));
    // Equal bytes mean that nothing in the stream may depend on the name or kind of the input and
    // output. Adding a file name to the stream's comment, for example, would break this.
    EXPECT_EQ(e.out, readFile(at("c.jbg")));
    writeText(at("piped.jbg"), e.out);
    RunResult d = runJbig({"decode", "--to", "pbm", "-", "-"}, "", at("piped.jbg"));
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, readFile(kCrop));
    RunResult i = runJbig({"info", "--json", "-"}, "", at("piped.jbg"));
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("\"file\": \"-\", \"bytes\": " + std::to_string(e.out.size())), std::string::npos) << i.out;
    encode(kPage, at("p3.jbg"), {"--layers", "3"});
    RunResult l = runJbig({"layers", at("p3.jbg"), "-"});
    ASSERT_EQ(l.status, 0) << l.err;
    // A PNG file starts with the byte 0x89, so the readable letters are at positions 1 to 3.
    EXPECT_EQ(l.out.substr(1, 3), "PNG");
    // Standard output has no extension to choose a format from, so decode must be told one.
    // Leaving it out is a usage mistake, hence status 2.
    RunResult needsTo = runJbig({"decode", at("c.jbg"), "-"});
    EXPECT_EQ(needsTo.status, 2);
    EXPECT_NE(needsTo.err.find("--to"), std::string::npos);
    // PNG and TIFF come through a pipe too.
    ASSERT_EQ(runJbig({"decode", at("c.jbg"), at("c.tif")}).status, 0);
    // Standard input has no extension either, so the TIFF has to be recognised by its content. The
    // result must equal the stream that the TIFF was made from.
    RunResult t = runJbig({"encode", "-", at("from-tiff.jbg")}, "", at("c.tif"));
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(readFile(at("from-tiff.jbg")), readFile(at("c.jbg")));
}

// Covers two errors that are easily lost: output that cannot be written, and a directory where a
// file is expected.
TEST_F(JbigUnixTool, FailingStandardOutputAndDirectoryInputsAreSaid) {
    // What cannot be written to standard output fails the run, as in every
    // Unix tool: info's text, --json, the help.
    encode(kCrop, at("c.jbg"));
    if (access("/dev/full", W_OK) == 0) {
        const std::string file = "'" + at("c.jbg") + "'";
        // Short texts such as the version can sit in the output buffer until it is flushed, so
        // their write error may show up only at the very end of the run. That is why they are
        // tested beside the longer outputs.
        for (const std::string& args : std::vector<std::string>{"info " + file, "info --json " + file, "--help",
                                                                "encode --help", "--version"}) {
            std::string cmd = "'" + std::string(JBIG_TOOL_PATH) + "' " + args + " >/dev/full 2>'" + at("err") + "'";
            int s = std::system(cmd.c_str());
            // std::system returns a wait status, not the exit code, so the two macros have to
            // unpack it. A death by signal fails the first of them.
            EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 1) << args;
            EXPECT_NE(readFile(at("err")).find("jbig: cannot write to standard output"), std::string::npos) << args;
        }
    }
    // A directory given as an input is called one, not an empty file.
    for (const char* command : {"info", "decode", "encode"}) {
        std::vector<std::string> args = {command, dir.path()};
        // info takes inputs only, while decode and encode also need an output name. Its extension
        // fits what the command writes, so that the directory is the only thing to complain about.
        if (std::strcmp(command, "info") != 0) args.push_back(at(std::strcmp(command, "encode") == 0 ? "d.jbg" : "d.pbm"));
        RunResult r = runJbig(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find(dir.path() + ": cannot read: Is a directory"), std::string::npos) << r.err;
    }
}

// The messages are compared whole, so a change of wording, option range or hint must be made here
// too. The inputs a and b are only names: a mistake in the options has to be reported before any
// file is opened.
TEST_F(JbigUnixTool, GetoptConventionsHelpAndOneLineMistakes) {
    for (const char* cmd : {"info", "decode", "encode", "layers"}) {
        RunResult h = runJbig({cmd, "--help"});
        EXPECT_EQ(h.status, 0) << cmd;
        EXPECT_NE(h.out.find(std::string("usage: jbig ") + cmd), std::string::npos) << h.out;
    }
    RunResult bad = runJbig({"encode", "--layers", "x", "a", "b"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "jbig: --layers wants a number 0 to 28, not 'x'\ntry 'jbig encode --help'\n");
    RunResult to = runJbig({"decode", "--to", "xyz", "a", "b"});
    EXPECT_EQ(to.status, 2);
    EXPECT_EQ(to.err, "jbig: --to wants pbm, pgm, ppm, pam, png or tif, not 'xyz'\ntry 'jbig decode --help'\n");
    RunResult unknown = runJbig({"decode", "--frobnicate", "a", "b"});
    EXPECT_EQ(unknown.err, "jbig: unknown option '--frobnicate'\ntry 'jbig decode --help'\n");
    // Bundled short options, --name=value, options before the command, --.
    ASSERT_EQ(runJbig({"-q", "encode", "-j2", "--layers=2", kCrop, at("c.jbg")}).status, 0);
    // One argument holds the flag q and then j with its value 4 attached.
    RunResult b = runJbig({"encode", "-qj4", "-o", at("o"), kCrop});
    EXPECT_EQ(b.status, 0) << b.err;
    writeText(at("-dash.pbm"), readFile(kCrop));
    RunResult dd = runJbig({"encode", "--", at("-dash.pbm"), at("-dash.jbg")});
    EXPECT_EQ(dd.status, 0) << dd.err;
    // -v says what was chosen; --version names the libraries.
    RunResult v = runJbig({"decode", "-v", at("c.jbg"), at("c.pbm")});
    EXPECT_NE(v.err.find("layer 1 of 0 to 1"), std::string::npos) << v.err;
    EXPECT_NE(v.err.find(" ms, "), std::string::npos) << v.err;
    RunResult ver = runJbig({"--version"});
    EXPECT_EQ(ver.status, 0);
    for (const char* name : {"jbig ", "module libjbigfilter ", "libpng 1.", "libtiff "})
        EXPECT_NE(ver.out.find(name), std::string::npos) << name << " in " << ver.out;
    // The copy of the stripe loops, and the environment's way to force the baseline.
    EXPECT_NE(ver.out.find("stripe loops "), std::string::npos) << ver.out;
    RunResult base = runJbig({"--version"}, "JBIG_STRIPE_LOOPS=baseline");
    EXPECT_NE(base.out.find("stripe loops baseline ("), std::string::npos) << base.out;
}

// Follows one page through cuts at two places, then checks how failures look in JSON and what is
// said when the layers asked for do not exist.
TEST_F(JbigUnixTool, CutOffFilesJsonAndLayerMessages) {
    encode(kPage, at("p.jbg"));
    std::string whole = readFile(at("p.jbg"));
    // At 10000 bytes the header is complete, so the message must say where the data ended and must
    // not blame the header. The 12 bytes further down are fewer than the 20 of a header, so there
    // no stripe can be named.
    writeText(at("cut.jbg"), whole.substr(0, 10000));
    RunResult i = runJbig({"info", at("cut.jbg")});
    EXPECT_NE(i.out.find("cut off after 10000 bytes, in stripe "), std::string::npos) << i.out;
    EXPECT_EQ(i.out.find("not an acceptable JBIG header"), std::string::npos) << i.out;
    RunResult d = runJbig({"decode", at("cut.jbg"), at("cut.pbm")});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("cut off after 10000 bytes, in stripe "), std::string::npos) << d.err;
    writeText(at("short.jbg"), whole.substr(0, 12));
    RunResult s = runJbig({"info", at("short.jbg")});
    EXPECT_NE(s.err.find("cut off: 12 bytes"), std::string::npos) << s.err;

    // JSON: any name bytes, and an object for a file that fails.
    std::string odd = at(std::string("caf\xE9-\x01\"q.jbg"));
    writeText(odd, whole);
    // One good file, one missing and one too short. The run fails as a whole with status 1, yet
    // each input must still have its entry, which the length of 3 checks below after a real JSON
    // parser has read the text.
    RunResult j = runJbig({"info", "--json", odd, at("missing.jbg"), at("short.jbg")});
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.out.find("caf\\uFFFD-\\u0001\\\"q.jbg\", \"file_bytes\": \""), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("missing.jbg\", \"error\": \"cannot open: No such file or directory\", \"code\": -10"),
              std::string::npos)
        << j.out;
    EXPECT_NE(j.out.find("short.jbg\", \"error\": \"cut off: 12 bytes"), std::string::npos) << j.out;
    // Several files: one JSON array.
    const std::string validate = "python3 -c 'import json,sys; assert len(json.load(open(sys.argv[1]))) == 3' ";
    writeText(at("j.json"), j.out);
    EXPECT_EQ(std::system((validate + "'" + at("j.json") + "'").c_str()), 0) << j.out;

    // --size that no layer fits; --layers on a small image.
    encode(kPage, at("p3.jbg"), {"--layers", "3"});
    // Even the lowest of the three layers, 432 x 539, is larger than the box asked for. Decode
    // then falls back to it, says so and still succeeds.
    RunResult z = runJbig({"decode", "--size", "100x100", at("p3.jbg"), at("z.pbm")});
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_NE(z.err.find("no layer fits in 100 x 100: took layer 0, 432 x 539 (the smallest)"), std::string::npos) << z.err;
    // With a smaller side of 9 this image is below the 16 that one layer needs by the module's
    // rule. It gets the single layer asked for all the same, so no message is due.
    Image tiny = makeTestImage(PixelKind::BiLevel, 1, 9, 13);
    ASSERT_TRUE(writeImage(at("tiny.pbm"), ImageFormat::Pbm, tiny).ok);
    RunResult one = runJbig({"encode", "--layers", "1", at("tiny.pbm"), at("tiny.jbg")});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "") << "one layer asked for, one layer coded";
    // Two layers need 2^(2+3) = 32 pixels on the smaller side and this image has 30, so a request
    // for four ends at one.
    Image small = makeTestImage(PixelKind::BiLevel, 1, 40, 30);
    ASSERT_TRUE(writeImage(at("small.pbm"), ImageFormat::Pbm, small).ok);
    RunResult four = runJbig({"encode", "--layers", "4", at("small.pbm"), at("small.jbg")});
    EXPECT_NE(four.err.find("--layers 4 gives this 40 x 30 image 1 layer: the module codes N layers only when the "
                            "smaller side has at least 2^(N+3) pixels, so that its lowest layer keeps 16 (2 layers "
                            "would need 32, this image has 30)"),
              std::string::npos)
        << four.err;
    // The rule the message states is the one applied: 32 x 32 gets 2 layers.
    Image edge = makeTestImage(PixelKind::BiLevel, 1, 32, 32);
    ASSERT_TRUE(writeImage(at("edge.pbm"), ImageFormat::Pbm, edge).ok);
    RunResult two = runJbig({"encode", "--layers", "2", at("edge.pbm"), at("edge.jbg")});
    EXPECT_EQ(two.err, "");
    EXPECT_NE(runJbig({"info", "--json", at("edge.jbg")}).out.find("\"layers\": [[16, 16], [32, 32]]"), std::string::npos);
}

// Encodes one image with both kinds of planes and decodes each stream twice, once with our comment
// and once without it. The smooth ramp lets the measurement tell the two apart, because the wrong
// merge makes it uneven.
TEST_F(JbigUnixTool, UnmarkedPlanesAreMeasuredAndSaidMarkedOnesAreNot) {
    Image grey = smoothGrey(96, 64);
    ASSERT_TRUE(writeImage(at("g.pgm"), ImageFormat::Pgm, grey).ok);
    encode(at("g.pgm"), at("gray.jbg"), {"--best", "--gray", "on"});
    encode(at("g.pgm"), at("plain.jbg"));
    // Written by us: marked, decoded without a word.
    for (const char* f : {"gray.jbg", "plain.jbg"}) {
        RunResult d = runJbig({"decode", at(f), at("back.pgm")});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.err, "") << f;
        EXPECT_EQ(readFile(at("back.pgm")), readFile(at("g.pgm"))) << f;
    }
    RunResult info = runJbig({"info", at("gray.jbg")});
    EXPECT_NE(info.out.find("Gray-coded planes (our comment says so)"), std::string::npos) << info.out;
    // As another encoder writes them: no comment at all.
    struct Case {
        const char* from;
        const char* took;
        const char* other;
    } cases[] = {{"gray.jbg", "took Gray-coded planes", "--planes plain"}, {"plain.jbg", "took plain planes", "--planes gray"}};
    for (const Case& c : cases) {
        writeText(at("bare.jbg"), withoutLeadingComments(readFile(at(c.from))));
        RunResult d = runJbig({"decode", at("bare.jbg"), at("bare.pgm")});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_NE(d.err.find("does not say how its 8 planes are coded: " + std::string(c.took)), std::string::npos) << d.err;
        EXPECT_NE(d.err.find(std::string(c.other) + " takes the other"), std::string::npos) << d.err;
        // Measured on the first rows (up to 4 MiB of them, here all 64),
        // the rows streaming to the output.
        EXPECT_NE(d.err.find(" over the first 64 rows)"), std::string::npos) << d.err;
        EXPECT_EQ(readFile(at("bare.pgm")), readFile(at("g.pgm"))) << c.from;
        RunResult q = runJbig({"decode", "-q", at("bare.jbg"), at("bare.pgm")});
        EXPECT_EQ(q.err, "");
        // Forcing the other merge gives other pixels, and no word.
        std::vector<std::string> args = {"decode"};
        // The text is split at its space because each argument is quoted separately and would
        // otherwise arrive as one. In "--planes plain" the first 8 characters are the option, the
        // space is at position 8 and the value starts at 9.
        args.push_back(std::string(c.other).substr(0, 8));
        args.push_back(std::string(c.other).substr(9));
        args.push_back(at("bare.jbg"));
        args.push_back(at("forced.pgm"));
        RunResult f = runJbig(args);
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        // The proof that the choice matters: if both merges gave the same pixels, the matches
        // above would say nothing about which one was taken.
        EXPECT_NE(readFile(at("forced.pgm")), readFile(at("g.pgm")));
    }
}

// Encodes and decodes two hand-written files and expects every byte back. Since the files are
// compared whole, their headers have to be laid out exactly as the program writes them.
TEST_F(JbigUnixTool, MaxvalAndNetpbmKindComeBackExactly) {
    // A PGM of maxval 1000 (two bytes a sample) and a grey PAM.
    std::string pgm = "P5\n30 20\n1000\n";
    for (uint32_t i = 0; i < 600; ++i) {
        // Values run from 0 to the maxval of 1000. 37 shares no factor with 1001, so the 600
        // samples are all different. Each is stored high byte first: i = 27 gives 999, written as
        // 03 E7.
        uint32_t v = (i * 37) % 1001;
        pgm += char(v >> 8);
        pgm += char(v & 0xFF);
    }
    writeText(at("m.pgm"), pgm);
    std::string pam = "P7\nWIDTH 16\nHEIGHT 10\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    // 16 x 10 samples, with the values 0 to 159.
    for (int i = 0; i < 160; ++i) pam += char(i);
    writeText(at("k.pam"), pam);
    for (const char* name : {"m.pgm", "k.pam"}) {
        RunResult e = runJbig({"encode", at(name), at("x.jbg")});
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err, "") << "a maxval our comment keeps is no loss";
        // Neither --to nor an output extension is given, so the kind of file has to come from the
        // stream itself: x.pgm in one round, x.pam in the other.
        RunResult b = runJbig({"decode", "-o", at("back"), at("x.jbg")});
        ASSERT_EQ(b.status, 0) << b.err;
        // Drops the one-letter stem and the dot, "m.pgm" becoming "pgm", so names in the list
        // above must keep that shape.
        std::string ext = std::string(name).substr(2);
        EXPECT_EQ(readFile(at("back/x." + ext)), readFile(at(name))) << name;
    }
    // x.jbg was overwritten in each round and now holds the PAM, so k.pam must stay last in the
    // list.
    RunResult i = runJbig({"info", "--json", at("x.jbg")});
    EXPECT_NE(i.out.find("\"pnm_kind\": \"pam\""), std::string::npos) << i.out;
}

TEST_F(JbigUnixTool, PagesOfTiffAndPnmAndMultipageOutput) {
    encode(kCrop, at("c.jbg"));
    encode(kPage, at("p.jbg"));
    // The middle page differs from the outer two, so taking the wrong page for --page 2 shows up
    // as different bytes.
    RunResult m = runJbig({"decode", "--to", "tiff", "--multipage", at("three.tif"), at("c.jbg"), at("p.jbg"), at("c.jbg")});
    ASSERT_EQ(m.status, 0) << m.err;
    RunResult first = runJbig({"encode", at("three.tif"), at("t.jbg")});
    ASSERT_EQ(first.status, 0) << first.err;
    // Without --page the first page is used and the run succeeds, but the pages left out must be
    // mentioned.
    EXPECT_NE(first.err.find("the input has 3 pages: page 1 was taken"), std::string::npos) << first.err;
    EXPECT_EQ(readFile(at("t.jbg")), readFile(at("c.jbg")));
    ASSERT_EQ(runJbig({"encode", "--page", "2", at("three.tif"), at("t2.jbg")}).status, 0);
    EXPECT_EQ(readFile(at("t2.jbg")), readFile(at("p.jbg")));
    RunResult all = runJbig({"encode", "--all-pages", "-o", at("pages"), at("three.tif")});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(listDir(at("pages")).size(), 3u);
    EXPECT_EQ(readFile(at("pages/three-3.jbg")), readFile(at("c.jbg")));
    // Two PBM images back to back.
    writeText(at("two.pbm"), readFile(kCrop) + readFile(kCrop));
    RunResult pnm = runJbig({"encode", "--page", "2", at("two.pbm"), at("two.jbg")});
    ASSERT_EQ(pnm.status, 0) << pnm.err;
    EXPECT_EQ(readFile(at("two.jbg")), readFile(at("c.jbg")));
    // Page 3 of 2 is an error, and it must not leave an output file behind.
    RunResult noPage = runJbig({"encode", "--page", "3", at("two.pbm"), at("none.jbg")});
    EXPECT_EQ(noPage.status, 1);
    EXPECT_FALSE(fileExists(at("none.jbg")));
}

// Storing a stream in a JBIG TIFF and taking it out again must copy it, not decode and code it
// anew. This is why bytes are compared, and why a damaged stream or a single layer needs rules of
// its own.
TEST_F(JbigUnixTool, JbigTiffKeepsTheStreamsBytes) {
    encode(kPage, at("p.jbg"));
    RunResult w = runJbig({"decode", "--tiff-compression", "jbig", at("p.jbg"), at("p.tif")});
    ASSERT_EQ(w.status, 0) << w.err;
    RunResult i = runJbig({"info", at("p.tif")});
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_NE(i.out.find("container   JBIG TIFF, page 1 of 1"), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("1728 x 2156 pixels"), std::string::npos) << i.out;
    ASSERT_EQ(runJbig({"encode", at("p.tif"), at("back.jbg")}).status, 0);
    EXPECT_EQ(readFile(at("back.jbg")), readFile(at("p.jbg")));
    ASSERT_EQ(runJbig({"decode", at("p.tif"), at("p.pbm")}).status, 0);
    EXPECT_EQ(readFile(at("p.pbm")), readFile(kPage));
    // A cut-off stream is said both ways: stored into a JBIG TIFF and taken
    // out of one it fails as a decode does, and --partial keeps it as it is.
    writeText(at("cut.jbg"), readFile(at("p.jbg")).substr(0, 10000));
    RunResult cutIn = runJbig({"decode", "--tiff-compression", "jbig", at("cut.jbg"), at("cut.tif")});
    EXPECT_EQ(cutIn.status, 1);
    // The stripe number depends on how this page compresses, so another sample or other default
    // coding options would move it.
    EXPECT_NE(cutIn.err.find("cut off after 10000 bytes, in stripe 35 of 68"), std::string::npos) << cutIn.err;
    EXPECT_FALSE(fileExists(at("cut.tif")));
    ASSERT_EQ(runJbig({"decode", "--partial", "--tiff-compression", "jbig", at("cut.jbg"), at("cut.tif")}).status, 0);
    RunResult cutOut = runJbig({"encode", at("cut.tif"), at("cut-back.jbg")});
    EXPECT_EQ(cutOut.status, 1);
    EXPECT_NE(cutOut.err.find("the JBIG strip of this TIFF is cut off after 10000 bytes"), std::string::npos) << cutOut.err;
    EXPECT_FALSE(fileExists(at("cut-back.jbg")));
    RunResult kept = runJbig({"encode", "--partial", at("cut.tif"), at("cut-back.jbg")});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("kept as it is"), std::string::npos) << kept.err;
    // With --partial on both ways the 10000 bytes pass through the TIFF unchanged, still cut off
    // at the same place.
    EXPECT_EQ(readFile(at("cut-back.jbg")), readFile(at("cut.jbg")));
    // A TIFF compression for an output that is no TIFF is said, not dropped silently.
    RunResult png = runJbig({"decode", "--tiff-compression", "g4", at("p.jbg"), at("p.png")});
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_NE(png.err.find("--tiff-compression applies to TIFF output only"), std::string::npos) << png.err;
    encode(kPage, at("p3.jbg"), {"--layers", "3"});
    // Layer 0 is only part of a three-layer stream, while this compression stores the stream as it
    // is, so the combination is refused instead of ignoring --layer.
    RunResult layer = runJbig({"decode", "--tiff-compression", "jbig", "--layer", "0", at("p3.jbg"), at("l.tif")});
    EXPECT_EQ(layer.status, 1);
    EXPECT_NE(layer.err.find("whole stream"), std::string::npos) << layer.err;
}

TEST_F(JbigUnixTool, DamagedG4TiffIsSaid) {
    encode(kPage, at("p.jbg"));
    ASSERT_EQ(runJbig({"decode", "--tiff-compression", "g4", at("p.jbg"), at("g4.tif")}).status, 0);
    std::string bytes = readFile(at("g4.tif"));
    // Alters 400 bytes starting a third of the way in, well behind the TIFF header. Every one of
    // them changes: 7x + 13 = x modulo 256 would need 6x to be odd. The file must be at least 600
    // bytes long for the range to stay inside it.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 400; ++i) bytes[i] = char(uint8_t(bytes[i]) * 7 + 13);
    writeText(at("bad.tif"), bytes);
    RunResult e = runJbig({"encode", at("bad.tif"), at("bad.jbg")});
    // The decoder's own warning must be passed on under the file's name, and the rest summed up
    // rather than printed line by line. The exit status is left unchecked.
    EXPECT_NE(e.err.find("bad.tif: warning: TIFF: Fax4Decode"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("more warnings"), std::string::npos) << e.err;
    RunResult q = runJbig({"encode", "-q", at("bad.tif"), at("bad.jbg")});
    EXPECT_EQ(q.err, "");
}

TEST_F(JbigUnixTool, ProgressiveFilesOnTheStandardPredictionTableAreSaid) {
    // A stream with D > 0 and DPON without a private table.
    encode(kPage, at("p3.jbg"), {"--layers", "3"});
    std::string bytes = readFile(at("p3.jbg"));
    ASSERT_GT(bytes.size(), 20u);
    // Byte 19 is the last of the header and holds option bits: 0x04 switches deterministic
    // prediction on, 0x02 announces a private table. The standard table is in use when the first
    // is set and the second is clear.
    bool dp = (uint8_t(bytes[19]) & 0x04) && !(uint8_t(bytes[19]) & 0x02);
    if (!dp) {
        // Only the flag changes, not the coded data, so the decoder now expects pixels to be left
        // out that may in fact have been coded. For this reason the test checks messages and not
        // pixels or exit status.
        bytes[19] = char(uint8_t(bytes[19]) | 0x04);  // as another encoder may write it
        writeText(at("p3.jbg"), bytes);
    }
    RunResult i = runJbig({"info", at("p3.jbg")});
    EXPECT_NE(i.out.find("depends on the standard deterministic-prediction table, which this build knows only in part"),
              std::string::npos)
        << i.out;
    RunResult d = runJbig({"decode", at("p3.jbg"), at("x.pbm")});
    size_t first = d.err.find("standard deterministic-prediction table");
    EXPECT_NE(first, std::string::npos) << d.err;
    // The second search starts one character behind the first hit, so it finds any repeat of the
    // message, for instance one for each layer.
    EXPECT_EQ(d.err.find("standard deterministic-prediction table", first + 1), std::string::npos) << "said once";
    RunResult q = runJbig({"decode", "-q", at("p3.jbg"), at("x.pbm")});
    EXPECT_EQ(q.err.find("prediction table"), std::string::npos);
    RunResult low = runJbig({"decode", "--layer", "0", at("p3.jbg"), at("x.pbm")});
    EXPECT_EQ(low.err, "") << "the lowest layer uses no deterministic prediction";
    encode(kPage, at("p1.jbg"));
    RunResult single = runJbig({"decode", at("p1.jbg"), at("y.pbm")});
    EXPECT_EQ(single.err, "");
}

// The smaller side of each image is between 1 and 7 pixels, below the 16 that the module's rule
// asks for a single layer. They must still code without a message and come back exactly.
TEST_F(JbigUnixTool, ImagesBelowTheModulesMinimumRoundTripSingleLayer) {
    struct Case {
        PixelKind kind;
        uint32_t bits, w, h;
        const char* name;
    } cases[] = {
        {PixelKind::BiLevel, 1, 1, 1, "a.pbm"},      {PixelKind::BiLevel, 1, 7, 7, "b.pbm"},
        {PixelKind::BiLevel, 1, 1000, 1, "c.pbm"},   {PixelKind::BiLevel, 1, 2550, 4, "d.pbm"},
        {PixelKind::Grey, 8, 7, 7, "e.pgm"},         {PixelKind::Grey, 4, 3, 20, "f.pgm"},
        {PixelKind::Rgb, 24, 5, 2, "g.ppm"},         {PixelKind::Indexed, 4, 6, 3, "h.png"},
        {PixelKind::BiLevel, 1, 70000, 2, "i.pbm"},  // wider than the module's 65535
    };
    for (const Case& c : cases) {
        Image img = makeTestImage(c.kind, c.bits, c.w, c.h);
        ASSERT_TRUE(writeImage(at(c.name), formatFromExtension(c.name), img).ok) << c.name;
        RunResult e = runJbig({"encode", at(c.name), at("s.jbg")});
        ASSERT_EQ(e.status, 0) << c.name << ": " << e.err;
        EXPECT_EQ(e.err, "") << c.name;
        // Replaces the letter by "back" and keeps the extension, "a.pbm" giving "back.pbm", so
        // decode writes the same format that was encoded.
        std::string back = std::string("back") + std::string(c.name).substr(1);
        RunResult d = runJbig({"decode", at("s.jbg"), at(back)});
        ASSERT_EQ(d.status, 0) << c.name << ": " << d.err;
        // The same picture can be stored as different PNG bytes, so only the decoded pixels are
        // compared here. The PNM files have to match byte for byte.
        if (c.kind == PixelKind::Indexed) {
            Image a, b;
            std::string w;
            ASSERT_TRUE(readImage(at(c.name), a, w).ok && readImage(at(back), b, w).ok);
            EXPECT_EQ(a.pixels, b.pixels) << c.name;
        } else {
            EXPECT_EQ(readFile(at(back)), readFile(at(c.name))) << c.name;
        }
        RunResult i = runJbig({"info", "--json", at("s.jbg")});
        EXPECT_NE(i.out.find("\"width\": " + std::to_string(c.w) + ", \"height\": " + std::to_string(c.h)),
                  std::string::npos)
            << i.out;
        EXPECT_NE(i.out.find("\"d\": 0"), std::string::npos) << i.out;
    }
    // Piped, and with more layers asked for than such an image can have.
    Image one = makeTestImage(PixelKind::BiLevel, 1, 1, 1);
    ASSERT_TRUE(writeImage(at("one.pbm"), ImageFormat::Pbm, one).ok);
    // The note about the layers goes to standard error, so standard output holds nothing but the
    // stream and can be saved and decoded as it is.
    RunResult l = runJbig({"encode", "--layers", "3", "-", "-"}, "", at("one.pbm"));
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.err.find("--layers 3 gives this 1 x 1 image 1 layer"), std::string::npos) << l.err;
    writeText(at("one.jbg"), l.out);
    RunResult d = runJbig({"decode", "--to", "pbm", at("one.jbg"), "-"});
    EXPECT_EQ(d.out, readFile(at("one.pbm")));
}

// A stream whose height comes at the end (VLENGTH and NEWLEN), as scanners
// and fax drivers write it: the module decodes the sizes it takes, the
// library API the others.
TEST_F(JbigUnixTool, OpenHeightStreamsDecodeThroughTheModuleOrTheLibrary) {
    // 1728 is a normal fax width. 5 is below the module's minimum and so takes the other way
    // through the program.
    for (uint32_t w : {1728u, 5u}) {
        Image img = makeTestImage(PixelKind::BiLevel, 1, w, 40);
        ASSERT_TRUE(writeImage(at("in.pbm"), ImageFormat::Pbm, img).ok);
        std::string stream;
        jbig_encoder* e = nullptr;
        // The encoder hands its output over in pieces, and user is the pointer to stream given at
        // creation. stream must therefore outlive the encoder. Returning 0 tells it to go on.
        auto sink = [](void* user, const void* bytes, size_t size) -> int {
            static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), size);
            return 0;
        };
        ASSERT_EQ(jbig_encoder_create(&e, w, JBIG_HEIGHT_UNKNOWN, 1, nullptr, sink, &stream), JBIG_OK);
        // Rows go in as pushes of 17, 17 and 6. The last is cut to the 40 - 34 rows that are left,
        // since a full 17 would read past the image.
        for (uint32_t y = 0; y < img.height; y += 17)
            ASSERT_EQ(jbig_encoder_push_rows(e, img.row(y), img.stride(), std::min(17u, img.height - y)), JBIG_OK);
        // The encoder learns the height only here, by being told that no more rows follow. The
        // stream is not complete before this call.
        ASSERT_EQ(jbig_encoder_finish(e), JBIG_OK);
        jbig_encoder_destroy(e);
        writeText(at("open.jbg"), stream);
        RunResult d = runJbig({"decode", at("open.jbg"), at("out.pbm")});
        ASSERT_EQ(d.status, 0) << w << ": " << d.err;
        EXPECT_EQ(readFile(at("out.pbm")), readFile(at("in.pbm"))) << w;
        RunResult i = runJbig({"info", "--json", at("open.jbg")});
        // The height was unknown when encoding began, so the 40 that info prints has to be the one
        // given at the end of the stream.
        EXPECT_NE(i.out.find("\"width\": " + std::to_string(w) + ", \"height\": 40"), std::string::npos) << i.out;
    }
}
