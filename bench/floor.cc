// The least the extraction can cost on this machine: the same key and text
// rules on CR LF lines, read in 1 MiB blocks, lines found with memchr, the
// extract gathered in one output buffer. No screen, no other line rules, no
// checks beyond what the system calls report.
//
//     floor <input> <output>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kKeyWidth = 31;

constexpr std::array<bool, 256> significance() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 48 && c <= 57) || (c >= 64 && c <= 90) || (c >= 96 && c <= 122);
  return table;
}
constexpr std::array<bool, 256> kSignificant = significance();

bool has_significant(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (kSignificant[p[i]]) return true;
  return false;
}

class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(kBlock) {}

  bool put(const unsigned char* p, std::size_t n) {
    if (used_ + n > buffer_.size() && !flush()) return false;
    if (n > buffer_.size()) return write_all(p, n);
    std::memcpy(buffer_.data() + used_, p, n);
    used_ += n;
    return true;
  }

  bool flush() {
    const bool ok = write_all(buffer_.data(), used_);
    used_ = 0;
    return ok;
  }

 private:
  bool write_all(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(fd_, p, n);
      if (done <= 0) return false;
      p += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  }

  int fd_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
};

const unsigned char kLineEnd[] = {'\r', '\n'};

class Extract {
 public:
  explicit Extract(Output& out) : out_(out) {}

  bool line(const unsigned char* p, std::size_t n) {
    if (n == 0) return true;
    if (p[0] != ' ' && p[0] != '%') {
      const std::size_t key = n < kKeyWidth ? n : kKeyWidth;
      if (has_significant(p, key)) {
        if (pending_ && !out_.put(kLineEnd, 2)) return false;
        if (!out_.put(p, key)) return false;
        pending_ = true;
      }
    }
    if (pending_ && n > kKeyWidth && has_significant(p + kKeyWidth, n - kKeyWidth)) {
      if (!out_.put(p + kKeyWidth, n - kKeyWidth) || !out_.put(kLineEnd, 2)) return false;
      pending_ = false;
    }
    return true;
  }

 private:
  Output& out_;
  bool pending_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int in = ::open(argv[1], O_RDONLY);
  const int outfd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || outfd < 0) return 1;
  Output out(outfd);
  Extract extract(out);

  // A partial line is moved to the front and the next block read behind it;
  // lines are far shorter than a block, so twice the block always suffices.
  std::vector<unsigned char> buffer(2 * kBlock);
  std::size_t kept = 0;
  bool ended = false;
  while (!ended) {
    const ssize_t got = ::read(in, buffer.data() + kept, kBlock);
    if (got < 0) return 1;
    ended = got == 0;
    const unsigned char* p = buffer.data();
    const unsigned char* const end = p + kept + static_cast<std::size_t>(got);
    for (;;) {
      const auto* cr = static_cast<const unsigned char*>(std::memchr(p, '\r', end - p));
      // A CR last in the block may have its LF in the next one.
      if (cr == nullptr || (cr + 1 == end && !ended)) break;
      if (!extract.line(p, static_cast<std::size_t>(cr - p))) return 1;
      p = cr + 1;
      if (p < end && *p == '\n') ++p;
    }
    kept = static_cast<std::size_t>(end - p);
    if (ended) {
      if (kept > 0 && !extract.line(p, kept)) return 1;
    } else if (kept > kBlock) {
      return 1;
    } else {
      std::memmove(buffer.data(), p, kept);
    }
  }
  if (!out.flush()) return 1;
  return ::close(outfd) == 0 ? 0 : 1;
}
