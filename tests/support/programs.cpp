/*
 * Tells a test whether the outside programs, Python modules and X display it needs are present,
 * and runs a program under a time limit. Results are gtest assertion results, so a failure carries
 * its own explanation. For a missing program that includes the package, looked up in the project's
 * list.
 */
#include "support/programs.h"

#include <unistd.h>

#include <QProcess>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {
namespace {

std::string package_of(const std::string& program) {
    std::ifstream list(VELORIN2_SOURCE_DIR "/scripts/lib/programs.txt");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name, package;
        // The first two words count and the rest is ignored: "foo foo-utils extra" maps foo to
        // foo-utils. Lines with fewer than two words never match.
        if (fields >> name >> package && name == program) return package;
    }
    return "not in scripts/lib/programs.txt";
}

bool on_path(const std::string& program) {
    // A name with a slash is a path and is tested as it stands, without a PATH search.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty list, since building a string from null is undefined.
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool python_module_present(const std::string& module) {
    // The import runs in the system's interpreter by full path, whatever python3 comes first on
    // PATH.
    const std::string command = "/usr/bin/python3 -c 'import " + module + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

::testing::AssertionResult program_available(const std::string& program) {
    const std::string python_prefix = "python3:";
    // "python3:abc" checks that module abc imports; any other name is looked up as a program.
    const bool present = program.rfind(python_prefix, 0) == 0
                             ? python_module_present(program.substr(python_prefix.size()))
                             : on_path(program);
    if (present) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "missing program " << program << " (package " << package_of(program) << ")";
}

::testing::AssertionResult x_display_available() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no X display: run the tests through scripts/test.sh, which starts one";
}

::testing::AssertionResult run_program(const QString& program, const QStringList& args,
                                       int limit_ms) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(limit_ms)) {
        process.kill();
        // Gives the killed process up to a second to end before its QProcess is destroyed.
        process.waitForFinished(1000);
        return ::testing::AssertionFailure() << program.toStdString() << " did not end";
    }
    // The exit code means something only after a normal exit, so a crash counts as failure
    // whatever the code.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
}

}  // namespace test
