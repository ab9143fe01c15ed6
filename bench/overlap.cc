// Whether a second thread could hide the job's reads and writes on this
// machine: the I/O floor's read and write timed alone, one after the other,
// and in two threads at once; then a fixed amount of arithmetic alone and in
// a thread beside the read and the write. A thread pays off only where the
// pair in two threads takes clearly less than the two in series.
//
//     overlap <input> <extract> <output> <rounds>
//
// Prints the medians in milliseconds, one "name value" per line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 20;
volatile unsigned long g_sink;

void read_blocks(const char* name, std::vector<unsigned char>* keep) {
  const int fd = open(name, O_RDONLY);
  if (fd < 0) std::exit(1);
  std::vector<unsigned char> block(kBlock);
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
    if (keep != nullptr) keep->insert(keep->end(), block.begin(), block.begin() + n);
  close(fd);
}

void write_all(const char* name, const std::vector<unsigned char>& bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, std::min(kBlock, bytes.size() - done));
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// About as long as the utility's own work on the benchmark listing.
void arithmetic() {
  unsigned long x = 1;
  for (long i = 0; i < 40'000'000; ++i) x = x * 6364136223846793005ul + 1442695040888963407ul;
  g_sink = x;
}

template <class Step>
double ms(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

template <class A, class B>
void beside(A a, B b) {
  std::thread other(a);
  b();
  other.join();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: overlap <input> <extract> <output> <rounds>\n");
    return 2;
  }
  const char* input = argv[1];
  const char* output = argv[3];
  std::vector<unsigned char> extract;
  read_blocks(argv[2], &extract);
  auto reading = [&] { read_blocks(input, nullptr); };
  auto writing = [&] {
    unlink(output);
    write_all(output, extract);
  };
  auto both = [&] {
    reading();
    writing();
  };
  const char* names[] = {"read",
                         "write",
                         "read+write in series",
                         "read+write in two threads",
                         "arith",
                         "arith+I/O in series",
                         "arith+I/O in two threads"};
  std::vector<std::vector<double>> times(7);
  for (int round = 0; round < std::atoi(argv[4]); ++round) {
    times[0].push_back(ms(reading));
    times[1].push_back(ms(writing));
    times[2].push_back(ms(both));
    times[3].push_back(ms([&] { beside(reading, writing); }));
    times[4].push_back(ms(arithmetic));
    times[5].push_back(ms([&] {
      arithmetic();
      both();
    }));
    times[6].push_back(ms([&] { beside(both, arithmetic); }));
  }
  unlink(output);
  for (int i = 0; i < 7; ++i) std::printf("%s\t%.1f\n", names[i], median(times[i]));
  return 0;
}
