#include "app/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/sites.h"
#include "rt/fakes.h"
#include "rt/memory_filesystem.h"

namespace app {
namespace {

// The whole utility in stream mode on a memory file system.
struct ProgramRig {
  ProgramRig()
      : screen(rt::ScreenSetup{}, errors, nullptr, &sink),
        runtime(errors, screen, nullptr, &stop, false),
        files(errors, screen, fs, &stop),
        program(runtime, files) {
    fs.add_dir("/work");
    runtime.register_end_step([this] { files.close_all(); });
  }
  int run(const std::vector<std::string>& arguments) {
    outcome = runtime.run([&] { program.entry(read_command_line(arguments)); });
    return outcome.status;
  }

  struct Stop final : rt::StopFlag {
    int pending() const override { return signal; }
    int signal = 0;
  } stop;
  rt::Errors errors;
  rt::testing::MemorySink sink;
  rt::testing::MemoryFileSystem fs;
  rt::Screen screen;
  rt::Runtime runtime;
  rt::Files files;
  Program program;
  rt::Outcome outcome;
};

std::string col32(const std::string& key, const std::string& text) {
  return key + std::string(31 - key.size(), ' ') + text;
}

TEST(Extraction, InputBytesToOutputBytes) {
  const std::string key31(31, 'K');
  struct Case {
    const char* what;
    std::string input;
    std::string output;
  } cases[] = {
      {"key line with its own text", col32("KEY", "Hello there") + "\r\n",
       col32("KEY", "Hello there") + "\r\n"},
      {"text on a later line", "0123456789\r\n" + col32("", "Hello") + "\r\n",
       "0123456789Hello\r\n"},
      {"exactly 31 characters", key31 + "\r\n" + col32(" ", "T") + "\r\n", key31 + "T\r\n"},
      {"32 characters, significant", key31 + "x\r\n", key31 + "x\r\n"},
      {"32 characters, not significant", key31 + ".\r\n", key31},
      {"new key while one is pending", "A\r\nB\r\n", "A\r\nB"},
      {"end of input while pending", "A", "A"},
      {"%-line supplies the text", "A\r\n" + col32("%", "txt") + "\r\n", "Atxt\r\n"},
      {"space line supplies the text", "A\r\n" + col32(" ", " two  words") + "\r\n",
       "A two  words\r\n"},
      {"ruler is no key but gives text", "A\r\n" + std::string(31, '-') + " words\r\n",
       "A words\r\n"},
      {"tab first is a key", "\tkey\r\n", "\tkey"},
      {"at sign and grave accent", "@\r\n`\r\n", "@\r\n`"},
      {"[ _ { are not significant", "[_{\r\n" + col32("", "x") + "\r\n", ""},
      {"high codes never count",
       "\x80\xE4\r\nA\r\n" + col32(" ", "\xE4\xFF") + "\r\n" + col32(" ", "z") + "\r\n", "Az\r\n"},
      {"letters only past column 31", col32("---", "abc") + "\r\n", ""},
      {"punctuation text keeps key pending",
       col32("A", " . ; ") + "\r\n" + col32(" ", "b") + "\r\n", col32("A", "b") + "\r\n"},
      {"empty lines change nothing", "A\r\n\r\n\r\n" + col32(" ", "t") + "\r\n", "At\r\n"},
      {"text taken once per key", col32("A", "one") + "\r\n" + col32(" ", "two") + "\r\n",
       col32("A", "one") + "\r\n"},
      {"LF-only input is one line", col32("A", "t") + "\nB\n", col32("A", "t") + "\nB\n\r\n"},
      {"empty input", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRig rig;
    rig.fs.add_file("/work/in.lst", c.input);
    EXPECT_EQ(rig.run({"in.lst", "out.lst"}), 0);
    ASSERT_TRUE(rig.fs.files.count("/work/out.lst"));
    EXPECT_EQ(rig.fs.files["/work/out.lst"], c.output);
  }
}

// Every byte value at places across a long text: only the significant ones
// end the entry there (the text search goes through many bytes at a time).
TEST(Extraction, EveryByteValueAtPlacesOfALongText) {
  std::string input;
  std::string output;
  bool pending = false;
  for (int value = 1; value < 256; ++value) {
    if (value == '\n' || value == '\r' || value == 0x1A) continue;
    const bool significant = (value >= '0' && value <= '9') || (value >= '@' && value <= 'Z') ||
                             (value >= '`' && value <= 'z');
    for (const std::size_t place : {0u, 7u, 15u, 16u, 31u, 39u}) {
      std::string text(40, '.');
      text[place] = static_cast<char>(value);
      input += "K\r\n" + col32(" ", text) + "\r\n";
      if (pending) output += "\r\n";
      output += "K";
      pending = true;
      if (significant) {
        output += text + "\r\n";
        pending = false;
      }
    }
  }
  ProgramRig rig;
  rig.fs.add_file("/work/in.lst", input);
  EXPECT_EQ(rig.run({"in.lst", "out.lst"}), 0);
  EXPECT_EQ(rig.fs.files["/work/out.lst"], output);
}

// The extract of `lines` by the rules, written out plainly: the oracle of
// the tests that put many lines through the pass.
std::string extract_of(const std::vector<std::string>& lines) {
  const auto holds = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b >= '0' && b <= '9') || (b >= '@' && b <= 'Z') || (b >= '`' && b <= 'z');
    });
  };
  std::string output;
  bool pending = false;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] != ' ' && line[0] != '%' && holds(line.substr(0, 31))) {
      if (pending) output += "\r\n";
      output += line.substr(0, 31);
      pending = true;
    }
    if (pending && line.size() > 31 && holds(line.substr(31))) {
      output += line.substr(31) + "\r\n";
      pending = false;
    }
  }
  return output;
}

