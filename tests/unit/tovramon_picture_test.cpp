// The monitor's picture of the face (--svg), run as the program on the fake
// system calls: written whole, and only where it may go; names that are not
// UTF-8 shown as text in it, and in the JSON and the page made with it.
#include "clusterface.h"
#include "failing_random.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "gaugesjson.h"
#include "monitor_run.h"
#include "tovradec.h"
#include "webpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/can/raw.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using support::demoSets;
using support::fileText;
using support::MonitorRun;
using support::runMonitor;
using support::ScratchFolder;

TEST(Monitor, WritesThePictureWhole)
{
    char folder[] = "/tmp/tovramon-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/face.svg";
    std::vector<can_frame> frames = demoSets(57);
    // The 57th set, at 5700 rpm, with a lamp: only the latest state shows.
    for (size_t i = frames.size() - 6; i < frames.size(); ++i) {
        if (frames[i].can_id == 0x200) {
            frames[i].data[0] = 0x20;  // lamp flag 0x20
        }
        fake::queueFrame(frames[i]);
    }
    const MonitorRun run = runMonitor({"--svg", path, "--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream file(path);
    std::stringstream svg;
    svg << file.rdbuf();
    const std::string picture = svg.str();
    EXPECT_EQ(picture.rfind("<?xml", 0), 0U);
    EXPECT_NE(picture.find("</svg>\n"), std::string::npos);
    for (const char* shown : {">57<", ">5700<",
                              ">97 \xC2\xB0"
                              "C<",
                              ">92 km/h<"}) {
        EXPECT_NE(picture.find(shown), std::string::npos) << shown;
    }
    // One lamp lit (its glowing fill), and no temporary file left beside it.
    size_t lit = 0;
    for (size_t at = picture.find("fill=\"#ffb000\""); at != std::string::npos;
         at = picture.find("fill=\"#ffb000\"", at + 1)) {
        ++lit;
    }
    EXPECT_EQ(lit, 1U);
    EXPECT_NE(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);
    unlink(path.c_str());
    rmdir(folder);
}

// The monitor's run on one frame set with --svg path.
MonitorRun runWithPicture(const std::string& path)
{
    const std::vector<can_frame> frames = demoSets(2);
    for (size_t i = 6; i < frames.size(); ++i) {
        fake::queueFrame(frames[i]);
    }
    return runMonitor({"--svg", path, "--count=6"});
}

TEST(Monitor, PictureReplacesOnlyARegularFileAndFollowsLinks)
{
    ScratchFolder here;
    ScratchFolder there;
    // A regular file is replaced whole and keeps its permissions.
    {
        std::ofstream(here / "face.svg") << "old";
        ASSERT_EQ(chmod((here / "face.svg").c_str(), 0640), 0);
        const MonitorRun run = runWithPicture(here / "face.svg");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
        struct stat status;
        ASSERT_EQ(stat((here / "face.svg").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640U);
        EXPECT_EQ(here.names(), std::vector<std::string>{"face.svg"});
    }
    // A link is followed: the target in its own folder is replaced, the link stays.
    {
        std::ofstream(there / "target.svg") << "old";
        ASSERT_EQ(symlink((there / "target.svg").c_str(), (here / "link.svg").c_str()), 0);
        ASSERT_EQ(symlink("nowhere.svg", (there / "dangling.svg").c_str()), 0);
        ASSERT_EQ(symlink((there / "dangling.svg").c_str(), (here / "chain.svg").c_str()), 0);
        for (const char* link : {"link.svg", "chain.svg"}) {
            const MonitorRun run = runWithPicture(here / link);
            EXPECT_EQ(run.status, 0) << run.err;
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
        EXPECT_EQ(fileText(there / "target.svg").rfind("<?xml", 0), 0U);
        // The dangling link's target is made, beside the link that names it.
        EXPECT_EQ(fileText(there / "nowhere.svg").rfind("<?xml", 0), 0U);
        EXPECT_EQ(there.names(),
                  (std::vector<std::string>{"dangling.svg", "nowhere.svg", "target.svg"}));
    }
    // Devices are written in place: the null device takes the picture, the
    // full one says why it did not.
    {
        ASSERT_EQ(symlink("/dev/null", (here / "null.svg").c_str()), 0);
        ASSERT_EQ(symlink("/dev/full", (here / "full.svg").c_str()), 0);
        const MonitorRun null = runWithPicture(here / "null.svg");
        EXPECT_EQ(null.status, 0) << null.err;
        EXPECT_EQ(null.err.find((here / "null.svg") + ":"), std::string::npos) << null.err;
        const MonitorRun full = runWithPicture(here / "full.svg");
        EXPECT_NE(full.err.find("tovramon: " + (here / "full.svg") +
                                ": write: No space left on device\n"),
                  std::string::npos)
            << full.err;
        for (const char* link : {"null.svg", "full.svg"}) {
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
    }
    // A FIFO with a reader gets the picture in place; one without is refused
    // at once instead of waited for; a folder is refused.
    {
        ASSERT_EQ(mkfifo((here / "pipe.svg").c_str(), 0600), 0);
        const MonitorRun lonely = runWithPicture(here / "pipe.svg");
        EXPECT_NE(lonely.err.find("tovramon: " + (here / "pipe.svg") +
                                  ": open: no process reads the FIFO\n"),
                  std::string::npos)
            << lonely.err;
        const int reader = open((here / "pipe.svg").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);
        const MonitorRun read = runWithPicture(here / "pipe.svg");
        EXPECT_EQ(read.status, 0) << read.err;
        char head[5] = {};
        EXPECT_EQ(::read(reader, head, 5), 5);
        EXPECT_EQ(std::string(head, 5), "<?xml");
        close(reader);
        struct stat status;
        ASSERT_EQ(lstat((here / "pipe.svg").c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));

        ASSERT_EQ(mkdir((here / "folder.svg").c_str(), 0700), 0);
        const MonitorRun folder = runWithPicture(here / "folder.svg");
        EXPECT_NE(
            folder.err.find("tovramon: " + (here / "folder.svg") + ": a directory: not written\n"),
            std::string::npos)
            << folder.err;
    }
}

TEST(Monitor, PictureTemporaryCannotBeRedirected)
{
    // Whoever may create files beside the picture plants links at the names
    // a temporary could have: the file they point to stays as it was.
    ScratchFolder here;
    ScratchFolder victim;
    std::ofstream(victim / "precious") << "keep";
    for (const char* name : {"face.svg.tmp", ".face.svg.tmp", "face.svg~"}) {
        ASSERT_EQ(symlink((victim / "precious").c_str(), (here / name).c_str()), 0);
    }
    const MonitorRun run = runWithPicture(here / "face.svg");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileText(victim / "precious"), "keep");
    EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
    EXPECT_EQ(here.names(),
              (std::vector<std::string>{".face.svg.tmp", "face.svg", "face.svg.tmp", "face.svg~"}));
}

TEST(Monitor, PictureOverALongerFileLeavesOneDocumentInANewFile)
{
    // Written in place, the picture would leave the old file's tail after
    // its end; replaced by rename, the file is a new one holding one picture.
    ScratchFolder here;
    const std::string path = here / "face.svg";
    {
        std::ofstream old(path);
        for (int i = 0; i < 20000; ++i) {
            old << "<?xml version=\"1.0\"?><svg>old picture</svg>\n";
        }
    }
    // Held open, the old file keeps its inode, which no new file can reuse.
    const int old_file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(old_file, 0);
    struct stat before;
    ASSERT_EQ(fstat(old_file, &before), 0);
    const MonitorRun run = runWithPicture(path);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    struct stat old_after;
    ASSERT_EQ(fstat(old_file, &old_after), 0);
    close(old_file);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(old_after.st_size, before.st_size) << "the old file was written to";
    EXPECT_LT(after.st_size, before.st_size);
    const std::string picture = fileText(path);
    EXPECT_EQ(picture.find("old picture"), std::string::npos);
    EXPECT_EQ(picture.rfind("<?xml", 0), 0U);
    EXPECT_EQ(picture.find("<?xml", 1), std::string::npos);
    const std::string end = "</svg>\n";
    ASSERT_GE(picture.size(), end.size());
    EXPECT_EQ(picture.substr(picture.size() - end.size()), end);
    EXPECT_EQ(picture.find("</svg>"), picture.size() - end.size());
    EXPECT_EQ(here.names(), std::vector<std::string>{"face.svg"});
}

TEST(Monitor, PictureTemporaryWithoutRandomNamesCannotBeRedirected)
{
    // Without random bytes the temporary's name is one anyone can work out:
    // the process id and the try's number (wholefile.cpp). Links planted at
    // the first of those names are skipped, and the file they point to stays
    // as it was.
    ScratchFolder here;
    ScratchFolder victim;
    std::ofstream(victim / "precious") << "keep";
    std::vector<std::string> planted;
    for (unsigned int i = 0; i < 10; ++i) {
        const unsigned long long guess =
            ((static_cast<unsigned long long>(getpid()) << 32) ^ i) & 0xFFFFFFFFFFFFULL;
        char name[40];
        snprintf(name, sizeof name, ".face.svg.%012llx", guess);
        ASSERT_EQ(symlink((victim / "precious").c_str(), (here / name).c_str()), 0);
        planted.emplace_back(name);
    }
    fake::failGetrandom(ENOSYS);
    const MonitorRun run = runWithPicture(here / "face.svg");
    const int calls = fake::getrandomCalls();
    fake::failGetrandom(0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(calls, 0) << "the names did not come from getrandom";
    EXPECT_EQ(fileText(victim / "precious"), "keep");
    for (const std::string& name : planted) {
        struct stat status;
        ASSERT_EQ(lstat((here / name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
    }
    struct stat picture;
    ASSERT_EQ(lstat((here / "face.svg").c_str(), &picture), 0);
    EXPECT_TRUE(S_ISREG(picture.st_mode));
    EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
    std::vector<std::string> want = planted;
    want.emplace_back("face.svg");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(here.names(), want);
}

// Python's strict UTF-8 decoder, JSON and XML parsers, as an oracle apart
// from the monitor's writers. Each check is of a file that must be KIND —
// json: its "source" is WANT; svg: one of its text elements holds WANT;
// page: UTF-8 whose JSON's source is WANT and whose picture parses.
const char kTextCheck[] = R"py(
import json, sys, xml.etree.ElementTree as ET
def check(kind, path, want):
    data = open(path, 'rb').read()
    text = data.decode('utf-8')
    if kind == 'json':
        got = json.loads(text)['source']
        assert got == want, 'source is %r, not %r' % (got, want)
    elif kind == 'svg':
        texts = [''.join(t.itertext()) for t in ET.fromstring(data).iter('{http://www.w3.org/2000/svg}text')]
        assert any(want in t for t in texts), 'no text holds %r: %r' % (want, texts[-3:])
    elif kind == 'page':
        marker = '<script id="initial" type="application/json">'
        start = text.index(marker) + len(marker)
        got = json.loads(text[start:text.index('</script>', start)])['source']
        assert got == want, 'the source is %r, not %r' % (got, want)
        ET.fromstring(text[text.index('<svg'):text.index('</svg>') + 6].encode('utf-8'))
failed = 0
for i in range(1, len(sys.argv), 3):
    kind, path, want = sys.argv[i], sys.argv[i + 1], open(sys.argv[i + 2], 'rb').read().decode('utf-8')
    try:
        check(kind, path, want)
    except Exception as e:
        failed = 1
        print('%s %r: %s: %s' % (kind, want, type(e).__name__, e))
sys.exit(failed)
)py";

// Files to check, collected, then checked in one run of python3.
class TextChecker {
public:
    TextChecker()
    {
        m_ready = std::system("python3 -c 'import json, xml.etree.ElementTree' 2>/dev/null") == 0;
    }
    bool ready() const { return m_ready; }
    void add(const char* kind, const std::string& content, const std::string& want)
    {
        const std::string n = std::to_string(m_count++);
        std::ofstream(m_here / n, std::ios::binary) << content;
        std::ofstream(m_here / (n + ".want"), std::ios::binary) << want;
        m_arguments +=
            std::string(" ") + kind + " " + (m_here / n) + " " + (m_here / (n + ".want"));
    }
    // What failed, one line each; empty if every file passed.
    std::string run()
    {
        std::ofstream(m_here / "check.py") << kTextCheck;
        const std::string command =
            "python3 " + (m_here / "check.py") + m_arguments + " >" + (m_here / "said") + " 2>&1";
        const int status = std::system(command.c_str());
        return status == 0 ? std::string() : "failed:\n" + fileText(m_here / "said");
    }

private:
    ScratchFolder m_here;
    bool m_ready = false;
    int m_count = 0;
    std::string m_arguments;
};

// Names as bytes, and the text each must become: written by hand from
// RFC 3629 (what is a UTF-8 character) and the \xNN form.
struct ShownCase {
    const char* bytes;
    const char* text;
};
const ShownCase kShownNames[] = {
    {"vcan\xff", "vcan\\xFF"},                     // never in UTF-8
    {"a\xc3(b", "a\\xC3(b"},                       // a lead without its continuation
    {"end\xe2\x82", "end\\xE2\\x82"},              // cut short at the end
    {"\xc0\xaf", "\\xC0\\xAF"},                    // an overlong '/'
    {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
    {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // over U+10FFFF
    {"\x80x", "\\x80x"},                           // a stray continuation
    {"a\x01"
     "b\x7f",
     "a\\x01b\\x7F"},  // control characters
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97"},
    {"<a&\"b\">", "<a&\"b\">"},  // markup, escaped by each writer
};

TEST(Monitor, NamesThatAreNotUtf8BecomeTextInTheJsonThePageAndThePicture)
{
    TextChecker checker;
    if (!checker.ready()) {
        GTEST_SKIP() << "python3 with its json and xml modules is needed as the oracle";
    }
    tovradec decoder;
    for (const ShownCase& c : kShownNames) {
        const std::string json = gaugesJson(decoder, runState{c.bytes, 0, false, busTally{}}, 0);
        const std::string svg =
            clusterSvg(decoder.gauges(), std::string("tovramon \u00B7 ") + c.bytes);
        checker.add("json", json, c.text);
        checker.add("svg", svg, c.text);
        checker.add("page", webPage(svg, json), c.text);
    }
    EXPECT_EQ(checker.run(), "");
}

TEST(Monitor, APictureOfAnInterfaceNotNamedInUtf8IsWellFormedXml)
{
    TextChecker checker;
    if (!checker.ready()) {
        GTEST_SKIP() << "python3 with its xml module is needed as the oracle";
    }
    ScratchFolder here;
    const std::vector<can_frame> frames = demoSets(2);
    for (size_t i = 6; i < frames.size(); ++i) {
        fake::queueFrame(frames[i]);
    }
    const MonitorRun run = runMonitor({"-d=vc\xff\x01n", "--svg", here / "face.svg", "--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    checker.add("svg", fileText(here / "face.svg"), "tovramon \u00B7 vc\\xFF\\x01n \u00B7 ");
    EXPECT_EQ(checker.run(), "");
}

// Python's XML parser as the oracle of what the face says under each lamp:
// the lamps are the one row of seven circles of radius 15, left to right; a
// lamp's label is the text nearest below its centre at the same x. Prints
// the labels, one a line.
const char kLampLabels[] = R"py(
import sys, xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
circles = [(float(c.get('cx')), float(c.get('cy'))) for c in root.iter(ns + 'circle')
           if c.get('r') == '15']
rows = [sorted(c for c in circles if c[1] == cy) for cy in set(c[1] for c in circles)]
lamps = [row for row in rows if len(row) == 7]
assert len(lamps) == 1, 'circles of radius 15: %r' % circles
lamps = lamps[0]
texts = [(float(t.get('x')), float(t.get('y')), ''.join(t.itertext())) for t in root.iter(ns + 'text')]
for cx, cy in lamps:
    below = sorted((y, s) for x, y, s in texts if abs(x - cx) < 0.5 and y > cy)
    print(below[0][1] if below else '(none)')
)py";

TEST(Monitor, TheLampMapNamesTheFacesLamps)
{
    if (std::system("python3 -c 'import xml.etree.ElementTree' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3 with its xml module is needed as the oracle";
    }
    // The labels under the lamps 0x01 to 0x40, written by hand from the
    // maps: a flag's label names the lamps that light it, else the flag.
    const struct {
        std::vector<std::string> map;  // the --lamp-map option, if any
        const char* labels;
    } cases[] = {
        {{}, "0x01\n0x02\n0x04\n0x08\n0x10\n0x20\n0x40\n"},
        {{"--lamp-map", "shift=0x20"}, "0x01\n0x02\n0x04\n0x08\n0x10\nshift\n0x40\n"},
        {{"--lamp-map=shift=0x20,fullbeam=0x01,handbrake=0x04,signal_l=0x08,signal_r=0x10,"
          "oilwarn=0x40,battery=0x02"},
         "fullbeam\nbattery\nhandbrake\nsignal_l\nsignal_r\nshift\noilwarn\n"},
        {{"--lamp-map", "signal_any=0x18,abs=1"},
         "abs\n0x02\n0x04\nsignal_any\nsignal_any\n0x20\n0x40\n"},
        {{"--lamp-map", "signal_l=0x08,signal_r=0x08"},
         "0x01\n0x02\n0x04\nsignal_l/signal_r\n0x10\n0x20\n0x40\n"},
        {{"--lamp-map", "tc=0"}, "0x01\n0x02\n0x04\n0x08\n0x10\n0x20\n0x40\n"},
    };
    ScratchFolder here;
    std::ofstream(here / "labels.py") << kLampLabels;
    for (const auto& c : cases) {
        const std::vector<can_frame> frames = demoSets(2);
        for (size_t i = 6; i < frames.size(); ++i) {
            fake::queueFrame(frames[i]);
        }
        std::vector<std::string> arguments = {"--svg", here / "face.svg", "--count=6"};
        arguments.insert(arguments.end(), c.map.begin(), c.map.end());
        const MonitorRun run = runMonitor(arguments);
        const std::string shown = c.map.empty() ? "no map" : c.map.back();
        ASSERT_EQ(run.status, 0) << shown << ": " << run.err;
        const std::string command = "python3 " + (here / "labels.py") + " " + (here / "face.svg") +
                                    " >" + (here / "labels") + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << shown << ": " << fileText(here / "labels");
        EXPECT_EQ(fileText(here / "labels"), c.labels) << shown;
    }
}

TEST(Monitor, ALampMapThatCannotBeReadIsRefusedWithOneLine)
{
    const struct {
        std::vector<std::string> arguments;
        const char* err;
    } cases[] = {
        {{"--svg", "face.svg", "--lamp-map", "horn=1"},
         "tovramon: --lamp-map: unknown lamp 'horn' (lamps: shift fullbeam handbrake pitspeed tc "
         "signal_l signal_r signal_any oilwarn battery abs) (see --help)\n"},
        {{"--http", "0", "--lamp-map", "shift=0x80"},
         "tovramon: --lamp-map: shift wants lamp flags from 0 to 0x7F, not '0x80' (see --help)\n"},
        {{"--lamp-map", "shift=0x20"},
         "tovramon: --lamp-map names the face's lamps: it is for --svg and --http (see --help)\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        const MonitorRun run = runMonitor(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments.back();
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(fake::calls("socket").empty()) << c.arguments.back();
    }
}

}  // namespace
