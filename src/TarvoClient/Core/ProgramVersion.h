// The program's version: 4.3.0.55; the fourth part is the build number that names crash reports.
#pragma once

constexpr int kProgramVersionMajor = 4;
constexpr int kProgramVersionMinor = 3;
constexpr int kProgramVersionRevision = 0;
constexpr int kProgramBuildNumber = 55;
constexpr const char* kProgramVersionText = "4.3.0.55";