std::vector<rt::LineScan> every_line_scan() {
  std::vector<rt::LineScan> scans = {rt::LineScan::portable};
  if (rt::best_line_scan() == rt::LineScan::vector) scans.push_back(rt::LineScan::vector);
  return scans;
}

// One significant byte at each place near the edges of the key (column 31),
// of the text's first blocks and of the line, in lines of lengths near the
// same edges, each after a pending key and after none, and first bytes that
// do and do not allow a key: the usual lines of a listing, which the pass
// takes many at a time, follow the rules at every edge.
TEST(Extraction, SignificantBytesAtTheEdgesOfKeyAndText) {
  std::vector<std::string> lines = {"first line"};
  const std::size_t places[] = {0,  1,  15, 16, 29, 30, 31,  32,  33,  47, 62,
                                63, 64, 94, 95, 96, 97, 126, 127, 159, 199};
  const std::size_t lengths[] = {1, 2, 30, 31, 32, 33, 63, 64, 94, 95, 96, 97, 98, 128, 130, 200};
  for (const char first : {'.', 'a', ' ', '%'})
    for (const std::size_t length : lengths)
      for (const std::size_t place : places) {
        if (place >= length) continue;
        for (const bool after_key : {false, true}) {
          if (after_key) lines.push_back("K");
          std::string line(length, '.');
          line[0] = first;
          if (place > 0 || first == '.') line[place] = 'q';
          lines.push_back(line);
        }
      }
  std::string input;
  for (const std::string& line : lines) input += line + "\r\n";
  for (const rt::LineScan scan : every_line_scan()) {
    SCOPED_TRACE(scan == rt::LineScan::vector ? "vector" : "portable");
    ProgramRig rig;
    rig.files.set_line_scan(scan);
    rig.fs.add_file("/work/in.lst", input);
    EXPECT_EQ(rig.run({"in.lst", "out.lst"}), 0);
    EXPECT_EQ(rig.fs.files["/work/out.lst"], extract_of(lines));
  }
}

