// A test that ends the process (through the door's exit path, say) before
// its assertions have run must not pass with the exit code it happened to
// end with: an exit while a test runs, outside a death test's child, fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void exit_during_a_test() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test || ::testing::internal::InDeathTestChild()) return;
    std::fprintf(stderr, "%s.%s ended the process before it finished\n", test->test_suite_name(), test->name());
    std::fflush(stderr);
    std::_Exit(1);
}

const bool registered = (std::atexit(exit_during_a_test), true);

}  // namespace
