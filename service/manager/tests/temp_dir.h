#pragma once
// A fresh folder per test, unique across test processes running side by side.

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace halvex::svc::testing {

inline std::filesystem::path freshTempDir(const std::string& prefix) {
    std::random_device random;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "-" + (test ? test->name() : "") + "-" + std::to_string(random());
    std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace halvex::svc::testing