// Listings of many blocks with lines of every length up to 20,000 bytes, so
// that lines lie across the ends of input blocks, past the room left in the
// output block, and near both: however each line is taken and written, the
// extract follows the rules and the stream shows every count.
TEST(Extraction, ManyBlocksEveryWayALineIsTaken) {
  const std::string plain = " .-,;:[_{\t\x80\xE4";
  const std::string letters = "aZ09@`";
  std::mt19937 random(5);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const std::vector<rt::LineScan> scans = every_line_scan();
  for (int round = 0; round < 3 * static_cast<int>(scans.size()); ++round) {
    const rt::LineScan scan = scans[static_cast<std::size_t>(round) % scans.size()];
    std::string input;
    std::vector<std::string> lines;
    while (input.size() < 400000) {
      const unsigned kind = below(20);
      const std::size_t length = kind < 2    ? 0
                                 : kind < 8  ? 1 + below(31)
                                 : kind < 16 ? 32 + below(70)
                                 : kind < 19 ? 100 + below(3000)
                                             : 3000 + below(17000);
      std::string line;
      // Letters are rare enough that keys and texts often hold none.
      const unsigned letter_odds = 1 + below(60);
      for (std::size_t i = 0; i < length; ++i)
        line += below(letter_odds) == 0 ? letters[below(6)] : plain[below(12)];
      if (!line.empty() && below(4) == 0) line[0] = below(2) == 0 ? ' ' : '%';
      const bool last = input.size() + line.size() >= 400000;
      input += line;
      if (!last || round != 0) input += "\r\n";
      lines.push_back(line);
    }
    const std::string output = extract_of(lines);
    const int count = static_cast<int>(lines.size());
    SCOPED_TRACE("round " + std::to_string(round));
    ProgramRig rig;
    rig.files.set_line_scan(scan);
    rig.fs.add_file("/work/in.lst", input);
    EXPECT_EQ(rig.run({"in.lst", "out.lst"}), 0);
    ASSERT_EQ(rig.fs.files["/work/out.lst"], output);

    std::string stream;
    for (const std::string& line : banner_lines()) stream += line + "\r\n";
    stream += "\r\n";
    int col = 1;
    const auto item = [&](const std::string& text) {
      if (col != 1 && static_cast<int>(text.size()) > 80 - (col - 1)) {
        stream += "\r\n";
        col = 1;
      }
      stream += text;
      col += static_cast<int>(text.size());
    };
    item("IN.LST");
    item("OUT.LST");
    for (int i = 1; i <= count; ++i) {
      item("lines processed = ");
      item(" " + std::to_string(i) + " ");
    }
    ASSERT_EQ(rig.sink.data, stream + "\r\n");
  }
}

// Random listings with every line end and byte the line rules treat apart
// (CR alone, LF alone, LF CR, CR CR, NUL, 1Ah) and lines near and past the
// longest, through the vector way and the portable one: the same extract,
// stream and status.
TEST(Extraction, VectorAndPortableWaysAgreeOnRandomListings) {
  if (rt::best_line_scan() != rt::LineScan::vector) GTEST_SKIP() << "no AVX2 here";
  const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r", ""};
  const std::string bytes = std::string("aZ09@` .-%\t\x80\xE4") + '\0';
  std::mt19937 random(29);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int listing = 0; listing < 500; ++listing) {
    std::string input;
    const std::size_t size = listing % 50 == 0 ? 200000 : below(20000);
    // Some listings hold no NUL; 1Ah, which ends the data, comes rarely.
    const unsigned rare = below(3) == 0 ? 13 : 14;
    const unsigned end_odds = below(2) == 0 ? 0 : 1 + below(3000);
    while (input.size() < size) {
      const unsigned kind = below(40);
      const std::size_t length = kind == 0   ? 32760 + below(12)
                                 : kind < 4  ? 0
                                 : kind < 20 ? below(32)
                                 : kind < 38 ? 32 + below(90)
                                             : 100 + below(5000);
      std::string line;
      for (std::size_t i = 0; i < length; ++i)
        line += below(8) == 0 ? bytes[below(rare)] : static_cast<char>(' ' + below(3) * 32 + 1);
      if (end_odds != 0 && below(end_odds) == 0) line += '\x1A';
      input += line + (below(6) == 0 ? ends[below(8)] : ends[0]);
    }
    ProgramRig portable;
    ProgramRig vector;
    portable.files.set_line_scan(rt::LineScan::portable);
    vector.files.set_line_scan(rt::LineScan::vector);
    portable.fs.add_file("/work/in.lst", input);
    vector.fs.add_file("/work/in.lst", input);
    SCOPED_TRACE("listing " + std::to_string(listing));
    ASSERT_EQ(vector.run({"in.lst", "out.lst"}), portable.run({"in.lst", "out.lst"}));
    ASSERT_EQ(vector.fs.files["/work/out.lst"], portable.fs.files["/work/out.lst"]);
    ASSERT_EQ(vector.sink.data, portable.sink.data);
  }
}

