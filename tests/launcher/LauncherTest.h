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
        m_savedLocale = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C.UTF-8");
        m_savedDirectory = std::filesystem::current_path();
        ResetSettings();
    }
    void TearDown() override {
        RemoveConsoleControlHandler(ConsoleControlHandler);
        ResetSettings();
        std::filesystem::current_path(m_savedDirectory);
        std::setlocale(LC_ALL, m_savedLocale.c_str());
    }

    void ResetSettings() {
        SafeArrayDestroy(settings.Parameters);
        settings = LaunchSettingsRecord{};
        ProcessState.isDebug = false;
    }

    // An argument vector that lives as long as the test: argv[0] first.
    char* const* Argv(const std::vector<std::string>& args) {
        m_arguments = args;
        m_pointers.clear();
        for (std::string& a : m_arguments)
            m_pointers.push_back(a.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

    FakeDialogs dialogs;
    // What the command line fills, as the run sequence holds it.
    LaunchSettingsRecord settings;

  private:
    std::string m_savedLocale;
    std::filesystem::path m_savedDirectory;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};

}  // namespace kiv
