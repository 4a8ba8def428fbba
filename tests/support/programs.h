#pragma once
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <string>

namespace test {

// Success when `program` (a name of scripts/lib/programs.txt) can be started here; otherwise a
// failure that reads "missing program X (package Y)". Tests that start an outside program
// assert it, so a machine without it fails loudly instead of skipping.
::testing::AssertionResult program_available(const std::string& program);

// Whether an X display is set; the failure says how to get one.
::testing::AssertionResult x_display_available();

// Runs `program` to its end (a time limit against a hang); success when it exits with 0, else a
// failure with its error output.
::testing::AssertionResult run_program(const QString& program, const QStringList& args,
                                       int limit_ms = 10000);

}  // namespace test
