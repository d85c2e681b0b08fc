/*
 * Tests a lazily bound shared library whose functions the test calls through generated stubs. It
 * checks four things: the library is not mapped before the first call, two threads released
 * together both get exact answers for integer, double and variadic arguments while the first load
 * is still running, the library's constructor saw a 16-byte aligned stack, and a missing library
 * aborts the process with a one-line message.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

// testing/answers.c and testing/absent.c, which the test doesn't link: it calls them through the
// stubs generated from them.
extern "C" {
long velto_answers_ints(int a, int b, int c, int d, int e, int f, int g, int h);
double velto_answers_doubles(double a, int i, double b, double c, double d, double e, double f, double g, double h,
                             int j, double k);
int velto_answers_format(char* out, size_t size, const char* format, ...);
int velto_answers_loaded_on_aligned_stack(void);
int velto_absent_answer(void);
}

namespace {

bool loaded(const char* soname) {
  // RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it; the
  // dlclose drops the reference that a successful call added.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// What one thread's calls answered, against what they should have.
std::vector<std::string> callEach(int seed) {
  std::vector<std::string> wrong;
  for (int round = 0; round < 200; ++round) {
    int n = seed + round;
    long ints = velto_answers_ints(n % 10, 1, 2, 3, 4, 5, 6, 7);
    // With b..h set to 1..7, each argument fills its own decimal digit: n = 1003 gives a = 3, so
    // the result is 76543213.
    if (ints != 76543210L + n % 10) wrong.push_back("ints " + std::to_string(ints));
    double doubles = velto_answers_doubles(0.5, n, 1, 1, 1, 1, 1, 1, 1, 2, 0.25);
    // Every term and partial sum is exactly representable in a double, so the exact comparison
    // holds whatever order the callee adds in.
    double expected = 0.5 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 * 0.25 + 100.0 * n + 2000;
    if (doubles != expected) wrong.push_back("doubles " + std::to_string(doubles));
    char out[128];
    // Nine doubles overflow the eight vector registers, so 8.5 goes on the stack; the integer
    // arguments use six registers.
    velto_answers_format(out, sizeof out, "%d %.2f %s %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %ld", n, 1.25, "x", 1.0,
                         2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.5, 9L);
    std::string want = std::to_string(n) + " 1.25 x 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.5 9";
    if (out != want) wrong.push_back(std::string("format ") + out);
  }
  return wrong;
}

TEST(LazyLibrary, LoadsOnTheFirstCallOfTwoThreadsAtOnceAndPassesEveryArgument) {
  // Holds only while no earlier code in this process has called one of the library's stubs.
  ASSERT_FALSE(loaded("libvelto_lazy_answers.so")) << "the program must not load the library before a call";
  // The latch releases both threads together, so both reach the unbound stubs during the
  // constructor's sleep.
  std::latch ready(2);
  std::vector<std::string> wrong[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ready.arrive_and_wait();
      // Seeds 0 and 1000 keep the two threads' values of n apart, so an answer swapped between
      // threads shows as wrong.
      wrong[t] = callEach(t * 1000);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong[0], std::vector<std::string>{});
  EXPECT_EQ(wrong[1], std::vector<std::string>{});
  EXPECT_TRUE(loaded("libvelto_lazy_answers.so"));
  EXPECT_TRUE(velto_answers_loaded_on_aligned_stack());
}

TEST(LazyLibraryDeathTest, AMissingLibrarySaysWhichInOneLineAndAborts) {
  // EXPECT_EXIT runs the call in a child process. The pattern takes the whole output, which must
  // be one line naming the library and the symbol.
  EXPECT_EXIT(velto_absent_answer(), testing::KilledBySignal(SIGABRT),
              "^velto: broken installation: cannot load libvelto_lazy_absent\\.so \\(for velto_absent_answer\\): "
              "[^\n]*\n$");
}

}  // namespace
