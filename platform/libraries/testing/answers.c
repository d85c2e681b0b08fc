// The lazily bound library of the resolver's test: functions whose answers show that every kind
// of argument reached them as the caller passed it.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

static int loadedOnAlignedStack;

// Runs inside the resolver's dlopen, so it sees the stack the resolver called with. Loading takes
// a while, so the test's threads both call in before the library is bound.
__attribute__((constructor)) static void load(void) {
  _Alignas(16) char local[16];
  volatile uintptr_t address = (uintptr_t)local;
  loadedOnAlignedStack = address % 16 == 0;
  usleep(50 * 1000);
}

// Whether the stack was 16-byte aligned, as the ABI has it, while the library was loaded.
int velto_answers_loaded_on_aligned_stack(void) { return loadedOnAlignedStack; }

// Six arguments in registers and two on the stack.
long velto_answers_ints(int a, int b, int c, int d, int e, int f, int g, int h) {
  return a + 10L * b + 100L * c + 1000L * d + 10000L * e + 100000L * f + 1000000L * g + 10000000L * h;
}

// Eight vector registers and one double on the stack, between integer arguments.
double velto_answers_doubles(double a, int i, double b, double c, double d, double e, double f, double g, double h,
                             int j, double k) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * k + 100 * i + 1000 * j;
}

// Variadic: the caller's al says how many vector registers carry arguments.
int velto_answers_format(char* out, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = vsnprintf(out, size, format, arguments);
  va_end(arguments);
  return written;
}
