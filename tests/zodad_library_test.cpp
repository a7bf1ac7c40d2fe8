// The adapter for the maker's library, against our stand-in library and against files that are
// no usable library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/zodad_library.h"
#include "test_support.h"

namespace torvex::link {
namespace {

using namespace std::chrono_literals;

// A header of `kind` as the first `size` bytes of a file.
std::vector<std::uint8_t> Header(BinaryKind kind, std::size_t size = 512) {
  // The buffer is built at 512 bytes or more so the PE offsets up to 0x99 can be written, then cut
  // back to `size` below; Header(Pe32, 0x80 + 20) thus ends at 0x94, before the optional-header
  // magic at 0x98.
  std::vector<std::uint8_t> h(std::max<std::size_t>(size, 512), 0);
  if (kind == BinaryKind::Elf32 || kind == BinaryKind::Elf64) {
    // Byte 4 of an ELF identity is its class: 1 for 32-bit, 2 for 64-bit.
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', kind == BinaryKind::Elf32 ? std::uint8_t{1} : std::uint8_t{2}};
    std::copy(std::begin(ident), std::end(ident), h.begin());
  } else {
    h[0] = 'M', h[1] = 'Z';
    h[0x3C] = 0x80;  // where the PE signature is
    h[0x80] = 'P', h[0x81] = 'E';
    // The optional-header magic sits 24 bytes past the signature (4 signature bytes plus the
    // 20-byte COFF header) and is stored little-endian: 0x10B for PE32, 0x20B for PE32+.
    const std::uint16_t magic = kind == BinaryKind::Pe32 ? 0x10B : 0x20B;
    h[0x80 + 24] = static_cast<std::uint8_t>(magic), h[0x80 + 25] = static_cast<std::uint8_t>(magic >> 8);
  }
  h.resize(size);
  return h;
}

TEST(InspectBinary, TellsFormatAndWordSize) {
  std::vector<std::uint8_t> farSignature = Header(BinaryKind::Pe64);
  // The offset at 0x3C is read little-endian, so these two bytes make it 0x01FF.
  farSignature[0x3C] = 0xFF, farSignature[0x3D] = 0x01;  // 0x1FF: past a 512-byte head
  std::vector<std::uint8_t> badSignature = Header(BinaryKind::Pe32);
  badSignature[0x81] = 'X';
  std::vector<std::uint8_t> romMagic = Header(BinaryKind::Pe32);
  // 0x0107 is neither PE magic, so the optional header is of no kind this code accepts.
  romMagic[0x80 + 24] = 0x07, romMagic[0x80 + 25] = 0x01;
  std::vector<std::uint8_t> elfNoClass = Header(BinaryKind::Elf64);
  // A class byte of 0 is neither 1 nor 2, so a valid ELF signature alone must not be enough.
  elfNoClass[4] = 0;
  const std::string text = "#!/bin/sh\necho not a library\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> head;
    BinaryKind want;
  } cases[] = {
      {"32-bit ELF", Header(BinaryKind::Elf32), BinaryKind::Elf32},
      {"64-bit ELF", Header(BinaryKind::Elf64), BinaryKind::Elf64},
      {"32-bit PE", Header(BinaryKind::Pe32), BinaryKind::Pe32},
      {"64-bit PE", Header(BinaryKind::Pe64), BinaryKind::Pe64},
      {"PE header cut short", Header(BinaryKind::Pe32, 0x80 + 20), BinaryKind::Unknown},
      {"PE signature past the head", farSignature, BinaryKind::Unknown},
      {"MZ without PE signature", badSignature, BinaryKind::Unknown},
      {"PE with an unknown optional header", romMagic, BinaryKind::Unknown},
      {"ELF of no class", elfNoClass, BinaryKind::Unknown},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end()), BinaryKind::Unknown},
      {"empty", {}, BinaryKind::Unknown},
  };
  // Each failure prints the case's name, since the cases share one loop.
  for (const auto& c : cases) EXPECT_EQ(InspectBinary(c.head), c.want) << c.name;
}

TEST(CallingConvention, ParsesTheSetting) {
  // An empty setting falls back to stdcall, and matching ignores case; an unknown name gives
  // nullopt, not a default.
  EXPECT_EQ(ParseCallingConvention(""), CallingConvention::Stdcall);
  EXPECT_EQ(ParseCallingConvention("STDCALL"), CallingConvention::Stdcall);
  EXPECT_EQ(ParseCallingConvention("cdecl"), CallingConvention::Cdecl);
  EXPECT_EQ(ParseCallingConvention("fastcall"), std::nullopt);
}