TEST(Extraction, ScreenShowsNamesProgressAndFinalLineEnd) {
  ProgramRig rig;
  rig.fs.add_file("/work/in.lst", "A\r\n\r\nB\r\n");
  EXPECT_EQ(rig.run({"in.lst", "out.lst"}), 0);
  std::string expected;
  for (const std::string& line : banner_lines()) expected += line + "\r\n";
  expected += "\r\n";
  // Stream mode: placing the cursor moves nothing, so every item follows on
  // until the fit rule breaks before one that would pass column 80.
  int col = 1;
  for (const std::string& item :
       {std::string("IN.LST"), std::string("OUT.LST"), std::string("lines processed = "),
        std::string(" 1 "), std::string("lines processed = "), std::string(" 2 "),
        std::string("lines processed = "), std::string(" 3 ")}) {
    if (col != 1 && static_cast<int>(item.size()) > 80 - (col - 1)) {
      expected += "\r\n";
      col = 1;
    }
    expected += item;
    col += static_cast<int>(item.size());
  }
  expected += "\r\n";
  EXPECT_EQ(rig.sink.data, expected);
}

TEST(Extraction, CreatesOutputInUsersSpelling) {
  ProgramRig rig;
  rig.fs.add_file("/work/Listing.TXT", "A\r\n");
  EXPECT_EQ(rig.run({"listing.txt", "Out.Txt"}), 0);
  EXPECT_EQ(rig.fs.created, std::vector<std::string>({"/work/Out.Txt"}));
}

TEST(ErrorTrap, MissingInputNamesFileAndReports53) {
  ProgramRig rig;
  EXPECT_EQ(rig.run({"nothere.txt", "out.txt"}), 53);
  const std::string& out = rig.sink.data;
  const std::string tail =
      "File NOTHERE.TXT not found.\r\n"
      "\r\nFile not found in line No line number in module KORVANEL at address 1C4A:0030\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("OUT.TXT"), std::string::npos) << "output name not shown";
  EXPECT_TRUE(rig.fs.created.empty());
}

TEST(ErrorTrap, SameFileTwiceIs55AndLeavesInput) {
  ProgramRig rig;
  rig.fs.add_file("/work/data.txt", "A\r\n");
  EXPECT_EQ(rig.run({"data.txt", "./DATA.TXT"}), 55);
  EXPECT_EQ(rig.fs.files["/work/data.txt"], "A\r\n");
  const std::string report =
      "\r\nFile already open in line No line number in module KORVANEL at address 1C4A:0048\r\n";
  EXPECT_EQ(rig.sink.data.substr(rig.sink.data.size() - report.size()), report);
  EXPECT_EQ(rig.sink.data.find("not found"), std::string::npos);
}

TEST(ErrorTrap, OverlongLineKeepsOutputSoFar) {
  ProgramRig rig;
  rig.fs.add_file("/work/in.txt", col32("A", "first") + "\r\nB\r\n" + std::string(40000, 'x'));
  EXPECT_EQ(rig.run({"in.txt", "out.txt"}), 5);
  EXPECT_EQ(rig.fs.files["/work/out.txt"], col32("A", "first") + "\r\nB");
  EXPECT_NE(rig.sink.data.find("lines processed =  2 \r\nIllegal function call in line"),
            std::string::npos);
}

