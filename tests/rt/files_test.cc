#include "rt/files.h"

#include <gtest/gtest.h>

#include <optional>

#include "rt/fakes.h"
#include "rt/memory_filesystem.h"

namespace rt {
namespace {

struct FilesRig {
  FilesRig() : screen(ScreenSetup{}, errors, nullptr, &sink), files(errors, screen, fs, nullptr) {
    fs.add_dir("/work");
  }
  int code(const std::function<void()>& action) { return testing::raised_code(action); }
  // With `taking`, as the pass reads: the usual lines from the block's
  // stretch, found that way, any other by end test and read line.
  std::vector<std::string> read_all(const std::string& content, int buffer_length = -1,
                                    std::optional<LineScan> taking = std::nullopt) {
    fs.add_file("/work/in", content);
    if (taking) files.set_line_scan(*taking);
    files.open("in", 1, Files::Mode::read, buffer_length);
    std::vector<std::string> lines;
    std::string line;
    // The end test reads the first block, so that the stretch may take its first line.
    files.end_test(1);
    for (;;) {
      if (taking) {
        Files::Stretch stretch(files, 1, 2);
        for (Text taken; stretch.take(taken);) lines.emplace_back(taken);
      }
      if (files.end_test(1) != 0) break;
      files.read_line(1, line);
      lines.push_back(line);
    }
    return lines;
  }

