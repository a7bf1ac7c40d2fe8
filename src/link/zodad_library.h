// The programmer maker's own library, loaded at run time: on Windows its DLL, elsewhere a
// shared library exporting the same functions. Nothing of the maker's is linked in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/zodad.h"

namespace torvex::link {

// Only 32-bit Windows tells them apart; such libraries are usually stdcall.
enum class CallingConvention : std::uint8_t { Stdcall, Cdecl };
inline constexpr CallingConvention kDefaultCallingConvention = CallingConvention::Stdcall;
// "stdcall" or "cdecl", in any letter case; empty text is the default.
std::optional<CallingConvention> ParseCallingConvention(std::string_view text);

enum class BinaryKind : std::uint8_t { Unknown, Pe32, Pe64, Elf32, Elf64 };
// What a file's first bytes say it is (a 4 KiB head holds the headers of any library).
BinaryKind InspectBinary(std::span<const std::uint8_t> head);
// The kind this program loads.
BinaryKind NativeBinaryKind();

// Loads `path` and resolves the thirteen functions by name. Null, with one line in `error`,
// when the file is missing, is no library this program can load (the other word size, the other
// system's format), or lacks any of the functions. The library stays loaded until the process
// ends: its own threads may outlive the adapter.
// On Linux a library that anyone but its owner and root could change (the file, or its
// directory) is refused; on Windows its dependencies come only from its own directory and
// System32.
std::unique_ptr<Zodad> LoadZodadLibrary(const std::string& path, CallingConvention convention, std::string& error);

// The line that says which library a connection goes through: its absolute path and the
// version its GetDllVersion gave.
std::string DescribeLibrary(const std::string& path, int version);

}  // namespace torvex::link