// On a console the count is kept aside between paints; a report that comes
// after N lines still starts on the row below the progress line, which holds
// the count of the last line read.
TEST(ErrorTrap, ReportOnTheConsoleFollowsTheLatestCount) {
  for (const int lines : {1, 3, 250}) {
    rt::Errors errors;
    rt::testing::MemoryDisplay display;
    rt::testing::MemoryFileSystem fs;
    rt::Screen screen(rt::ScreenSetup{true, 80, 25, 1, 1}, errors, &display, nullptr);
    ProgramRig::Stop stop;
    rt::Runtime runtime(errors, screen, nullptr, &stop, false);
    rt::Files files(errors, screen, fs, &stop);
    Program program(runtime, files);
    fs.add_dir("/work");
    runtime.register_end_step([&] { files.close_all(); });
    std::string input;
    for (int i = 0; i < lines; ++i) input += col32("K" + std::to_string(i), "text") + "\r\n";
    fs.add_file("/work/in.txt", input + std::string(40000, 'x'));
    const CommandLine command = read_command_line({"in.txt", "out.txt"});
    EXPECT_EQ(runtime.run([&] { program.entry(command); }).status, 5);
    const std::string count = "lines processed =  " + std::to_string(lines) + " ";
    const int progress_row = 9;  // below the box and its empty line
    EXPECT_EQ(rt::testing::row_text(screen.grid(), progress_row).substr(0, count.size()), count);
    EXPECT_EQ(rt::testing::row_text(screen.grid(), progress_row + 1).substr(0, 29),
              "Illegal function call in line")
        << lines;
  }
}

TEST(ErrorTrap, FullDiskIsReportedWithoutTrapLine) {
  ProgramRig rig;
  std::string input;
  for (int i = 0; i < 100; ++i) input += col32("KEY" + std::to_string(i), "text") + "\r\n";
  rig.fs.add_file("/work/in.txt", input);
  rig.fs.space_left = 1000;
  EXPECT_EQ(rig.run({"in.txt", "out.txt"}), 61);
  EXPECT_EQ(rig.fs.files["/work/out.txt"].size(), 1000u);
  EXPECT_EQ(rig.fs.files["/work/out.txt"], input.substr(0, 1000));
  EXPECT_NE(rig.sink.data.find("\r\nDisk full in line No line number"), std::string::npos);
  EXPECT_EQ(rig.fs.open_count(), 0u);
}

// A write that fails in the middle of a block's lines finds the stream
// showing the count of every line before the one that failed, as printed
// after each line, and the report right after it.
TEST(ErrorTrap, FullDiskInTheMiddleOfABlockFollowsTheLatestCount) {
  // Each key line gives 64 bytes of extract and is followed by three empty
  // lines: the output block is full with the text of group 1024, and the key
  // of group 1025 is the first write that needs it written out, which fails.
  std::string input;
  for (int group = 1; group <= 1100; ++group) {
    const std::string key = "K" + std::to_string(group);
    input += col32(key, std::string(31, 't')) + "\r\n\r\n\r\n\r\n";
  }
  ProgramRig rig;
  rig.fs.add_file("/work/in.txt", input);
  rig.fs.space_left = 1000;
  EXPECT_EQ(rig.run({"in.txt", "out.txt"}), 61);
  const std::string& stream = rig.sink.data;
  const std::size_t report = stream.find("Disk full in line");
  ASSERT_NE(report, std::string::npos);
  const std::size_t last = stream.rfind("lines processed = ", report);
  ASSERT_NE(last, std::string::npos);
  const std::string shown = stream.substr(last, report - last);
  const std::size_t failed_line = 4 * 1024 + 1;
  EXPECT_EQ(shown.substr(0, shown.find(" \r\n") + 1),
            "lines processed =  " + std::to_string(failed_line - 1) + " ");
}

TEST(StopSignal, BeforeTheOpeningsNoFileIsTouched) {
  ProgramRig rig;
  rig.fs.add_file("/work/in.txt", "A\r\n");
  rig.fs.add_file("/work/keep.txt", "precious");
  rig.stop.signal = 2;
  EXPECT_EQ(rig.run({"in.txt", "keep.txt"}), 130);
  EXPECT_EQ(rig.fs.files["/work/keep.txt"], "precious");
  EXPECT_EQ(rig.fs.reads, 0);
  EXPECT_EQ(rig.run({}), 130) << "the usage lines' end gives way to the stop too";
}

