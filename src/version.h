// The version every program, package and record shows: project(VERSION), plus "+g<commit>" when
// built from a git checkout ("0.1.0+g1a2b3c4"). Defined in a file CMake generates, so a new
// commit recompiles that one file rather than everything that shows the version.
#pragma once

namespace torvex {

const char* Version();

}  // namespace torvex
