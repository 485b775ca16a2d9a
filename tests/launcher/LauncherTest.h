// Shared set-up of the launcher tests: fresh launch settings, recorded message boxes, the user's
// charset as UTF-8, and the current directory put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "launcher/CommandLine.h"
#include "platform/Console.h"
#include "tests/support/FakeDialogs.h"

namespace kiv {

class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedLocale_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C.UTF-8");
        savedDirectory_ = std::filesystem::current_path();
        ResetSettings();
    }
    void TearDown() override {
        RemoveConsoleControlHandler(ConsoleControlHandler);
        ResetSettings();
        std::filesystem::current_path(savedDirectory_);
        std::setlocale(LC_ALL, savedLocale_.c_str());
    }

    void ResetSettings() {
        SafeArrayDestroy(settings.Parameters);
        settings = LaunchSettingsRecord{};
        ProcessState.isDebug = false;
    }

    // An argument vector that lives as long as the test: argv[0] first.
    char* const* Argv(const std::vector<std::string>& args) {
        arguments_ = args;
        pointers_.clear();
        for (std::string& a : arguments_)
            pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

    FakeDialogs dialogs;
    // What the command line fills, as the run sequence holds it.
    LaunchSettingsRecord settings;

  private:
    std::string savedLocale_;
    std::filesystem::path savedDirectory_;
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
};

}  // namespace kiv