// A stop at each moment of the openings, in both modes: the output file,
// which already holds an earlier extract, is not cut, and one that the
// program has not opened yet is not even opened.
TEST(StopSignal, AtEveryMomentOfTheOpeningsTheOutputKeepsItsBytes) {
  enum class Moment { showing_before_input, opening_input, showing_before_output, opening_output };
  const std::pair<Moment, const char*> moments[] = {
      {Moment::showing_before_input, "while the screen is shown before the input opens"},
      {Moment::opening_input, "while the input opens"},
      {Moment::showing_before_output, "while the screen is shown before the output opens"},
      {Moment::opening_output, "while the output opens"},
  };
  for (const bool console : {false, true}) {
    for (const auto& entry : moments) {
      const Moment moment = entry.first;
      SCOPED_TRACE(std::string(entry.second) + (console ? ", console" : ", stream"));
      struct Stop final : rt::StopFlag {
        int pending() const override { return signal; }
        int signal = 0;
      } stop;
      rt::Errors errors;
      rt::testing::MemoryDisplay display;
      rt::testing::MemorySink sink;
      rt::testing::MemoryFileSystem fs;
      rt::Screen screen(console ? rt::ScreenSetup{true, 80, 25, 1, 1} : rt::ScreenSetup{}, errors,
                        &display, &sink);
      rt::Runtime runtime(errors, screen, nullptr, &stop, false);
      rt::Files files(errors, screen, fs, &stop);
      Program program(runtime, files);
      runtime.register_end_step([&] { files.close_all(); });
      fs.add_file("/work/in.txt", col32("KEY", "text") + "\r\n");
      fs.add_file("/work/keep.txt", "earlier extract");
      std::vector<std::string> opened;
      fs.before_open = [&](const std::string& path) {
        opened.push_back(path);
        if ((moment == Moment::opening_input && path == "/work/in.txt") ||
            (moment == Moment::opening_output && path == "/work/keep.txt"))
          stop.signal = 2;
      };
      // The screen waits here (a paused terminal, a full pipe) when the stop comes.
      const auto showing = [&] {
        if ((moment == Moment::showing_before_input && !files.is_open(1)) ||
            (moment == Moment::showing_before_output && files.is_open(1) && !files.is_open(2)))
          stop.signal = 2;
      };
      display.on_sync = showing;
      sink.on_flush = showing;

      EXPECT_EQ(runtime.run([&] {
                         program.entry(read_command_line({"in.txt", "keep.txt"}));
                       })
                    .status,
                130);
      EXPECT_EQ(fs.files["/work/keep.txt"], "earlier extract");
      EXPECT_EQ(fs.truncates, 0);
      const bool output_opened =
          std::find(opened.begin(), opened.end(), "/work/keep.txt") != opened.end();
      EXPECT_EQ(output_opened, moment == Moment::opening_output);
      EXPECT_EQ(fs.open_count(), 0u);
    }
  }
}

// A cut that fails: the new bytes never go into the old ones, at a block's
// write-out or at the close, and the one report is the cut's.
TEST(ErrorTrap, FailedCutWritesNothingIntoTheOldFile) {
  for (const int lines : {5, 5000}) {
    ProgramRig rig;
    std::string input;
    for (int i = 0; i < lines; ++i) input += col32("KEY" + std::to_string(i), "text") + "\r\n";
    rig.fs.add_file("/work/in.txt", input);
    const std::string old(100000, 'o');
    rig.fs.add_file("/work/out.txt", old);
    rig.fs.fail_truncate = rt::OsError::io;
    EXPECT_NE(rig.run({"in.txt", "out.txt"}), 0) << lines;
    EXPECT_EQ(rig.fs.files["/work/out.txt"], old) << lines;
    EXPECT_EQ(rig.fs.writes, 0) << lines;
    ASSERT_TRUE(rig.outcome.reported) << lines;
    EXPECT_EQ(rig.outcome.reported->code, 57) << lines;
    EXPECT_EQ(rig.fs.open_count(), 0u) << lines;
  }
}

