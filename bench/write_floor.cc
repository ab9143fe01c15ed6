// The least that stream mode can cost: the two small writes per line that the
// progress line makes, with nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  static const char kLabel[] = "lines processed = ";
  char number[16];
  for (long i = 1; i <= lines; ++i) {
    if (::write(1, kLabel, sizeof kLabel - 1) < 0) return 1;
    const int n = std::snprintf(number, sizeof number, " %ld ", i);
    if (::write(1, number, static_cast<std::size_t>(n)) < 0) return 1;
  }
  return 0;
}
