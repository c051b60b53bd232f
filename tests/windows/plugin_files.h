// What the plug-in file tests share: where the built files are, fixtures
// made from the real library, and running the real `ondula` program.
#ifndef ONDULA_TESTS_WINDOWS_PLUGIN_FILES_H
#define ONDULA_TESTS_WINDOWS_PLUGIN_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace testing_files {

// The plug-in of this build (Ondula.so or Ondula.dll) and the ondula CLI.
std::string PluginPath();
std::string CliPath();
// The Windows DLL: this build's on Windows; on Linux the Windows build's,
// empty when that build is not there.
std::string WindowsDllPath();

std::vector<uint8_t> ReadAll(const std::string &path);
// Writes a fixture into this test's output folder and returns its path.
std::string WriteFixture(const std::string &name, const std::vector<uint8_t> &bytes);

// Offsets where `needle` occurs in `bytes`.
std::vector<size_t> FindAll(const std::vector<uint8_t> &bytes, const std::string &needle);

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
// Runs program with args, capturing both streams.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args);

}  // namespace testing_files

#endif