TEST(LoadZodadLibrary, SaysWhyInOneLine) {
  const test::TempDir dir;
  // The word size this build is not, so the file is a well-formed ELF header that still cannot be
  // loaded here.
  const BinaryKind otherSize = NativeBinaryKind() == BinaryKind::Elf64 ? BinaryKind::Elf32 : BinaryKind::Elf64;
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> says;
  } cases[] = {
      {"missing file", dir.Path("none.so"), {"cannot read the programmer's library", "none.so"}},
      {"not a library", dir.Write("notes.txt", "hi"), {"notes.txt is no library"}},
      {"other word size", dir.Write("other.so", Header(otherSize)), {"other.so is a ", "use the "}},
      {"Windows library", dir.Write("maker.dll", Header(BinaryKind::Pe32)), {"maker.dll is a 32-bit Windows library"}},
      {"lacks a function", TORVEX_STANDIN_INCOMPLETE, {"is not the programmer's library: it lacks ZODAD_OTP_RECV"}},
  };
  for (const auto& c : cases) {
    std::string error;
    // Each case must fail, its message must hold every listed fragment, and it must stay on one
    // line.
    EXPECT_EQ(LoadZodadLibrary(c.path, kDefaultCallingConvention, error), nullptr) << c.name;
    for (const std::string& part : c.says) EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
  }
}

// Loading a library runs its code: one that another user could have changed is refused.
TEST(LoadZodadLibrary, RefusesALibraryOthersCouldChange) {
  namespace fs = std::filesystem;
  using fs::perms;
  const test::TempDir dir;
  // Each case gets its own directory with "libmaker.so" in it, made with these modes; `shared`
  // gives both to "nogroup", a group of other users (only root can, so the case needs root).
  constexpr gid_t kOthersGroup = 65534;
  // Giving a file to another group with chown needs root.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    perms dirMode;
    perms fileMode;
    bool shared;
    std::string says;  // empty: loads
  } cases[] = {
      {"owner's alone", perms(0755), perms(0755), false, ""},
      {"read-only for the owner too", perms(0700), perms(0500), false, ""},
      {"writable by everyone", perms(0755), perms(0777), false, "the file "},
      {"in a directory everyone can write", perms(0777), perms(0755), false, "its directory "},
      {"in a shared directory with the sticky bit", perms(01777), perms(0755), false, "(mode 1777)"},
      {"writable by a group of others", perms(0755), perms(0775), true, "(mode 0775)"},
      {"in a directory a group of others can write", perms(0775), perms(0755), true, "its directory "},
      {"group-writable, the group root's", perms(0775), perms(0775), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the group is this user's, which may or may not be shared with others.
    if ((c.shared || c.fileMode == perms(0775) || c.dirMode == perms(0775)) && !root) continue;
    // The case name doubles as the directory name, which is why the link part below can find its
    // directories by name.
    const fs::path home = dir.Path(c.name);
    fs::create_directory(home);
    const fs::path lib = home / "libmaker.so";
    fs::copy_file(TORVEX_STANDIN, lib);
    fs::permissions(lib, c.fileMode);
    // The directory's mode is set last, after the file has been copied in and given its own mode.
    fs::permissions(home, c.dirMode);
    if (c.shared) {
      // A uid of -1 leaves the owner as it is and changes only the group.
      ASSERT_EQ(::chown(lib.c_str(), static_cast<uid_t>(-1), kOthersGroup), 0);
      ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(-1), kOthersGroup), 0);
    }
    std::string error;
    const std::unique_ptr<Zodad> loaded = LoadZodadLibrary(lib.string(), kDefaultCallingConvention, error);
    // An empty `says` means the library must load; any other value means it must be refused.
    EXPECT_EQ(loaded != nullptr, c.says.empty()) << error;
    if (!c.says.empty()) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_NE(error.find("can be changed by users other than its owner"), std::string::npos) << error;
    }
    // Reset to 0700 so no directory stays open to others between cases; the link part below
    // reopens the one it needs.
    fs::permissions(home, perms(0700));
  }

  // Through a link: the directory the link is named in and the one the file really is in.
  const fs::path safe = fs::path(dir.Path("owner's alone")) / "libmaker.so";
  // Both directories come from cases that run without root, so they exist whatever the user.
  const fs::path loose = fs::path(dir.Path("in a directory everyone can write")) / "libmaker.so";
  // This directory was set back to 0700 by the loop, so it is made writable by everyone again.
  fs::permissions(loose.parent_path(), perms(0777));
  fs::create_directory(dir.Path("links"));
  // A link in a directory only the owner can write, leading to the file in the directory everyone
  // can write.
  fs::create_symlink(loose, dir.Path("links/to-loose.so"));
  // The reverse: a link named in the directory everyone can write, leading to the safe file.
  fs::create_symlink(safe, loose.parent_path() / "to-safe.so");
  for (const fs::path& link : {fs::path(dir.Path("links/to-loose.so")), loose.parent_path() / "to-safe.so"}) {
    std::string error;
    EXPECT_EQ(LoadZodadLibrary(link.string(), kDefaultCallingConvention, error), nullptr) << link;
    // Both are refused and both name the loose directory: the real file's directory in the first
    // case, the link's own directory in the second.
    EXPECT_NE(error.find("its directory " + loose.parent_path().string()), std::string::npos) << error;
  }
  // Closed again so the directory does not stay open to others.
  fs::permissions(loose.parent_path(), perms(0700));
}

