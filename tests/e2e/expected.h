// What the program is expected to write, put together from the rules that
// describe it rather than taken from the program: the start-up box, the usage
// lines, reports, progress, and listings whose extract is known.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/pty_harness.h"
#include "support/cells.h"
#include "support/files.h"

namespace e2e {

inline const std::string kUsageLine1 = "ERROR: incorrect or missing filenames";
inline const std::string kUsageLine2 = "use KORVANEL <inputfile> <outputfile>";
inline constexpr char kPrompt[] = "Hit any key to return to system";

// The seven box lines in code page 437 bytes, 79 each.
inline std::vector<std::string> banner_lines() {
  const auto rule = [](char left, char right) {
    return std::string(1, left) + std::string(77, '\xC4') + right;
  };
  const auto framed = [](const std::string& inside) { return "\xB3" + inside + "\xB3"; };
  const std::string stars(15, '*');
  return {
      rule('\xDA', '\xBF'),
      framed(stars + " KORVANEL - First line text extraction utility " + stars),
      framed(" Version 1.02" + std::string(64, ' ')),
      rule('\xC3', '\xB4'),
      framed(" Input file" + std::string(2, ' ') + ":" + std::string(63, ' ')),
      framed(" Output file" + std::string(1, ' ') + ":" + std::string(63, ' ')),
      rule('\xC0', '\xD9'),
  };
}

// The box and its empty line as a redirected run writes them.
inline std::string banner_bytes() {
  std::string bytes;
  for (const std::string& line : banner_lines()) bytes += line + "\r\n";
  return bytes + "\r\n";
}

// Call sites of the utility whose numbers a report shows; users rely on them.
inline constexpr char kSiteOpenInput[] = "0030";
inline constexpr char kSiteOpenOutput[] = "0048";
inline constexpr char kSiteEndTest[] = "0050";
inline constexpr char kSiteReadLine[] = "0058";
inline constexpr char kSiteCloseOutput[] = "0080";

// The text of the error report; the second group of the address is the fixed
// number of the failing call.
inline std::string report_text(std::string_view message, std::string_view site) {
  return std::string(message) +
         " in line No line number in module KORVANEL at address 1C4A:" + std::string(site);
}

// The error report bypasses the printing; it starts and ends with a line end.
inline std::string report_line(std::string_view message, std::string_view site) {
  return "\r\n" + report_text(message, site) + "\r\n";
}

inline std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// A whole number below 10,000,000 in its printed form: the sign place, the
// digits and a trailing space.
inline std::string number_form(int n) {
  return " " + std::to_string(n) + " ";
}

inline const std::string kProgress = "lines processed = ";

inline std::string progress_text(int n) {
  return kProgress + number_form(n);
}

// Lines as the program reads them: a CR ends one, together with an LF right
// after it, and bytes after the last line end make one more.
inline int count_lines(std::string_view bytes) {
  int lines = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') continue;
    ++lines;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return start < bytes.size() ? lines + 1 : lines;
}

// A key line that holds its own text from column 32 on. Its extract is the
// whole line with its line end, so the extract of such lines is the lines.
inline std::string entry_line(int n) {
  std::string key = "ENTRY-" + std::to_string(n) + " key";
  key.resize(31, ' ');
  return key + "text of entry " + std::to_string(n) + "\r\n";
}

inline std::string entry_lines(int first, int last) {
  std::string lines;
  for (int n = first; n <= last; ++n) lines += entry_line(n);
  return lines;
}

// Standard output of a redirected run, built item by item from the printing
// rules: every byte one column of an 80-column display, and an item that would
// pass column 80 starts a new line unless the line is still empty.
class Stream {
 public:
  static constexpr std::size_t kWidth = 80;

  Stream& item(std::string_view text) {
    const std::size_t used = column_ - 1;
    if (used != 0 && (used > kWidth || text.size() > kWidth - used)) line_end();
    bytes_ += text;
    column_ += text.size();
    return *this;
  }
  Stream& line(std::string_view text) { return item(text).line_end(); }
  Stream& line_end() {
    bytes_ += "\r\n";
    column_ = 1;
    return *this;
  }
  // The box and its empty line, from an empty line of the stream.
  Stream& banner() {
    for (const std::string& box_line : banner_lines()) line(box_line);
    return line("");
  }
  // The progress items after the lines first to last, one after the other:
  // placing the cursor moves nothing in a stream.
  Stream& progress(int first, int last) {
    for (int n = first; n <= last; ++n) item(kProgress).item(number_form(n));
    return *this;
  }
  // Bytes written past the printing, as the console devices write them: they
  // move no column of the fit rule, and their line end starts it at 1 again.
  Stream& console(std::string_view bytes) {
    bytes_ += bytes;
    return *this;
  }
  Stream& console_line_end() {
    bytes_ += "\r\n";
    column_ = 1;
    return *this;
  }
  Stream& report(std::string_view message, std::string_view site) {
    bytes_ += report_line(message, site);
    column_ = 1;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t column_ = 1;
};

// A file of the source tree, such as the sample listing.
inline std::string source_file(const std::string& relative) {
  const std::string path = std::string(KORVANEL_SOURCE_DIR) + "/" + relative;
  std::optional<std::string> bytes = kit::read_file(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

// An 80 by 25 terminal that started empty with the cursor at the top, once the
// box is shown: the box takes rows 1-7, row 8 is its empty line, and row 9 is
// the row below the box where the progress line and any message go.
inline constexpr int kInputRow = 5;   // "Input file  :" in the box
inline constexpr int kOutputRow = 6;  // "Output file :"
inline constexpr int kNameCol = 17;
inline constexpr int kBelowBox = 9;

inline kit::Cells boxed_screen() {
  kit::Cells cells(25, 80);
  const std::vector<std::string> box = banner_lines();
  for (std::size_t i = 0; i < box.size(); ++i) cells.put(static_cast<int>(i) + 1, 1, box[i]);
  return cells;
}

// The box's rows as a terminal of `cols` columns shows them with both names,
// UTF-8, trailing blanks cut.
inline std::vector<std::string> named_box(const std::string& input, const std::string& output,
                                          int cols = 80) {
  std::vector<std::string> rows;
  kit::Cells cells(7, cols);
  const std::vector<std::string> box = banner_lines();
  for (std::size_t i = 0; i < box.size(); ++i) cells.put(static_cast<int>(i) + 1, 1, box[i]);
  cells.put(kInputRow, kNameCol, input);
  cells.put(kOutputRow, kNameCol, output);
  for (std::string row : cells.utf8_rows()) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// The terminal as the program must leave it, however it ends.
inline void expect_handed_back(const TerminalResult& result) {
  EXPECT_TRUE(result.cursor_visible);
  EXPECT_TRUE(result.echo());
  EXPECT_TRUE(result.canonical());
  EXPECT_TRUE(result.autowrap.value_or(true));
  EXPECT_EQ(result.scroll_region, std::nullopt);
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace e2e
