#include "e2e/pty_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/fd.h"

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

using platform::Fd;

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the other end is gone: nothing more can reach it
    }
  }
}

int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// What the child needs, built before the fork so that the child only makes
// system calls.
struct ChildPlan {
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  int in = -1;
  int out = -1;
  int err = -1;
  bool take_terminal = false;  // `out` becomes the controlling terminal
  const std::function<void()>* in_child = nullptr;
};

ChildPlan make_plan(const std::vector<std::string>& argv, const std::string& cwd,
                    const char* term) {
  ChildPlan plan;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) plan.env_storage.emplace_back(*e);
  }
  if (term != nullptr) plan.env_storage.push_back(std::string("TERM=") + term);
  for (const std::string& arg : argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  for (std::string& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.cwd = cwd;
  return plan;
}

[[noreturn]] void child_main(const ChildPlan& plan, int report_fd) {
  ::setsid();
  if (plan.take_terminal) ::ioctl(plan.out, TIOCSCTTY, 0);
  ::dup2(plan.in, 0);
  ::dup2(plan.out, 1);
  ::dup2(plan.err, 2);
  // Ignored signals and the signal mask survive exec; the program must start
  // as it would from a shell.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  int error = 0;
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) error = errno;
  if (error == 0) {
    if (plan.in_child != nullptr && *plan.in_child) (*plan.in_child)();
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    error = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Forks and execs; returns the pid, or -1 (with a test failure) when the exec failed.
pid_t spawn(const ChildPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return -1;
  }
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) child_main(plan, report_write.get());
  report_write.reset();
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    ADD_FAILURE() << "cannot run " << plan.argv[0] << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

// Waits for the child until the deadline; kills it then.
int reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int wstatus = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  timed_out = true;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return decode_status(wstatus);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string cells_utf8(const VTermScreenCell* cells, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const VTermScreenCell& cell = cells[i];
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide glyph
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k)
      append_utf8(text, static_cast<char32_t>(cell.chars[k]));
  }
  return text;
}

// The terminal: a libvterm screen plus what its callbacks tell.
class Terminal {
 public:
  Terminal(int rows, int cols, bool answer) : rows_(rows), cols_(cols), answer_(answer) {
    vt_.reset(vterm_new(rows, cols));
    vterm_set_utf8(vt_.get(), 1);
    vterm_output_set_callback(vt_.get(), &Terminal::on_output, this);
    screen_ = vterm_obtain_screen(vt_.get());
    callbacks_.settermprop = &Terminal::on_termprop;
    callbacks_.sb_pushline = &Terminal::on_pushline;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }

  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

  // What the terminal said back (the cursor report), to go to the program.
  std::string take_answer() { return std::exchange(answer_bytes_, {}); }

  std::vector<std::string> rows() const {
    std::vector<std::string> result;
    std::vector<VTermScreenCell> cells(static_cast<std::size_t>(cols_));
    for (int row = 0; row < rows_; ++row) {
      for (int col = 0; col < cols_; ++col)
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cells[static_cast<std::size_t>(col)]);
      result.push_back(cells_utf8(cells.data(), cols_));
    }
    return result;
  }

  bool shows(std::string_view text) const {
    for (const std::string& row : rows())
      if (row.find(text) != std::string::npos) return true;
    return false;
  }

  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos;
  }

  bool cursor_visible() const { return cursor_visible_; }
  std::vector<std::string> take_scrollback() { return std::move(scrollback_); }

 private:
  struct Free {
    void operator()(VTerm* vt) const { vterm_free(vt); }
  };

  static void on_output(const char* bytes, std::size_t len, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (self->answer_) self->answer_bytes_.append(bytes, len);
  }
  static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<Terminal*>(user)->cursor_visible_ = value->boolean;
    return 1;
  }
  static int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    static_cast<Terminal*>(user)->scrollback_.push_back(cells_utf8(cells, cols));
    return 1;
  }

  int rows_;
  int cols_;
  bool answer_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string answer_bytes_;
  bool cursor_visible_ = true;
  std::vector<std::string> scrollback_;
};

