#pragma once

#include <gtest/gtest.h>

#include <filesystem>

// Moves the test into a fresh folder of its own below the executable's working directory, so that files
// with fixed names (elog.binary) never meet those of a test running in parallel; moves back at the end.
class TestWorkingDirectory {
  public:
    TestWorkingDirectory() : previous(std::filesystem::current_path()) {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const auto folder = previous / (std::string(test->test_suite_name()) + "." + test->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~TestWorkingDirectory() { std::filesystem::current_path(previous); }
    TestWorkingDirectory(const TestWorkingDirectory&) = delete;
    TestWorkingDirectory& operator=(const TestWorkingDirectory&) = delete;

  private:
    std::filesystem::path previous;
};
