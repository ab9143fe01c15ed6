// The program proper: its entry, the extraction pass and the error trap.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/sites.h"
#include "app/startup.h"
#include "rt/files.h"
#include "rt/number_form.h"
#include "rt/runtime.h"

namespace app {

class Program {
 public:
  Program(rt::Runtime& runtime, rt::Files& files) : rt_(runtime), files_(files) {}

  // Runs the whole program; ends through the run-time's end sequence.
  void entry(const CommandLine& command);

 private:
  [[noreturn]] void run_pass();
  // The program's own trap: a missing file is named on the screen first.
  void error_trap();
  void show_banner();
  // The note on an input read with LF line ends only, while it is open.
  void note_lf_only();

  // Shows a name in its box line, then opens it with the cursor below the box.
  struct Opening {
    const std::string& shown;
    const std::string& typed;
    int box_row;
    int base_row;
    int channel;
    rt::Files::Mode mode;
    Site show_site;
    Site place_site;
    Site open_site;
  };
  void open_named(const Opening& opening);

  // The per-line steps: a key line's key (`key_field`) is written, then the
  // first text from column 32 on that holds a significant character ends its
  // output line. The writer takes the key (after a line end when one was
  // pending) and the text with its line end: through the files with the
  // sites of the writes, or straight into the stretch's room.
  static std::string_view key_field(std::string_view line);
  template <class Writer>
  void steps(std::string_view line, Writer& writer);
  struct FileWriter {
    void key(std::string_view key, bool after_pending);
    void text(std::string_view text);
    Program& program;
  };
  struct StretchWriter {
    void key(std::string_view key, bool after_pending);
    void text(std::string_view text) { stretch.put_line(text); }
    rt::Files::Stretch& stretch;
  };
  // The progress lines of the lines counted since the last were printed, all
  // at once: nothing can see them in between, nor can anything fail there.
  struct Progress {
    void count() {
      lines_processed += 1.0f;
      ++unshown;
    }
    // As many counts: in one sum below 2^24, where it is exact, one by one past it.
    void count(std::uint32_t lines) {
      if (static_cast<double>(lines_processed) + lines <= 16777216.0)
        lines_processed += static_cast<float>(lines);
      else
        for (std::uint32_t i = 0; i < lines; ++i) lines_processed += 1.0f;
      unshown += lines;
    }
    void show();
    Program& program;
    const int row;
    const int col;
    rt::CountForm form;
    // The count is single precision on purpose: it stops growing at 2^24.
    float lines_processed = 0;
    float shown = 0;
    std::uint32_t unshown = 0;
  };
  // The lines of one stretch, by steps(), or (the vector way) with no branch
  // on a line's bytes where the stretch has room to spare.
  void usual_stretch(rt::Files::Stretch& stretch, Progress& progress, FileWriter& file_writer);
  void light_stretch(rt::Files::Stretch& stretch, Progress& progress, FileWriter& file_writer);
  // Marks the call site under way, the one a report of an error shows.
  void at(Site site) { rt_.errors().at(site); }

  rt::Runtime& rt_;
  rt::Files& files_;
  std::string current_file_name_;
  CommandLine command_;
  bool key_pending_ = false;
};

}  // namespace app
