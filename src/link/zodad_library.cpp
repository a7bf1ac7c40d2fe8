#include "link/zodad_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "image/text.h"
#include "link/transport.h"
#include "link/zodad_abi.h"

namespace torvex::link {

namespace {

constexpr std::size_t kHeadBytes = 4096;

std::uint32_t Le(std::span<const std::uint8_t> b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

const char* KindText(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::Pe32: return "a 32-bit Windows library";
    case BinaryKind::Pe64: return "a 64-bit Windows library";
    case BinaryKind::Elf32: return "a 32-bit shared library";
    case BinaryKind::Elf64: return "a 64-bit shared library";
    case BinaryKind::Unknown: break;
  }
  return "no library";
}

bool IsWindowsKind(BinaryKind kind) { return kind == BinaryKind::Pe32 || kind == BinaryKind::Pe64; }

// The loaded module stays for the life of the process; only the lookup differs per system.
#ifdef _WIN32
void* Open(const std::string& path, std::string& error) {
  // The library's own dependencies come from beside it or from System32, never from the
  // current directory or PATH, where anyone may have put a DLL of the same name. The default
  // directories go for the process, so whatever the library loads later is looked for the
  // same way.
  static const bool restricted = ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
  (void)restricted;
  const std::string absolute = std::filesystem::absolute(path).string();
  // The narrow path is in the system code page, as the command line and the settings file give it.
  std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, absolute.c_str(), -1, nullptr, 0)), L'\0');
  if (!wide.empty()) ::MultiByteToWideChar(CP_ACP, 0, absolute.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) error = image::Format("cannot load %s (Windows error %lu)", path.c_str(), ::GetLastError());
  return reinterpret_cast<void*>(module);
}

void* Symbol(void* module, const std::string& name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
}

int LastOsError() { return static_cast<int>(::GetLastError()); }
#else
// Whoever can change the file, or replace it in its directory, chooses the code this program
// runs: only its owner and root may. Both the file and the directory it is named in are
// checked, and so are the real ones behind a link.
// root's group, or the owner's own group (named as the user, nobody else in it), as systems
// that give every user a group and a umask of 002 make them: its write bit lets no one else in.
bool GroupIsOwnersAlone(uid_t owner, gid_t group) {
  if (group == 0) return true;
  std::vector<char> buffer(16384);
  struct group g {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &g, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  if (g.gr_mem != nullptr && g.gr_mem[0] != nullptr) return false;
  const std::string groupName = g.gr_name;
  struct passwd user {};
  struct passwd* who = nullptr;
  if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &who) != 0 || who == nullptr) return false;
  return groupName == user.pw_name && user.pw_gid == group;
}

bool OnlyOwnerMayChange(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path named = std::filesystem::absolute(path, ec);
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) {
    error = "cannot read the programmer's library " + path;
    return false;
  }
  const std::filesystem::path checked[] = {real, real.parent_path(), named.parent_path()};
  for (const std::filesystem::path& p : checked) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      error = "cannot read the programmer's library " + path;
      return false;
    }
    const bool groupShares = (st.st_mode & S_IWGRP) != 0 && !GroupIsOwnersAlone(st.st_uid, st.st_gid);
    if ((st.st_mode & S_IWOTH) != 0 || groupShares) {
      error = image::Format("%s: %s %s can be changed by users other than its owner (mode %04o); the library is not "
                            "loaded",
                            path.c_str(), S_ISDIR(st.st_mode) ? "its directory" : "the file", p.c_str(),
                            static_cast<unsigned>(st.st_mode & 07777));
      return false;
    }
  }
  return true;
}

void* Open(const std::string& path, std::string& error) {
  if (!OnlyOwnerMayChange(path, error)) return nullptr;
  // A bare name would send dlopen through the system's search path instead of to this file.
  const std::string absolute = std::filesystem::absolute(path).string();
  void* module = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown reason");
  }
  return module;
}