std::string move_to(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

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
    while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x2F) {
      intermediate = true;
      ++j;
    }
    if (j >= raw.size()) break;
    const char final_byte = raw[j];
    i = j;
    if (intermediate) continue;
    if (leader == '?' && (final_byte == 'h' || final_byte == 'l')) {
      for (int p : params)
        if (p == 7) modes.autowrap = final_byte == 'h';
    } else if (leader == 0 && final_byte == 'r') {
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
  const auto start = Clock::now();
  const auto deadline = start + run.timeout;

  Terminal term(run.rows, run.cols, run.answer_cursor_report);
  std::string setup = "\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < run.prefill.size(); ++i)
    setup += move_to(static_cast<int>(i) + 1, 1) + run.prefill[i];
  setup += move_to(run.cursor_row, run.cursor_col);
  term.feed(setup);
  term.take_answer();

  winsize size{};
  size.ws_row = static_cast<unsigned short>(run.rows);
  size.ws_col = static_cast<unsigned short>(run.cols);
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return result;
  }
  Fd master(master_fd);
  Fd slave(slave_fd);
  set_cloexec(master.get());
  set_cloexec(slave.get());
  Fd null_in;
  if (!run.stdin_is_terminal) {
    null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  ChildPlan plan = make_plan(run.argv, run.cwd, run.term.c_str());
  plan.in = run.stdin_is_terminal ? slave.get() : null_in.get();
  plan.out = slave.get();
  plan.err = slave.get();
  plan.take_terminal = true;
  const pid_t pid = spawn(plan);
  // Only the child may hold the slave: its exit must end the output.
  slave.reset();
  null_in.reset();
  if (pid < 0) return result;
  set_nonblocking(master.get());

  result.actions.resize(run.actions.size());
  std::size_t next_action = 0;
  // When the next action's text appeared.
  bool shown = false;
  Clock::time_point shown_at{};
  struct Repeat {
    std::string keys;
    milliseconds every;
    Clock::time_point next;
  };
  std::vector<Repeat> repeats;

  bool drained = false;
  bool exited = false;
  int wstatus = 0;
  while (!(drained && exited)) {
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    if (!exited) {
      const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) exited = true;
    }

    // Actions only while the program runs.
    Clock::time_point wake = deadline;
    while (!exited && next_action < run.actions.size()) {
      const Action& action = run.actions[next_action];
      if (!shown && (action.when_shown.empty() || term.shows(action.when_shown))) {
        shown = true;
        shown_at = now;
      }
      if (!shown) break;
      const auto due = shown_at + action.delay;
      if (now < due) {
        wake = std::min(wake, due);
        break;
      }
      FiredAction& fired = result.actions[next_action];
      fired.fired = true;
      fired.at = std::chrono::duration_cast<milliseconds>(now - start);
      ::tcgetattr(master.get(), &fired.modes);
      if (!action.keys.empty()) {
        write_all(master.get(), action.keys);
        if (action.repeat.count() > 0)
          repeats.push_back({action.keys, action.repeat, now + action.repeat});
      }
      if (action.signal != 0) ::kill(pid, action.signal);
      shown = false;
      ++next_action;
    }
    for (Repeat& repeat : repeats) {
      if (exited) break;
      if (now >= repeat.next) {
        write_all(master.get(), repeat.keys);
        repeat.next = now + repeat.every;
      }
      wake = std::min(wake, repeat.next);
    }

    if (drained) {
      // Output is over; only the exit is still to come.
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    // Wake up now and then to notice the exit and text that needs no new output.
    wake = std::min(wake, Clock::now() + milliseconds(20));
    const auto wait = std::chrono::duration_cast<milliseconds>(wake - Clock::now());
    pollfd p{master.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(0, wait.count())) + 1);
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    if (n > 0) {
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      result.raw.append(bytes);
      term.feed(bytes);
      const std::string answer = term.take_answer();
      if (!answer.empty()) write_all(master.get(), answer);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      drained = true;  // EIO: the slave is closed and everything has been read
    }
  }
  if (result.timed_out) {
    ADD_FAILURE() << "timed out after " << run.timeout.count() << " ms: " << run.argv[0];
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  result.status = decode_status(wstatus);
  ::tcgetattr(master.get(), &result.modes);
  result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

  result.screen = term.rows();
  const VTermPos cursor = term.cursor();
  result.cursor_row = cursor.row + 1;
  result.cursor_col = cursor.col + 1;
  result.cursor_visible = term.cursor_visible();
  result.scrollback = term.take_scrollback();
  const OutputModes modes = parse_output_modes(result.raw, run.rows);
  result.autowrap = modes.autowrap;
  result.scroll_region = modes.scroll_region;
  return result;
}

StreamResult run_redirected(const StreamRun& run) {
  StreamResult result;
  const auto deadline = Clock::now() + run.timeout;

  Fd in(::open(run.stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    ADD_FAILURE() << run.stdin_path << ": " << std::strerror(errno);
    return result;
  }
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
    char name[] = "/tmp/e2e-stdout-XXXXXX";
    out_write = Fd(::mkostemp(name, O_CLOEXEC));
    if (out_write.get() < 0) {
      ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
      return result;
    }
    ::unlink(name);
  }

  ChildPlan plan = make_plan(run.argv, run.cwd, nullptr);
  plan.in = in.get();
  plan.out = out_write.get();
  plan.err = run.stderr_to_stdout ? out_write.get() : err_write.get();
  plan.in_child = &run.in_child;
  const pid_t pid = spawn(plan);
  in.reset();
  err_write.reset();
  if (!run.stdout_to_file) out_write.reset();
  if (pid < 0) return result;

  // Both pipes are read as the program writes, so that it never blocks on a full one.
  std::vector<std::pair<int, std::string*>> open_pipes = {{err_read.get(), &result.err}};
  if (!run.stdout_to_file) open_pipes.emplace_back(out_read.get(), &result.out);
  while (!open_pipes.empty() && Clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (const auto& [fd, sink] : open_pipes) polls.push_back({fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
    for (std::size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0)
        open_pipes[i].second->append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        open_pipes.erase(open_pipes.begin() + static_cast<long>(i));
    }
  }
  result.status = reap(pid, deadline, result.timed_out);
  if (result.timed_out) ADD_FAILURE() << "timed out after " << run.timeout.count() << " ms";

  if (run.stdout_to_file) {
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      const ssize_t n = ::pread(out_write.get(), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      result.out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
  }
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvanel-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace e2e