TEST(LoadZodadLibrary, DescribesTheLibraryWithItsVersion) {
  std::string error;
  std::unique_ptr<Zodad> library = LoadZodadLibrary(TORVEX_STANDIN, kDefaultCallingConvention, error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(DescribeLibrary(TORVEX_STANDIN, library->GetDllVersion()),
            std::string("programmer library ") + TORVEX_STANDIN + ", version 0x0100");
  // A version of 0 or less counts as none, and the raw value is still shown.
  EXPECT_EQ(DescribeLibrary("/opt/maker/lib.so", 0), "programmer library /opt/maker/lib.so (it gives no version: 0)");
  EXPECT_EQ(DescribeLibrary("/opt/maker/lib.so", -1), "programmer library /opt/maker/lib.so (it gives no version: -1)");
}

TEST(StandIn, CarriesTheCallsOfAConnection) {
  std::string error;
  std::unique_ptr<Zodad> library = LoadZodadLibrary(TORVEX_STANDIN, kDefaultCallingConvention, error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->SetDeviceID(kDeviceFilter), 0);
  const unsigned count = library->GetDeviceCount();
  // The low byte of the count is the number of devices; the bits above it, shifted down by 8, are
  // what is passed to OpenDevice below.
  ASSERT_EQ(count & 0xFF, 1U);
  EXPECT_EQ(library->IsConnected(), 0);
  // No path is known before a device is open.
  EXPECT_EQ(library->GetDevicePathNameNew(), "");
  const int handle = library->OpenDevice(static_cast<int>(count >> 8));
  ASSERT_NE(handle, -1);
  EXPECT_EQ(library->GetDevicePathNameNew(), std::string(kDevicePathPrefix) + "#SIM&STANDIN");

  // A second open is refused the way another program's hold is reported.
  EXPECT_EQ(library->OpenDevice(static_cast<int>(count >> 8)), -1);
  EXPECT_EQ(library->LastError(), kErrorSharingViolation);

  EXPECT_EQ(library->SetLed(1, 0), 0);
  EXPECT_EQ(library->UartConfig(9), 0);
  // The receive starts on its own thread before the command is sent, so the blocking OtpRecv is
  // already waiting when the answer comes.
  auto received = std::async(std::launch::async, [&] {
    Packet packet{};
    // An empty Packet stands for a failed receive.
    return library->OtpRecv(packet) == 0 ? packet : Packet{};
  });
  ASSERT_EQ(library->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  // HangBound limits the wait, so a hang fails the test instead of blocking it.
  ASSERT_EQ(received.wait_for(test::HangBound(10s)), std::future_status::ready);
  EXPECT_NE(received.get(), Packet{}) << "the hardware-version answer arrives whole";

  // Closing wakes a pending receive with a failure (after whatever else the device said).
  void* loaded = ::dlopen(TORVEX_STANDIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  const auto receiving = reinterpret_cast<int (*)()>(::dlsym(loaded, "TorvexStandinReceiving"));
  ASSERT_NE(receiving, nullptr);
  std::atomic<bool> drained{false};
  auto pending = std::async(std::launch::async, [&] {
    Packet packet{};
    int result = 0;
    // Packets still queued are taken until a receive fails.
    while ((result = library->OtpRecv(packet)) == 0) {
    }
    drained = true;
    return result;
  });
  // A receive under way with nothing to read: the device has said all it had to say.
  const auto deadline = std::chrono::steady_clock::now() + test::HangBound(30s);
  while (receiving() == 0 && !drained && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // If the receive failed before the close, the wake-up on close would go untested, so this is
  // checked first.
  ASSERT_EQ(receiving(), 1) << "no receive under way";
  EXPECT_EQ(library->CloseDevice(handle), 0);
  ASSERT_EQ(pending.wait_for(test::HangBound(10s)), std::future_status::ready);
  // The receive that the close woke must report a failure (nonzero).
  EXPECT_NE(pending.get(), 0);
  EXPECT_EQ(library->IsConnected(), 0);
  ::dlclose(loaded);
}

}  // namespace
}  // namespace torvex::link
