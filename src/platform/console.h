// Standard output as a stream, and the keyboard of the exit prompt.
#pragma once

#include <string>
#include <string_view>

#include "rt/ports.h"

namespace platform {

bool is_terminal(int fd);

// Whether two descriptors are the same open file (same device and inode).
bool same_file(int a, int b);

// One line on standard error; a failure is ignored.
void write_error_line(std::string_view line);

class StdoutSink final : public rt::ByteSink {
 public:
  void write(const std::uint8_t* bytes, std::size_t count) override;
};

// Reads key presses from standard input when it is the terminal.
class TtyKeyboard final : public rt::Keyboard {
 public:
  // `typeahead`: keys already read from the terminal by the start-up query.
  explicit TtyKeyboard(std::string* typeahead) : typeahead_(typeahead) {}
  void settle_and_discard() override;
  void wait_key() override;

 private:
  std::string* typeahead_;
};

}  // namespace platform