// A write that fails at a block's write-out and again at the end's close: one
// report, of the first failure, at the site that names the output file.
TEST(ErrorTrap, WriteFailingAgainAtTheCloseIsReportedOnce) {
  const std::pair<rt::HandleKind, rt::OsError> outputs[] = {
      {rt::HandleKind::regular, rt::OsError::io},
      {rt::HandleKind::fifo, rt::OsError::other},  // a pipe whose reader left
  };
  for (const auto& [kind, failure] : outputs) {
    ProgramRig rig;
    std::string input;
    for (int i = 0; i < 5000; ++i) input += col32("KEY" + std::to_string(i), "text") + "\r\n";
    rig.fs.add_file("/work/in.txt", input);
    rig.fs.add_file("/work/out.txt", "");
    if (kind != rt::HandleKind::regular) rig.fs.other_kinds["/work/out.txt"] = kind;
    for (int call = 1; call <= 10; ++call) rig.fs.write_failures[call] = failure;
    const int status = rig.run({"in.txt", "out.txt"});
    ASSERT_TRUE(rig.outcome.reported);
    EXPECT_EQ(status, rig.outcome.reported->code);
    const std::string& out = rig.sink.data;
    int reports = 0;
    for (std::size_t at = 0; (at = out.find("in module KORVANEL", at)) != std::string::npos; ++at)
      ++reports;
    EXPECT_EQ(reports, 1) << out.substr(out.find("lines processed"));
    const std::uint16_t site = rig.outcome.reported->site;
    EXPECT_TRUE(site == kSiteWriteKey || site == kSiteWriteText) << site;
    EXPECT_EQ(rig.fs.open_count(), 0u);
  }
}

// Standard output goes into the input: refused with 55 before a byte of the
// screen reaches it, or, where only the opened file shows it, with nothing
// more after what was handed over before the opening; the input keeps its bytes.
TEST(ErrorTrap, InputThatIsStandardOutputIs55AndGetsNothingMore) {
  for (const bool seen_at_the_name : {true, false}) {
    ProgramRig rig;
    const std::string input = col32("KEY", "text") + "\r\n";
    rig.fs.add_file("/work/in.txt", input);
    if (seen_at_the_name)
      rig.fs.standard_output_path = "/work/in.txt";
    else
      rig.fs.before_open = [&](const std::string&) {
        rig.fs.standard_output_path = "/work/in.txt";
      };
    EXPECT_EQ(rig.run({"in.txt", "out.txt"}), 55) << seen_at_the_name;
    EXPECT_EQ(rig.fs.files["/work/in.txt"], input);
    EXPECT_EQ(rig.fs.reads, 0);
    EXPECT_FALSE(rig.fs.files.count("/work/out.txt"));
    if (seen_at_the_name) {
      EXPECT_EQ(rig.sink.handed, 0u);
    }
    EXPECT_EQ(rig.sink.data.find("File already open"), std::string::npos) << "no report there";
    ASSERT_TRUE(rig.outcome.reported);
    EXPECT_EQ(rig.outcome.reported->cause.reason, "the same file as standard output");
  }
}

// A name that reaches the program's own descriptors is refused as the same
// file, on either side, and nothing is written through it.
TEST(ErrorTrap, OwnDescriptorAsAFileIs55) {
  for (const bool as_input : {true, false}) {
    ProgramRig rig;
    rig.fs.add_file("/work/in.txt", col32("KEY", "text") + "\r\n");
    rig.fs.add_file("/work/fd3", "");
    rig.fs.internal_paths = {"/work/fd3"};
    EXPECT_EQ(rig.run({as_input ? "fd3" : "in.txt", as_input ? "out.txt" : "fd3"}), 55);
    EXPECT_EQ(rig.fs.writes, 0);
    EXPECT_EQ(rig.fs.truncates, 0);
    EXPECT_EQ(rig.fs.open_count(), 0u);
  }
}

TEST(Usage, EmptyNameGivesUsageLinesAndStatus2) {
  const std::vector<std::string> lines[] = {{}, {"in.txt"}, {"in.txt", "", "out.txt"}};
  for (const auto& line : lines) {
    ProgramRig rig;
    rig.fs.add_file("/work/in.txt", "A\r\n");
    EXPECT_EQ(rig.run(line), 2) << line.size();
    std::string expected;
    for (const std::string& box : banner_lines()) expected += box + "\r\n";
    expected +=
        "\r\nERROR: incorrect or missing filenames\r\nuse KORVANEL <inputfile> <outputfile>\r\n";
    EXPECT_EQ(rig.sink.data, expected) << line.size();
    EXPECT_EQ(rig.fs.reads, 0) << "no file is opened";
  }
}

}  // namespace
}  // namespace app
