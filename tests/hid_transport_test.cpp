// The hidraw link without a programmer: its lock against a second host and the errors its opens
// report, on plain files, a directory and a pseudo-terminal standing in for device nodes.
#include "link/hid_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace torvex::link {
namespace {

TEST(HidTransport, ErrnoOfAnOpenBecomesTheErrorCallersKnow) {
  const struct {
    int err;
    int error;
  } cases[] = {
      {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied}, {ENOENT, kErrorFileNotFound},
      {ENODEV, kErrorFileNotFound}, {ENXIO, kErrorFileNotFound},  {EIO, kErrorGenFailure},
      {ENOTTY, kErrorGenFailure},   {EBUSY, kErrorGenFailure},    {0, kErrorGenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrnoToError(c.err), c.error) << "errno " << c.err;
}

// A node held the way another host holds it: an exclusive lock on a descriptor of its own.
class Holder {
 public:
  explicit Holder(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(m_fd, 0) << path;
    EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~Holder() { ::close(m_fd); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int m_fd;
};

// A pseudo-terminal's far end: a character device that is no hidraw node.
class Pty {
 public:
  Pty() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(m_master, 0);
    EXPECT_EQ(::grantpt(m_master), 0);
    EXPECT_EQ(::unlockpt(m_master), 0);
    m_slave = ::ptsname(m_master);
  }
  ~Pty() { ::close(m_master); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Slave() const { return m_slave; }

 private:
  int m_master;
  std::string m_slave;
};

TEST(HidTransport, AHeldNodeIsBusyAndRefusedAsShared) {
  test::TempDir dir;
  const Pty pty;
  for (const std::string& node : {dir.Write("hidraw0", "not a device"), pty.Slave()}) {
    SCOPED_TRACE(node);
    EXPECT_FALSE(HeldElsewhere(node));
    {
      const Holder other(node);
      EXPECT_TRUE(HeldElsewhere(node));
      const OpenResult open = OpenHid(node);
      EXPECT_EQ(open.transport, nullptr);
      EXPECT_EQ(open.error, kErrorSharingViolation);
    }
    EXPECT_FALSE(HeldElsewhere(node)) << "free again once the other host lets go";
  }
  EXPECT_FALSE(HeldElsewhere(dir.Path("gone"))) << "a node that is gone is held by nobody";
}

TEST(HidTransport, NodesThatAreNoProgrammerFailAndStayFree) {
  test::TempDir dir;
  const Pty pty;
  std::filesystem::create_directories(dir.Path("a-directory"));
  const struct {
    const char* name;
    std::string node;
    int error;
  } cases[] = {
      {"gone", dir.Path("hidraw9"), kErrorFileNotFound},
      {"a plain file", dir.Write("hidraw0", "not a device"), kErrorGenFailure},
      {"a directory", dir.Path("a-directory"), kErrorGenFailure},
      {"a pseudo-terminal", pty.Slave(), kErrorGenFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenResult open = OpenHid(c.node);
    EXPECT_EQ(open.transport, nullptr);
    EXPECT_EQ(open.error, c.error);
    EXPECT_FALSE(HeldElsewhere(c.node)) << "a failed open keeps no lock";
  }
}

// Checked as an ordinary user: root opens any node.
TEST(HidTransport, ANodeTheUserMayNotUseIsAccessDenied) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string node;
    mode_t mode;
  } cases[] = {
      {"neither read nor write", dir.Write("hidraw0", "x"), 0600},  // a user without the udev rule
      {"read but not write", dir.Write("hidraw1", "x"), 0644},
  };
  for (const auto& c : cases) ASSERT_EQ(::chmod(c.node.c_str(), c.mode), 0);
  ASSERT_EQ(::chmod(dir.Path(".").c_str(), 0755), 0);
  const int failed = test::AsOrdinaryUser([&] {
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const OpenResult open = OpenHid(cases[i].node);
      if (open.transport != nullptr || open.error != kErrorAccessDenied) wrong |= 1 << i;
    }
    return wrong;
  });
  ASSERT_GE(failed, 0);
  ASSERT_NE(failed, test::kNoOrdinaryUser) << "could not become an ordinary user";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(failed & (1 << i), 0) << cases[i].name << ": not refused as access denied";
  }
}

}  // namespace
}  // namespace torvex::link