void* Symbol(void* module, const std::string& name) { return ::dlsym(module, name.c_str()); }

// The library reports through errno here; the adapter speaks the numbers callers know.
int LastOsError() {
  switch (errno) {
    case EBUSY: return kErrorSharingViolation;
    case ENOENT: case ENODEV: return kErrorFileNotFound;
    case EACCES: case EPERM: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}
#endif

// A stdcall export of a 32-bit library may carry its argument size: "_Name@8" or "Name@8".
void* Find(void* module, const char* name, int argumentBytes, bool decorated) {
  if (void* found = Symbol(module, name)) return found;
  if (!decorated) return nullptr;
  const std::string suffix = "@" + std::to_string(argumentBytes);
  if (void* found = Symbol(module, "_" + std::string(name) + suffix)) return found;
  return Symbol(module, name + suffix);
}

template <typename Fn>
Fn As(void* address) {
  return reinterpret_cast<Fn>(address);
}

#define TORVEX_ZODAD_STDCALL_POINTER(member, name, result, params, bytes) \
  result(TORVEX_ZODAD_STDCALL* member) params = nullptr;
#define TORVEX_ZODAD_CDECL_POINTER(member, name, result, params, bytes) result(TORVEX_ZODAD_CDECL* member) params = nullptr;
struct StdcallTable {
  TORVEX_ZODAD_FUNCTIONS(TORVEX_ZODAD_STDCALL_POINTER)
};
struct CdeclTable {
  TORVEX_ZODAD_FUNCTIONS(TORVEX_ZODAD_CDECL_POINTER)
};
#undef TORVEX_ZODAD_STDCALL_POINTER
#undef TORVEX_ZODAD_CDECL_POINTER

// Fills `table`; the names of the functions the library lacks go to `missing`.
template <typename Table>
void Resolve(void* module, Table& table, bool decorated, std::vector<std::string>& missing) {
#define TORVEX_ZODAD_RESOLVE(member, name, result, params, bytes)                      \
  table.member = As<decltype(table.member)>(Find(module, #name, bytes, decorated)); \
  if (table.member == nullptr) missing.push_back(#name);
  TORVEX_ZODAD_FUNCTIONS(TORVEX_ZODAD_RESOLVE)
#undef TORVEX_ZODAD_RESOLVE
}

template <typename Table>
class LibraryZodad final : public Zodad {
 public:
  explicit LibraryZodad(const Table& table) : m_fn(table) {}

  int SetDeviceID(std::string_view filter) override {
    const std::string text(filter);
    return m_fn.SetDeviceID(abi::kHidClassGuid, text.c_str());
  }
  int GetDllVersion() override { return m_fn.GetDllVersion(); }
  unsigned GetDeviceCount() override { return m_fn.GetDeviceCount(); }
  int IsConnected() override { return m_fn.IsConnected(); }
  int OpenDevice(int index) override {
    const int handle = m_fn.OpenDevice(index);
    // Read at once, on the calling thread, before anything else can overwrite it.
    m_lastError = handle == -1 ? LastOsError() : 0;
    return handle;
  }
  int CloseDevice(int handle) override { return m_fn.CloseDevice(handle); }
  std::string GetDevicePathNameNew() override { return image::WideText(m_fn.GetDevicePathNameNew()); }
  int SetLed(int on, int blink) override { return m_fn.SetLed(on, blink); }
  int UartConfig(int value) override { return m_fn.UartConfig(value); }
  int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    return m_fn.ZolIap(static_cast<int>(code), a1, a2, a3);
  }
  int SetZol(std::uint32_t value) override { return m_fn.SetZol(value); }
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    // The library's parameter is not const, but it only reads the bytes.
    return m_fn.OtpSend(offset, length, const_cast<std::uint8_t*>(bytes));
  }
  int OtpRecv(Packet& packet) override {
    std::array<std::uint8_t, 1 + abi::kRecvBufferSize> area{};
    const int result = m_fn.OtpRecv(area.data(), area.data() + 1);
    if (result == 0) std::copy_n(area.begin() + 1, packet.size(), packet.begin());
    return result;
  }
  int LastError() const override { return m_lastError; }

 private:
  const Table m_fn;
  std::atomic<int> m_lastError{0};
};

template <typename Table>
std::unique_ptr<Zodad> Bind(void* module, const std::string& path, bool decorated, std::string& error) {
  Table table;
  std::vector<std::string> missing;
  Resolve(module, table, decorated, missing);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    error = path + " is not the programmer's library: it lacks " + names;
    return nullptr;
  }
  return std::make_unique<LibraryZodad<Table>>(table);
}

}  // namespace

