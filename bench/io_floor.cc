// What the job costs in system calls and copies alone: the input read in
// 1 MiB blocks and thrown away, and the extract's bytes (loaded beforehand)
// written from memory to a new output file in 1 MiB blocks. With a second
// pair, the bytes of `more` are also written to `more_output`, as the stream
// of stream mode is when standard output is a file.
//
//     io_floor <input> <extract> <output> [<more> <more_output>]
//
// Prints the seconds the reads and writes took, wall clock and CPU (user and
// system); the loading of the bytes to write is not counted, nor is the start
// of the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 20;

// Reads a file in blocks; keeps its bytes in `keep` unless that is null.
bool read_blocks(const char* name, std::vector<unsigned char>* keep) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  std::vector<unsigned char> block(kBlock);
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0) return close(fd), false;
    if (n == 0) break;
    if (keep != nullptr) keep->insert(keep->end(), block.begin(), block.begin() + n);
  }
  return close(fd) == 0;
}

bool write_all(const char* name, const std::vector<unsigned char>& bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk = bytes.size() - done < kBlock ? bytes.size() - done : kBlock;
    const ssize_t n = write(fd, bytes.data() + done, chunk);
    if (n <= 0) return close(fd), false;
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: io_floor <input> <extract> <output> [<more> <more_output>]\n");
    return 2;
  }
  std::vector<unsigned char> extract;
  std::vector<unsigned char> more;
  if (!read_blocks(argv[2], &extract) || (argc == 6 && !read_blocks(argv[4], &more))) return 1;
  const double cpu = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (!read_blocks(argv[1], nullptr) || !write_all(argv[3], extract)) return 1;
  if (argc == 6 && !write_all(argv[5], more)) return 1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %.6f\n", took.count(), cpu_seconds() - cpu);
  return 0;
}
