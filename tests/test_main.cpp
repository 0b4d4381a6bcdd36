// The tests' main: Google Test's, but a skipped test is no pass. In CI
// (CI=true), where every tool a test needs is installed (tools/dev setup
// test) and the tests run as the user that can run them all, a skip is a
// failure: the run ends with status 1, and no line says "[  SKIPPED ]",
// which ctest (gtest_discover_tests' SKIP_REGULAR_EXPRESSION) would take
// for a skip. Elsewhere a skip is reported as Google Test reports it, and
// ctest counts the test as skipped, each with its line saying why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

constexpr const char* kInCi =
    "in CI a skipped test is a failure (CI=true): install what it needs (tools/dev setup test) "
    "and run as root";

// Google Test's own printer, but that a skipped test is printed as failed.
class SkipsFail : public testing::TestEventListener {
 public:
  explicit SkipsFail(testing::TestEventListener* printer) : printer_(printer) {}

  void OnTestProgramStart(const testing::UnitTest& unit) override {
    printer_->OnTestProgramStart(unit);
  }
  void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override {
    printer_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpStart(unit);
  }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpEnd(unit);
  }
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    printer_->OnTestSuiteStart(suite);
  }
  void OnTestStart(const testing::TestInfo& info) override { printer_->OnTestStart(info); }
  void OnTestDisabled(const testing::TestInfo& info) override { printer_->OnTestDisabled(info); }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    printer_->OnTestPartResult(result);
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Skipped()) {
      printer_->OnTestEnd(info);
      return;
    }
    std::printf("[  FAILED  ] %s.%s: skipped: %s\n", info.test_suite_name(), info.name(), kInCi);
    std::fflush(stdout);
  }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override {
    if (unit.skipped_test_count() == 0) {
      printer_->OnTestIterationEnd(unit, iteration);
      return;
    }
    std::printf("[==========] %d tests ran, %d passed, %d failed, %d skipped: %s\n",
                unit.test_to_run_count(), unit.successful_test_count(), unit.failed_test_count(),
                unit.skipped_test_count(), kInCi);
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    printer_->OnTestProgramEnd(unit);
  }

 private:
  std::unique_ptr<testing::TestEventListener> printer_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const bool ci = InCi();
  if (ci) {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* printer = listeners.default_result_printer();
    if (printer != nullptr)
      listeners.Append(new SkipsFail(listeners.Release(printer)));
  }
  const int status = RUN_ALL_TESTS();
  if (status != 0)
    return status;
  return ci && testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 1 : 0;
}
