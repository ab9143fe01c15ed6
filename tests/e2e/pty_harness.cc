/*
 * Launches a program with its input and output on a pseudo-terminal or on redirected streams, and
 * collects what it wrote and how it ended. In a terminal run, one loop passes the program's output
 * from the pty master into an emulator, and sends the emulator's answers and the scheduled
 * keystrokes back through the same master. The raw bytes are kept beside the emulated screen,
 * because some modes are read from the sequences themselves. Each step of the loop may bring the
 * next wake-up time forward, and the wait for output respects it. Redirected runs use pipes or an
 * unlinked file instead, and have no emulator.
 */
#include "e2e/pty_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "e2e/expected.h"
#include "platform/fd.h"
#include "support/emulator.h"
#include "support/files.h"

namespace e2e {

namespace {

using kit::write_all;
using platform::Fd;

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The current flags are read first, so that O_NONBLOCK is added to them and replaces none.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Rows and columns count from 1, as the sequence does: move_to(3, 1) gives ESC [3;1H.
std::string move_to(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// What stood on the terminal before the program started.
void prefill(kit::Emulator& term, const TerminalRun& run) {
  std::string setup = "\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < run.prefill.size(); ++i)
    setup += move_to(static_cast<int>(i) + 1, 1) + run.prefill[i];
  setup += move_to(run.cursor_row, run.cursor_col);
  // Fed straight to the emulator and not through the pty, so none of this appears in the raw
  // output of the run.
  term.feed(setup);
  // Any answer the setup drew is dropped here, or the program would receive it as input it never
  // asked for.
  term.take_answer();
}

// Starts the program on a new pseudo-terminal whose master end is left in
// `master`, non-blocking; the master of another one for its input in `other`.
kit::Child start_on_terminal(const TerminalRun& run, Fd& master, Fd& other) {
  // The size is set as the pty is created, so the program finds the right one however early it
  // asks.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(run.rows);
  size.ws_col = static_cast<unsigned short>(run.cols);
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return {};
  }
  master = Fd(master_fd);
  Fd slave(slave_fd);
  set_cloexec(master.get());
  set_cloexec(slave.get());
  // Declared out here, not inside the branches, so that the descriptor stays open until the child
  // has been started with it.
  Fd null_in;
  if (!run.stdin_is_terminal) null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd other_in;
  if (run.stdin_another_terminal) {
    int other_master = -1;
    int other_slave = -1;
    if (::openpty(&other_master, &other_slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return {};
    }
    other = Fd(other_master);
    other_in = Fd(other_slave);
    set_cloexec(other.get());
    set_cloexec(other_in.get());
  }

  kit::Launch launch;
  launch.argv = run.argv;
  launch.cwd = run.cwd;
  launch.term = run.term_unset ? nullptr : run.term.c_str();
  // Another terminal takes precedence, since stdin_is_terminal is true by default and may still be
  // set beside it.
  launch.in = other_in.valid()        ? other_in.get()
              : run.stdin_is_terminal ? slave.get()
                                      : null_in.get();
  launch.out = slave.get();
  launch.err = slave.get();
  launch.take_terminal = true;
  launch.in_child = run.in_child;
  launch.env = run.env;
  if (run.read_delay.count() > 0) {
    launch.env.push_back(std::string("LD_PRELOAD=") + KORVANEL_READ_DELAY_SHIM);
    launch.env.push_back("KORVANEL_TEST_READ_DELAY_MS=" + std::to_string(run.read_delay.count()));
  }
  kit::Child child = kit::start(launch);
  // Only the child may hold the slave (closed on return): its exit must end
  // the output.
  set_nonblocking(master.get());
  return child;
}

// Fills the terminal's output buffer, read by nobody, so that the program's
// next write finds no room.
void fill_output(int master) {
  const char* name = ::ptsname(master);
  if (name == nullptr) {
    ADD_FAILURE() << "ptsname: " << std::strerror(errno);
    return;
  }
  // O_NONBLOCK makes the write fail once the buffer is full, where it would otherwise block the
  // test for good. O_NOCTTY keeps this terminal from becoming the test's own controlling terminal.
  const Fd slave(::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave.valid()) {
    ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
    return;
  }
  const std::string block(1024, '.');
  // A partial write still counts as progress; the loop ends at the first write that takes nothing.
  while (::write(slave.get(), block.data(), block.size()) > 0) {
  }
}

// The terminal's answers, sent at once or a byte at a time, whole or cut short.
class AnswerFeed {
 public:
  explicit AnswerFeed(const TerminalRun& run)
      : gap_(run.report_byte_gap), limit_(run.report_bytes) {}

  void add(std::string_view bytes) { pending_ += bytes; }
  int sent() const { return sent_; }

  // Sends what is due at `now`; gives when it must look again.
  Clock::time_point send(int master, Clock::time_point now, Clock::time_point wake) {
    // Without a gap everything pending goes out in one write. With a gap of 5 ms one byte goes,
    // next_ moves to now + 5 ms, and the second pass returns that time if it is earlier than
    // `wake`.
    while (!pending_.empty()) {
      // The limit counts bytes over the whole run, not for each report, as sent_ is never reset.
      if (limit_ >= 0 && sent_ >= limit_) {
        pending_.clear();  // the rest never comes
        break;
      }
      if (now < next_) return std::min(wake, next_);
      const std::size_t count = gap_.count() == 0 ? pending_.size() : 1;
      // With a limit of 3 and 6 bytes pending at no gap, 3 are sent and the next pass drops the
      // rest. It is at least 1 here, because a used-up limit has already left the loop.
      const std::size_t allowed =
          limit_ < 0 ? count : std::min(count, static_cast<std::size_t>(limit_ - sent_));
      write_all(master, pending_.substr(0, allowed));
      pending_.erase(0, allowed);
      sent_ += static_cast<int>(allowed);
      next_ = now + gap_;
    }
    return wake;
  }

 private:
  milliseconds gap_;
  int limit_;
  std::string pending_;
  int sent_ = 0;
  Clock::time_point next_{};
};

// The actions, fired one after the other while the program runs, and the keys
// that are typed again until it ends.
class Schedule {
 public:
  // The actions are held by reference, so the vector must outlive the schedule.
  Schedule(const std::vector<Action>& actions, Clock::time_point start)
      : actions_(actions), start_(start), fired_(actions.size()) {}

  // Fires what is due at `now`; gives when it must look again (`wake` at the
  // latest). `raw` is the output so far.
  Clock::time_point fire(Clock::time_point now, Clock::time_point wake, kit::Emulator& term,
                         int master, const kit::Child& child, int report_sent,
                         const std::string& raw) {
    // Several actions may fire in one call if all are due; the first that has to wait stops the
    // loop, which keeps them in order.
    while (next_ < actions_.size()) {
      const Action& action = actions_[next_];
      if (!shown_ && action.after_report_bytes > report_sent) break;
      // The started program leads a process group of its own (it began a session).
      if (!shown_ && action.when_job_in_foreground && ::tcgetpgrp(master) == child.pid()) break;
      // Once met, the condition stays met: text that scrolls away during the delay does not hold
      // the action back.
      if (!shown_ && (action.when_shown.empty() || term.shows(action.when_shown))) {
        shown_ = true;
        shown_at_ = now;
      }
      if (!shown_) break;
      // Text seen at 500 ms with a delay of 100 ms is due at 600 ms; a call at 520 ms only lowers
      // `wake` to that time.
      const auto due = shown_at_ + action.delay;
      if (now < due) {
        wake = std::min(wake, due);
        break;
      }
      // The snapshot comes before the keys, the signal and the resize, so it shows the state the
      // action met and not its effects.
      FiredAction& fired = fired_[next_];
      fired.fired = true;
      fired.at = std::chrono::duration_cast<milliseconds>(now - start_);
      ::tcgetattr(master, &fired.modes);
      fired.raw_size = raw.size();
      fired.screen = term.rows();
      if (!action.keys.empty()) {
        write_all(master, action.keys);
        if (action.repeat.count() > 0)
          repeats_.push_back({action.keys, action.repeat, now + action.repeat});
      }
      if (action.stop_reading) {
        reading_stopped_ = true;
        fill_output(master);
      }
      if (action.signal != 0) child.signal(action.signal);
      if (action.resize_rows > 0) {
        // The emulator changes size before the kernel is told, so that what the program redraws on
        // SIGWINCH lands on a screen of the new size.
        term.resize(action.resize_rows, action.resize_cols);
        winsize size{};
        size.ws_row = static_cast<unsigned short>(action.resize_rows);
        size.ws_col = static_cast<unsigned short>(action.resize_cols);
        ::ioctl(master, TIOCSWINSZ, &size);
      }
      if (action.then) action.then();
      shown_ = false;
      ++next_;
    }
    // Repeats go on after the last action has fired. The next time counts from `now`, so a late
    // call types the keys once and does not catch up on missed intervals.
    for (Repeat& repeat : repeats_) {
      if (now >= repeat.next) {
        write_all(master, repeat.keys);
        repeat.next = now + repeat.every;
      }
      wake = std::min(wake, repeat.next);
    }
    return wake;
  }

  // Moves the records out, so it is called once, after the loop. Actions that were never reached
  // keep `fired` false.
  std::vector<FiredAction> take_fired() { return std::move(fired_); }
  bool reading_stopped() const { return reading_stopped_; }

 private:
  struct Repeat {
    std::string keys;
    milliseconds every;
    Clock::time_point next;
  };

  const std::vector<Action>& actions_;
  Clock::time_point start_;
  std::vector<FiredAction> fired_;
  std::size_t next_ = 0;
  bool shown_ = false;  // the next action's text has appeared
  bool reading_stopped_ = false;
  Clock::time_point shown_at_{};
  std::vector<Repeat> repeats_;
};

// Moves what the program wrote into the terminal, and the terminal's answers
// back, waiting for output until `wake` at most. Gives false once the output
// is over.
bool pump(int master, kit::Emulator& term, std::string& raw, Clock::time_point wake,
          AnswerFeed& answers) {
  // Wake up now and then to notice the exit and text that needs no new output.
  wake = std::min(wake, Clock::now() + milliseconds(20));
  // The cast drops the fraction of a millisecond, so the poll below adds 1: with 4.7 ms left it
  // waits 5, where 4 would wake too early and spin. A time already past becomes 0, then 1.
  const auto wait = std::chrono::duration_cast<milliseconds>(wake - Clock::now());
  pollfd p{master, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(0, wait.count())) + 1);
  if (ready <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::read(master, buffer, sizeof buffer);
  if (n > 0) {
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    raw.append(bytes);
    term.feed(bytes);
    // Only queued here; the bytes go out on the loop's next call of send().
    answers.add(term.take_answer());
    return true;
  }
  // EIO: the slave is closed and everything has been read.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// What the run left: the screen, the cursor, the modes.
void take_result(TerminalResult& result, const kit::Emulator& term, int master) {
  ::tcgetattr(master, &result.modes);
  result.screen = term.rows();
  result.cursor_row = term.cursor_row();
  result.cursor_col = term.cursor_col();
  result.cursor_visible = term.cursor_visible();
  result.scrollback = term.scrollback();
  // Measured against the emulator's present height, so after a resize "the whole screen" means the
  // new size.
  const OutputModes modes = parse_output_modes(result.raw, term.height());
  result.autowrap = modes.autowrap;
  result.scroll_region = modes.scroll_region;
}

}  // namespace

// Scans for escape sequences and lets the last setting win. With 25 rows, ESC [?7l sets autowrap
// to false, ESC [5;20r sets the region to 5 and 20, and ESC [1;25r clears it again.
OutputModes parse_output_modes(std::string_view raw, int rows) {
  OutputModes modes;
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if (raw[i] != '\x1b') continue;
    if (raw[i + 1] == 'c') {  // full reset
      modes = {};
      continue;
    }
    if (raw[i + 1] != '[') continue;
    std::size_t j = i + 2;
    char leader = 0;
    // A private marker changes the meaning of the final byte, so it is kept apart from the
    // numbers.
    if (j < raw.size() && raw[j] >= '<' && raw[j] <= '?') leader = raw[j++];
    std::vector<int> params{0};  // 0 stands for a missing value
    while (j < raw.size() && ((raw[j] >= '0' && raw[j] <= '9') || raw[j] == ';')) {
      if (raw[j] == ';')
        params.push_back(0);
      else
        params.back() = params.back() * 10 + (raw[j] - '0');
      ++j;
    }
    bool intermediate = false;
    // An intermediate byte makes it another function in spite of the same final byte: a sequence
    // ending in "$r" sets no margins.
    while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x2F) {
      intermediate = true;
      ++j;
    }
    // A sequence cut off by the end of the output has no effect.
    if (j >= raw.size()) break;
    const char final_byte = raw[j];
    i = j;
    if (intermediate) continue;
    if (leader == '?' && (final_byte == 'h' || final_byte == 'l')) {
      for (int p : params)
        if (p == 7) modes.autowrap = final_byte == 'h';
    } else if (leader == 0 && final_byte == 'r') {
      // Missing and zero values take the defaults: ESC [r gives 1 and `rows`, which is the whole
      // screen, and ESC [5r on 25 rows gives 5 and 25.
      const int top = params[0] == 0 ? 1 : params[0];
      const int bottom = params.size() < 2 || params[1] == 0 ? rows : params[1];
      if (top <= 1 && bottom >= rows)
        modes.scroll_region.reset();
      else
        modes.scroll_region = std::pair{top, bottom};
    }
  }
  return modes;
}

TerminalResult run_in_terminal(const TerminalRun& run) {
  TerminalResult result;
  // Taken before the launch, so the timeout and the times of the actions include the program's
  // start-up.
  const auto start = Clock::now();
  const auto deadline = start + run.timeout;

  kit::Emulator term(run.rows, run.cols, run.answer_cursor_report);
  prefill(term, run);

  Fd master;
  Fd other;  // held open while the program runs: its input never hangs up
  kit::Child child = start_on_terminal(run, master, other);
  if (!child.started()) return result;

  Schedule schedule(run.actions, start);
  AnswerFeed answers(run);
  bool drained = false;
  // Both conditions are needed: an ended program may have left output unread, and a program may
  // run on after its output is over.
  while (!(drained && child.ended())) {
    const auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // Actions only while the program runs.
    Clock::time_point wake = deadline;
    if (!child.poll())
      wake = schedule.fire(now, wake, term, master.get(), child, answers.sent(), result.raw);
    wake = answers.send(master.get(), now, wake);
    // Once output is over, or while nobody reads it, only the exit is still to come.
    if (drained || (schedule.reading_stopped() && !child.ended())) {
      // pump() does the waiting in other passes; without this sleep the loop would spin.
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    drained = !pump(master.get(), term, result.raw, wake, answers);
  }
  if (result.timed_out) {
    ADD_FAILURE() << "timed out after " << run.timeout.count() << " ms: " << run.argv[0];
    child.kill_and_reap();
  }
  // Read after the kill on a timeout, so the status is that of a program that has ended.
  result.status = child.status();
  result.killed_by = child.killed_by();
  result.actions = schedule.take_fired();
  result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  take_result(result, term, master.get());
  return result;
}

// `env -i` empties the environment, so the variables set through TerminalRun do not reach the
// shell. `--noediting` keeps readline from changing the terminal's modes at the prompt.
std::vector<std::string> shell_argv() {
  return {"/usr/bin/env",
          "-i",
          "PATH=/usr/bin:/bin",
          "TERM=xterm-256color",
          "LC_ALL=C.UTF-8",
          "PS1=$ ",
          "bash",
          "--norc",
          "--noprofile",
          "--noediting",
          "-i"};
}

// Blank lines become empty but are kept, so the screen's rows stay countable from the end.
std::vector<std::string> all_lines(const TerminalResult& result) {
  std::vector<std::string> lines = result.scrollback;
  lines.insert(lines.end(), result.screen.begin(), result.screen.end());
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  return lines;
}

StreamResult run_redirected(const StreamRun& run) {
  StreamResult result;
  const auto deadline = Clock::now() + run.timeout;

  Fd in(::open(run.stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    ADD_FAILURE() << run.stdin_path << ": " << std::strerror(errno);
    return result;
  }
  // Made even when standard error joins standard output; then the program gets no end of it, and
  // result.err stays empty.
  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (!run.stdout_to_file && ::pipe2(out_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (run.stdout_to_file) {
    // mkostemp writes the real name over the X's. The file is unlinked at once and lives on only
    // through out_write.
    std::string name = kit::temp_root() + "/korvanel-stdout-XXXXXX";
    out_write = Fd(::mkostemp(name.data(), O_CLOEXEC));
    if (out_write.get() < 0) {
      ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
      return result;
    }
    ::unlink(name.c_str());
  }

  kit::Launch launch;
  launch.argv = run.argv;
  launch.cwd = run.cwd;
  launch.in = in.get();
  launch.out = out_write.get();
  launch.err = run.stderr_to_stdout ? out_write.get() : err_write.get();
  launch.in_child = run.in_child;
  kit::Child child = kit::start(launch);
  // The parent's write ends must be closed before reading, or the pipes would never report their
  // end and the loop would run to the deadline. The file's descriptor stays open to be read back.
  in.reset();
  err_write.reset();
  if (!run.stdout_to_file) out_write.reset();
  if (!child.started()) return result;

  // Both pipes are read as the program writes, so that it never blocks on a full one.
  std::vector<std::pair<int, std::string*>> open_pipes = {{err_read.get(), &result.err}};
  if (!run.stdout_to_file) open_pipes.emplace_back(out_read.get(), &result.out);
  while (!open_pipes.empty() && Clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (const auto& [fd, sink] : open_pipes) polls.push_back({fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
    // Goes backwards, so that erasing an entry moves none still to be visited and polls[i] keeps
    // matching open_pipes[i].
    for (std::size_t i = polls.size(); i-- > 0;) {
      // A hang-up also sets revents, and the read then gives 0, which removes the pipe.
      if (polls[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0)
        open_pipes[i].second->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        open_pipes.erase(open_pipes.begin() + static_cast<long>(i));
    }
  }
  // Closed pipes do not prove an exit, so the program is still waited for, up to the same
  // deadline.
  result.status = child.wait_until(deadline, result.timed_out);
  result.killed_by = child.killed_by();
  if (result.timed_out) ADD_FAILURE() << "timed out after " << run.timeout.count() << " ms";

  if (run.stdout_to_file) {
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      // The program wrote through the same open file, which moved the shared offset; reading at
      // explicit offsets starts from 0 all the same.
      const ssize_t n = ::pread(out_write.get(), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      result.out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
  }
  return result;
}

ShellRun::ShellRun(int rows, int cols, int start_row, int fed) {
  fifo_ = dir_.path() + "/feed";
  EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  EXPECT_EQ(::symlink(KORVANEL_BINARY, (dir_.path() + "/korvanel").c_str()), 0);
  feed_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(feed_, 0);
  // Nobody reads yet, so the lines must fit into the FIFO's buffer, or this write would block.
  kit::write_all(feed_, entry_lines(1, fed));
  run.argv = shell_argv();
  run.cwd = dir_.path();
  run.rows = rows;
  run.cols = cols;
  run.cursor_row = start_row;
}

void ShellRun::end_feed() {
  // The exchange leaves -1 behind, so the destructor does nothing after a test has already ended
  // the feed.
  if (feed_ >= 0) ::close(std::exchange(feed_, -1));
}

}  // namespace e2e