  Errors errors;
  testing::MemorySink sink;
  testing::MemoryFileSystem fs;
  Screen screen;
  Files files;
};

using Lines = std::vector<std::string>;

// Every way a line is read: by read line alone, or taken by the pass's
// stretch the portable way and, where the processor has it, the vector way.
std::vector<std::optional<LineScan>> ways_of_reading() {
  std::vector<std::optional<LineScan>> ways = {std::nullopt, LineScan::portable};
  if (best_line_scan() == LineScan::vector) ways.emplace_back(LineScan::vector);
  return ways;
}

std::string way_name(std::optional<LineScan> way) {
  return !way ? "read" : *way == LineScan::vector ? "taken, vector" : "taken, portable";
}

// The block that a file is read and written in.
constexpr std::size_t kBlock = 64 * 1024;

// The default buffer, and buffers so small or so large that a block ends at
// every byte, at odd places, or never inside the input: the rules hold for all.
constexpr int kBufferLengths[] = {-1, 1, 2, 3, 512, 65536};

TEST(LineRules, BytesToLines) {
  using namespace std::string_literals;
  // Lines are shorter than half a block: three of them, the third ending in
  // the block's last byte, put a line end across the boundary.
  const std::string y(32000, 'y');
  const std::string x(kBlock - 2 * (y.size() + 2) - 1, 'x');
  const std::string first = y + "\r\n" + y + "\r\n" + x;
  const std::pair<std::string, Lines> cases[] = {
      {"A\r\n", {"A"}},
      {"A", {"A"}},
      {"A\nB\n", {"A\nB\n"}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\0\r\nB"s, {"A\n", "B"}},
      {"a\0b\r\n"s, {"ab"}},
      {"A\n\n\rB\rC", {"A\n\n\rB", "C"}},
      // Bytes after an LF make a CR that follows them a line end again.
      {"\nAB\rC", {"\nAB", "C"}},
      {"A\nB\rC\r\n", {"A\nB", "C"}},
      {"A\x1A"
       "B\r\n",
       {"A"}},
      {"A\r\n\x1A", {"A"}},
      {"", {}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {first + "\r\nB", {y, y, x, "B"}},  // the CR ends one block, the LF begins the next
      {first + "\n\rB\r\n", {y, y, x + "\n\rB"}},
      {first + "\r\0\nB"s, {y, y, x, "\nB"}},  // a NUL begins the next block: no LF follows the CR
      {y + "\r\n" + y + "\r\n" + std::string(3000, 'z') + "\r\n",
       {y, y, std::string(3000, 'z')}},  // the third line runs on into the next block
      {"A\r", {"A"}},
  };
  for (const int buffer : kBufferLengths) {
    for (const auto& [bytes, lines] : cases) {
      for (const std::optional<LineScan> way : ways_of_reading()) {
        FilesRig rig;
        EXPECT_EQ(rig.read_all(bytes, buffer, way), lines)
            << ::testing::PrintToString(bytes) << " with buffer " << buffer << ", "
            << way_name(way);
      }
    }
  }
}

// A line holds at most 32,766 bytes, however it ends and however it is made:
// runs of ordinary bytes, LF bytes (which never end a line), or with NUL bytes
// that are dropped and do not count. One byte more raises 5.
TEST(LineRules, LengthLimit) {
  using namespace std::string_literals;
  const std::string most(32766, 'a');
  const std::string lfs(32766, '\n');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;  // none: error 5 on the first line
  } cases[] = {
      {"longest, then CR LF", most + "\r\nb", {most, "b"}},
      {"longest at the end", most, {most}},
      {"longest before 1Ah", most + "\x1A" + "b", {most}},
      {"longest of LF bytes", lfs, {lfs}},
      {"longest with NUL bytes", std::string(100, '\0') + most + "\0\r\n"s, {most}},
      {"one more, then CR LF", most + "a\r\nb\r\n", {}},
      {"one more at the end", most + "a", {}},
      {"one more of LF bytes", lfs + "\n", {}},
      {"one more after LF bytes", lfs + "a\r\n", {}},
      {"far longer", std::string(40000, 'x') + "\r\nb\r\n", {}},
  };
  for (const int buffer : kBufferLengths) {
    for (const Case& c : cases) {
      FilesRig rig;
      if (!c.lines.empty()) {
        for (const std::optional<LineScan> way : ways_of_reading()) {
          FilesRig taking;
          EXPECT_EQ(taking.read_all(c.bytes, buffer, way), c.lines)
              << c.what << ", buffer " << buffer << ", " << way_name(way);
        }
        continue;
      }
      rig.fs.add_file("/work/in", c.bytes);
      rig.files.open("in", 1, Files::Mode::read, buffer);
      std::string line;
      EXPECT_EQ(rig.code([&] { rig.files.read_line(1, line); }), 5)
          << c.what << ", buffer " << buffer;
    }
  }
}

TEST(LineRules, ReadsInBlocksOfTheBuffer) {
  FilesRig rig;
  std::string lines;
  while (lines.size() < 4 * kBlock) lines += std::string(998, 'a') + "\r\n";
  lines.resize(4 * kBlock);
  rig.read_all(lines);
  EXPECT_EQ(rig.fs.reads, 5);  // four full blocks, then the empty read at the end
}

// A stop that arrives while a line of NUL bytes goes on and on, block after
// block, ends the read at the next block instead of never.
TEST(LineRules, StopEndsALineThatNeverEnds) {
  struct StopAfterReads final : StopFlag {
    explicit StopAfterReads(const testing::MemoryFileSystem& files) : fs(files) {}
    int pending() const override { return fs.reads >= 3 ? 15 : 0; }
    const testing::MemoryFileSystem& fs;
  };
  Errors errors;
  testing::MemorySink sink;
  testing::MemoryFileSystem fs;
  fs.add_dir("/work");
  fs.add_file("/work/zeros", std::string(8 * kBlock, '\0'));
  Screen screen(ScreenSetup{}, errors, nullptr, &sink);
  StopAfterReads stop(fs);
  Files files(errors, screen, fs, &stop);
  files.open("zeros", 1, Files::Mode::read);
  std::string line;
  ASSERT_EQ(files.end_test(1), 0);
  try {
    files.read_line(1, line);
    FAIL() << "the read ran to the end of the data";
  } catch (const Stopped& stopped) {
    EXPECT_EQ(stopped.signal, 15);
  }
  EXPECT_EQ(fs.reads, 3);
}

// From a terminal a line is complete at its CR: nothing more is read for it,
// and an LF that comes after it is skipped then. Other devices and files wait
// for the byte after the CR, as the line rules have it.
TEST(LineRules, TerminalLineEndsAtItsCr) {
  for (const HandleKind kind : {HandleKind::terminal, HandleKind::character_device}) {
    FilesRig rig;
    rig.fs.add_file("/work/tty", "A\r\nB\rC\r\n\r\n");
    rig.fs.other_kinds["/work/tty"] = kind;
    rig.files.open("tty", 1, Files::Mode::read);
    ASSERT_EQ(rig.files.end_test(1), 0);
    EXPECT_EQ(rig.files.read_line(1), "A");
    EXPECT_EQ(rig.fs.reads, kind == HandleKind::terminal ? 2 : 3);
    Lines rest;
    while (rig.files.end_test(1) == 0) rest.emplace_back(rig.files.read_line(1));
    EXPECT_EQ(rest, Lines({"B", "C", ""}));
  }
}

TEST(WritePath, ExactBytesAndCutAtFirstWrite) {
  FilesRig rig;
  rig.fs.add_file("/work/out", std::string(1000, 'o'));
  rig.files.open("out", 2, Files::Mode::write);
  EXPECT_EQ(rig.fs.files["/work/out"].size(), 1000u) << "opening does not cut";
  rig.files.write_text(2, std::string("a\0\x1A\r\n", 5));
  rig.files.write_line(2, "");
  rig.files.write_line(2, "end");
  rig.files.close(2);
  EXPECT_EQ(rig.fs.files["/work/out"], std::string("a\0\x1A\r\n\r\nend\r\n", 12));
  EXPECT_EQ(rig.fs.truncates, 1);

  rig.files.open("out", 2, Files::Mode::write);
  rig.files.close(2);
  EXPECT_EQ(rig.fs.files["/work/out"], "") << "opened and closed: left empty";
  rig.files.close(2);  // closing twice is harmless
}

// What is written reaches the file a whole block at a time, and the rest at closing.
TEST(WritePath, WholeBlocksThenTheRestAtClosing) {
  FilesRig rig;
  rig.files.open("big", 2, Files::Mode::write);
  for (int i = 0; i < 100; ++i) rig.files.write_text(2, std::string(1000, 'z'));
  EXPECT_EQ(rig.fs.files["/work/big"], std::string(kBlock, 'z'));
  rig.files.close(2);
  EXPECT_EQ(rig.fs.files["/work/big"], std::string(100000, 'z'));
}

TEST(WritePath, ShortWriteClosesChannelWith61AndKeepsWhatWasWritten) {
  FilesRig rig;
  rig.fs.space_left = 700;
  rig.files.open("out", 2, Files::Mode::write);
  EXPECT_EQ(rig.code([&] {
    for (int i = 0; i < 7000; ++i) rig.files.write_text(2, std::string(10, 'q'));
  }),
            61);
  EXPECT_FALSE(rig.files.is_open(2));
  EXPECT_EQ(rig.fs.files["/work/out"], std::string(700, 'q'));
  EXPECT_EQ(rig.fs.open_count(), 0u);
}

TEST(WritePath, FullPrinterIsOutOfPaper) {
  for (const char* name : {"LPT1:", "prn"}) {
    FilesRig rig;
    rig.fs.add_file("/dev/lp0", "");
    rig.fs.space_left = 3;
    rig.files.open(name, 2, Files::Mode::write);
    EXPECT_EQ(rig.code([&] { rig.files.write_line(2, "page"); }), 27) << name;
    EXPECT_EQ(rig.fs.files["/dev/lp0"], "pag") << name;
    EXPECT_FALSE(rig.files.is_open(2)) << name;
  }
}

// A device gets each statement's bytes in one write, or in as many as it
// needs when it takes part of them; a pipe too; the null device a block. What fails ends the
// statement where a device taking a byte at a time would have ended it.
TEST(WritePath, DevicesAndPipesTakeAStatementAtATime) {
  struct Case {
    const char* what;
    HandleKind kind;
    std::optional<std::size_t> takes_at_most;
    std::map<int, OsError> failures;  // by write call, from 1
    std::vector<std::size_t> sizes;   // what the write calls took
    int code;                         // raised by the writes and the close, 0 for none
    std::string delivered;            // what the device holds in the end
    const char* port = nullptr;       // opened by this name (a serial port), not as a file
  } cases[] = {
      {"device", HandleKind::character_device, {}, {}, {3, 8, 2}, 0, "keyabcdef\r\n\r\n"},
      {"null device, a block at a time",
       HandleKind::null_device,
       {},
       {},
       {14},
       0,
       "key\x1A"
       "abcdef\r\n\r\n"},
      {"terminal", HandleKind::terminal, {}, {}, {3, 8, 2}, 0, "keyabcdef\r\n\r\n"},
      {"device taking 4 a call",
       HandleKind::character_device,
       4,
       {},
       {3, 4, 4, 2},
       0,
       "keyabcdef\r\n\r\n"},
      {"serial port taking 4 a call",
       HandleKind::character_device,
       4,
       {},
       {3, 4, 4, 1},
       0,
       "key\x1A"
       "abcdef\r\r",
       "COM1:9600,N,8,1"},
      {"device taking nothing", HandleKind::character_device, 0, {}, {0}, 57, ""},
      {"device failing in the second statement",
       HandleKind::character_device,
       1,
       {{4, OsError::io}},
       {1, 1, 1},
       57,
       "keya"},
      {"pipe taking 4 a call",
       HandleKind::fifo,
       4,
       {},
       {4, 4, 4, 2},
       0,
       "key\x1A"
       "abcdef\r\n\r\n"},
      {"pipe interrupted after part of a block",
       HandleKind::fifo,
       4,
       {{2, OsError::interrupted}},
       {4, 4, 4, 2},
       0,
       "key\x1A"
       "abcdef\r\n\r\n"},
  };
  for (const Case& c : cases) {
    FilesRig rig;
    const bool device = c.kind != HandleKind::fifo;
    const std::string path = c.port ? "/dev/ttyS0" : device ? "/work/dev" : "/work/pipe";
    rig.fs.add_file(path, "");
    rig.fs.other_kinds[path] = c.kind;
    rig.fs.takes_serial_settings = true;
    rig.files.open(c.port ? c.port : device ? "dev" : "pipe", 2, Files::Mode::write);
    rig.fs.takes_at_most = c.takes_at_most;
    rig.fs.write_failures = c.failures;
    const int code = rig.code([&] {
      rig.files.write_text(2, "key");
      rig.files.write_line(2,
                           "\x1A"
                           "abcdef");
      rig.files.write_line(2, "");
      rig.files.close(2);
    });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(rig.fs.write_sizes, c.sizes) << c.what;
    // A failed write leaves the channel open with the byte that failed.
    rig.fs.takes_at_most.reset();
    rig.files.close(2);
    EXPECT_EQ(rig.fs.files[path], c.delivered) << c.what;
  }
}

// Each screen device goes its own way: CON leaves out the end-of-data byte
// and CONS: the byte FFh, both on the console path, which knows no line
// width; SCRN: prints as the screen does, a line end first when a text does
// not fit the 80 columns left.
TEST(WritePath, EachScreenDeviceGoesItsOwnWay) {
  const std::string text = "a\032\377b";  // the end-of-data byte and FFh inside
  const std::string wide(90, 'w');
  const std::pair<const char*, std::string> cases[] = {
      {"CON", "a\377b" + wide + "\r\n"},
      {"CONS:", "a\032b" + wide + "\r\n"},
      {"SCRN:", text + "\r\n" + wide + "\r\n"},
  };
  for (const auto& [name, shown] : cases) {
    FilesRig rig;
    rig.files.open(name, 2, Files::Mode::write);
    rig.files.write_text(2, text);
    rig.files.write_line(2, wide);
    rig.files.close(2);
    EXPECT_EQ(rig.sink.data, shown) << name;
  }
}

TEST(OpenFile, Errors) {
  struct Case {
    const char* what;
    std::function<void(FilesRig&)> act;
    int code;
  } cases[] = {
      {"empty name", [](FilesRig& r) { r.files.open("", 1, Files::Mode::read); }, 52},
      {"channel 0", [](FilesRig& r) { r.files.open("a", 0, Files::Mode::write); }, 52},
      {"channel 256", [](FilesRig& r) { r.files.open("a", 256, Files::Mode::write); }, 52},
      {"channel in use",
       [](FilesRig& r) {
         r.files.open("a", 3, Files::Mode::write);
         r.files.open("b", 3, Files::Mode::write);
       },
       55},
      {"buffer length 0", [](FilesRig& r) { r.files.open("a", 1, Files::Mode::write, 0); }, 5},
      {"buffer length -2", [](FilesRig& r) { r.files.open("a", 1, Files::Mode::write, -2); }, 5},
      {"bad name before channel check",
       [](FilesRig& r) { r.files.open("a.b.c", 0, Files::Mode::read); }, 64},
      {"missing file", [](FilesRig& r) { r.files.open("none", 1, Files::Mode::read); }, 53},
      {"missing directory", [](FilesRig& r) { r.files.open("no\\f", 1, Files::Mode::read); }, 76},
      {"missing directory, writing",
       [](FilesRig& r) { r.files.open("no/f", 1, Files::Mode::write); }, 76},
      {"directory as input", [](FilesRig& r) { r.files.open("\\work", 1, Files::Mode::read); }, 75},
      {"read-only output",
       [](FilesRig& r) {
         r.fs.add_file("/work/ro", "x");
         r.fs.read_only.insert("/work/ro");
         r.files.open("ro", 2, Files::Mode::write);
       },
       75},
      {"create refused",
       [](FilesRig& r) {
         r.fs.refuse_create = OsError::access_denied;
         r.files.open("new", 2, Files::Mode::write);
       },
       75},
      {"create on a read-only medium",
       [](FilesRig& r) {
         r.fs.refuse_create = OsError::write_protected;
         r.files.open("new", 2, Files::Mode::write);
       },
       70},
      {"no free handle",
       [](FilesRig& r) {
         r.fs.refuse_create = OsError::no_handles;
         r.files.open("new", 2, Files::Mode::write);
       },
       67},
      {"no free handle for reading",
       [](FilesRig& r) {
         r.fs.add_file("/work/f", "x");
         r.fs.refuse_open = OsError::no_handles;
         r.files.open("f", 1, Files::Mode::read);
       },
       53},
      {"device failure while opening",
       [](FilesRig& r) {
         r.fs.add_file("/work/f", "x");
         r.fs.refuse_open = OsError::io;
         r.files.open("f", 1, Files::Mode::read);
       },
       57},
      {"absent serial port",
       [](FilesRig& r) { r.files.open("COM1:9600,N,8,1", 1, Files::Mode::write); }, 68},
      {"other drive", [](FilesRig& r) { r.files.open("d:x", 1, Files::Mode::read); }, 68},
      {"PIPE", [](FilesRig& r) { r.files.open("pipe:", 1, Files::Mode::write); }, 68},
      {"keyboard for writing", [](FilesRig& r) { r.files.open("KYBD:", 1, Files::Mode::write); },
       54},
      {"screen for reading", [](FilesRig& r) { r.files.open("SCRN:", 1, Files::Mode::read); }, 54},
      {"printer option", [](FilesRig& r) { r.files.open("LPT1:XYZ", 1, Files::Mode::write); }, 64},
      {"serial option", [](FilesRig& r) { r.files.open("COM1:9600,Q", 1, Files::Mode::write); },
       64},
      {"serial setting that the port refuses",
       [](FilesRig& r) {
         r.fs.add_file("/dev/ttyS0", "");  // the fake port takes no setting at all
         r.files.open("COM1:12345", 1, Files::Mode::write);
       },
       64},
      {"read error",
       [](FilesRig& r) {
         r.fs.add_file("/work/f", "data");
         r.files.open("f", 1, Files::Mode::read);
         r.fs.fail_reads = true;
         r.files.end_test(1);
       },
       57},
  };
  for (const Case& c : cases) {
    FilesRig rig;
    EXPECT_EQ(rig.code([&] { c.act(rig); }), c.code) << c.what;
  }
}

TEST(OpenFile, ChannelDirectionErrors) {
  FilesRig rig;
  rig.fs.add_file("/work/in", "A\r\n");
  rig.files.open("in", 1, Files::Mode::read);
  rig.files.open("out", 2, Files::Mode::write);
  std::string line;
  EXPECT_EQ(rig.code([&] { rig.files.read_line(2, line); }), 62);
  EXPECT_EQ(rig.code([&] { rig.files.end_test(2); }), 54);
  EXPECT_EQ(rig.code([&] { rig.files.write_text(1, "x"); }), 54);
  EXPECT_EQ(rig.code([&] { rig.files.end_test(7); }), 52);
  EXPECT_EQ(rig.code([&] { rig.files.read_line(0, line); }), 52);
  rig.files.read_line(1, line);
  EXPECT_EQ(rig.code([&] { rig.files.read_line(1, line); }), 62) << "no byte left";
}

TEST(OpenFile, SameFileForWritingIsRefusedUntouched) {
  for (const char* second : {"data.txt", "DATA.TXT", ".\\data.txt", "c:data.txt",
                             "sub\\..\\data.txt", "C:\\WORK\\DATA.TXT", "alias.txt"}) {
    FilesRig rig;
    rig.fs.add_dir("/work/sub");
    rig.fs.add_file("/work/data.txt", "keep");
    rig.fs.link("/work/alias.txt", "/work/data.txt");
    rig.files.open("data.txt", 1, Files::Mode::read);
    EXPECT_EQ(rig.code([&] { rig.files.open(second, 2, Files::Mode::write); }), 55) << second;
    EXPECT_EQ(rig.fs.files["/work/data.txt"], "keep");
    EXPECT_EQ(rig.fs.truncates, 0);
    EXPECT_FALSE(rig.files.is_open(2));
  }
}

// The name checked before the opening may stand for another file by the time
// it is opened: the file actually opened is what is refused, still uncut.
TEST(OpenFile, NameBoundToTheInputWhileOpeningIsRefusedUntouched) {
  for (const bool exists : {false, true}) {
    FilesRig rig;
    rig.fs.add_file("/work/data.txt", "keep");
    if (exists) rig.fs.add_file("/work/out.txt", "old");
    rig.fs.before_open = [&](const std::string& path) {
      if (path == "/work/out.txt") rig.fs.link("/work/out.txt", "/work/data.txt");
    };
    rig.files.open("data.txt", 1, Files::Mode::read);
    EXPECT_EQ(rig.code([&] { rig.files.open("out.txt", 2, Files::Mode::write); }), 55) << exists;
    EXPECT_EQ(rig.fs.files["/work/data.txt"], "keep") << exists;
    EXPECT_EQ(rig.fs.truncates, 0) << exists;
    EXPECT_FALSE(rig.files.is_open(2)) << exists;
    EXPECT_EQ(rig.fs.open_count(), 1u) << "the refused handle is closed";
  }
}

// A reserved word is a device only as the whole last part: with an extension
// it names a file in the folder, and the device is never opened.
TEST(OpenFile, ReservedWordWithExtensionIsAFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"aux.txt", "/dev/ttyS0"}, {"COM1.CSV", "/dev/ttyS0"}, {"com4.x", "/dev/ttyS3"},
      {"prn.txt", "/dev/lp0"},   {"Lpt3.log", "/dev/lp2"},   {"nul.txt", "/dev/null"},
  };
  for (const auto& [name, device] : cases) {
    FilesRig rig;
    rig.fs.add_file(device, "");
    rig.fs.before_open = [name = std::string(name), device = std::string(device)](
                             const std::string& path) { EXPECT_NE(path, device) << name; };
    rig.files.open(name, 2, Files::Mode::write);
    rig.files.write_line(2, "extract");
    rig.files.close(2);
    EXPECT_EQ(rig.fs.files["/work/" + std::string(name)], "extract\r\n") << name;
    EXPECT_EQ(rig.fs.files[device], "") << name;
  }
  for (const auto& [name, device] : {std::pair{"AUX", "/dev/ttyS0"}, {"prn", "/dev/lp0"}}) {
    FilesRig rig;
    rig.fs.add_file(device, "");
    rig.files.open(name, 2, Files::Mode::write);
    rig.files.write_line(2, "extract");
    rig.files.close(2);
    EXPECT_EQ(rig.fs.files[device], "extract\r\n") << name;
    EXPECT_FALSE(rig.fs.files.count("/work/" + std::string(name))) << name;
  }
}

TEST(OpenFile, ScreenDeviceShowsText) {
  FilesRig rig;
  rig.files.open("scrn:", 3, Files::Mode::write);
  rig.files.write_line(3, "shown");
  rig.files.write_text(3, "too");
  EXPECT_EQ(rig.sink.data, "shown\r\ntoo");
}

}  // namespace
}  // namespace rt