std::optional<CallingConvention> ParseCallingConvention(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.empty()) return kDefaultCallingConvention;
  if (lower == "stdcall") return CallingConvention::Stdcall;
  if (lower == "cdecl") return CallingConvention::Cdecl;
  return std::nullopt;
}

BinaryKind InspectBinary(std::span<const std::uint8_t> head) {
  if (head.size() >= 5 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    if (head[4] == 1) return BinaryKind::Elf32;
    if (head[4] == 2) return BinaryKind::Elf64;
    return BinaryKind::Unknown;
  }
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return BinaryKind::Unknown;
  const std::size_t pe = Le(head, 0x3C, 4);
  // The optional header's magic, after the signature and the 20-byte file header, says the word size.
  if (pe > head.size() || head.size() - pe < 4 + 20 + 2) return BinaryKind::Unknown;
  if (Le(head, pe, 4) != 0x00004550) return BinaryKind::Unknown;  // "PE\0\0"
  const std::uint32_t magic = Le(head, pe + 24, 2);
  if (magic == 0x10B) return BinaryKind::Pe32;
  if (magic == 0x20B) return BinaryKind::Pe64;
  return BinaryKind::Unknown;
}

BinaryKind NativeBinaryKind() {
  constexpr bool wide = sizeof(void*) == 8;
#ifdef _WIN32
  return wide ? BinaryKind::Pe64 : BinaryKind::Pe32;
#else
  return wide ? BinaryKind::Elf64 : BinaryKind::Elf32;
#endif
}

std::string DescribeLibrary(const std::string& path, int version) {
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(path, ec).string();
  // The maker's libraries answer with a positive number; anything else says nothing.
  if (version <= 0) return image::Format("programmer library %s (it gives no version: %d)", shown.c_str(), version);
  return image::Format("programmer library %s, version 0x%04X", shown.c_str(), static_cast<unsigned>(version));
}

std::unique_ptr<Zodad> LoadZodadLibrary(const std::string& path, CallingConvention convention, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the programmer's library " + path;
    return nullptr;
  }
  std::vector<std::uint8_t> head(kHeadBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));

  const BinaryKind kind = InspectBinary(head);
  const BinaryKind native = NativeBinaryKind();
  if (kind != native) {
    error = image::Format("%s is %s; this program loads only %s", path.c_str(), KindText(kind), KindText(native));
    if (kind != BinaryKind::Unknown && IsWindowsKind(kind) == IsWindowsKind(native)) {
      error += kind == BinaryKind::Pe32 || kind == BinaryKind::Elf32 ? ": use the 32-bit build" : ": use the 64-bit build";
    }
    return nullptr;
  }

  void* module = Open(path, error);
  if (module == nullptr) return nullptr;
  // Decorated stdcall names exist only where stdcall does.
  const bool decorated = NativeBinaryKind() == BinaryKind::Pe32 && convention == CallingConvention::Stdcall;
  if (convention == CallingConvention::Stdcall) return Bind<StdcallTable>(module, path, decorated, error);
  return Bind<CdeclTable>(module, path, decorated, error);
}

}  // namespace torvex::link
