// The wait for the programmer's verdict after a transfer: how long it may take for a job, what
// counts as its verdict, and how a wait that runs out ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "jobs/transfer.h"
#include "link_fakes.h"
#include "test_support.h"

namespace torvex::jobs {
namespace {

using namespace std::chrono_literals;
using link::Control;

// Builds a prepared job marked ok with only the thread, length and chip model set; the cases below
// vary just these three and the mode, and every other field keeps its default.
PreparedJob Job(Thread thread, std::uint32_t length, std::string chip) {
  PreparedJob job;
  job.ok = true;
  job.thread = thread;
  job.length = length;
  job.chipModel = std::move(chip);
  return job;
}

// The examples of docs/handshake-timeouts.md.
TEST(VerdictTimeout, RunStepsForTheChipAndLengthPlusTheMargin) {
  // Each case pairs a job and mode with the step the wait is expected to end at and the timeout in
  // milliseconds under a default budget.
  const struct {
    const char* name;
    PreparedJob job;
    int mode;
    Awaited awaited;
    long long ms;
  } cases[] = {
      // set-up 3 s, two trims (oscillator, one reference), 131 x 8 ms of writing, margin 5 s
      {"K2B4 run", Job(Thread::SendImage, 0x2082, "K2B4"), 0, Awaited::Run, 3000 + 4000 + 1048 + 5000},
      {"K2B4 stored", Job(Thread::SendImage, 0x2082, "K2B4"), 1, Awaited::Stored, 1048 + 5000},
      // four trims (both oscillators, two references) over the largest image
      {"K2E8 largest run", Job(Thread::SendImage, 65666, "K2E8"), 0, Awaited::Run, 3000 + 8000 + 8216 + 5000},
      {"K2A1 trims nothing", Job(Thread::SendImage, 0x2082, "K2A1"), 0, Awaited::Run, 3000 + 1048 + 5000},
      // pages count padded to 2 KiB
      {"S5V2 program target", Job(Thread::SendPages, 0x1234, "S5V2"), 1, Awaited::Run, 3000 + 768 + 5000},
      {"S5V2 store target", Job(Thread::SendPages, 0x1234, "S5V2"), 4, Awaited::Stored, 768 + 5000},
      {"S5V2 without commit", Job(Thread::SendPages, 0x1234, "S5V2"), 0, Awaited::NotProgrammed, 768 + 5000},
      // blocks: the chip was set up and written under the handshakes; the final check is left
      {"M6A2 blocks run", Job(Thread::SendBlocks, 0x8082, "M6A2"), 0, Awaited::Run, 4120 + 5000},
      {"M6A2 blocks stored", Job(Thread::SendBlocks, 0x8082, "M6A2"), 1, Awaited::Handshakes, 4120 + 5000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AwaitedAfter(c.job, c.mode), c.awaited) << c.name;
    // A default VerdictBudget gives the per-step sums of the table; for the K2B4 run that is 3000
    // + 4000 + 1048 + 5000 = 13048 ms.
    EXPECT_EQ(VerdictTimeout(c.job, c.mode, VerdictBudget{}).count(), c.ms) << c.name;
    // Under unpaced transfer the verdict budget yields 2000 ms in every case, whatever the chip,
    // length or mode.
    EXPECT_EQ(VerdictTimeout(c.job, c.mode, TransferPacing::Unpaced().verdict), 2000ms) << c.name;
  }
}

class VerdictWatchTest : public ::testing::Test {
 protected:
  VerdictWatchTest() : m_log(m_port, m_dir.Path("tq.log")) {}

  // Members are built in declaration order, so m_dir and m_port exist before m_log is constructed
  // from them; moving m_log above them would hand the logger unbuilt objects.
  test::TempDir m_dir;
  test::RecordingPort m_port;
  link::Logger m_log;
};

TEST_F(VerdictWatchTest, OnlyTheProgrammersWordAfterTheLastRequestCounts) {
  using Event = std::function<void(link::LinkState&)>;
  // Each event acts on link state, either counting a pass or fail verdict or answering with a
  // reply code, so a case can place any of them before or after the last request.
  const Event pass = [](link::LinkState& s) { ++s.passVerdicts; };
  const Event fail = [](link::LinkState& s) { ++s.failVerdicts; };
  const Event stored = [](link::LinkState& s) { s.Answer(link::reply::kBlockStored); };
  const Event refused = [](link::LinkState& s) { s.Answer(link::reply::kBlockFailed); };
  const Event chipReady = [](link::LinkState& s) { s.Answer(link::reply::kChipReady); };
  const struct {
    const char* name;
    int mode;                 // of a whole-image job: 0 runs, 1 stores
    Event before, after;      // around the last request
    std::optional<Verdict> verdict;
  } cases[] = {
      {"run passes", 0, {}, pass, Verdict::Pass},
      {"run fails", 0, {}, fail, Verdict::Fail},
      {"failure wins over a pass", 0, {}, [&](link::LinkState& s) { pass(s), fail(s); }, Verdict::Fail},
      {"a pass before the request is an earlier job's", 0, pass, {}, std::nullopt},
      {"a handshake answer is no verdict", 0, {}, chipReady, std::nullopt},
      {"stored", 1, {}, stored, Verdict::Pass},
      {"store refused", 1, {}, refused, Verdict::Fail},
      {"store fails the chip", 1, {}, fail, Verdict::Fail},
      {"an answer before the request is an earlier one", 1, stored, {}, std::nullopt},
      {"a pass is no stored answer", 1, {}, pass, std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh state per case with the link marked connected, so no case ends as LinkDown and nothing
    // carries over from the previous case.
    link::LinkState state;
    state.connected = 1;
    if (c.before) c.before(state);
    // The mark splits the events: whatever was applied before it belongs to an earlier request, so
    // cases with only a before-event expect no verdict at all.
    state.MarkLastRequest();
    if (c.after) c.after(state);
    TransferContext ctx;
    ctx.mode = c.mode;
    // Only Check is called here, so the hour-long limit just has to outlast the loop.
    VerdictWatch watch(Job(Thread::SendImage, 0x2082, "K2B4"), ctx, state, m_log, 1h);
    EXPECT_EQ(watch.Check(), c.verdict) << c.name;
  }
  EXPECT_TRUE(m_port.Texts().empty()) << "a verdict, or none yet, is not logged by the watch";
}

// Each case gets its own port and logger, so the single logged line, the single failure message
// and the enabled controls are checked per case; the 40 ms limit keeps the wait short.
TEST_F(VerdictWatchTest, WaitThatRunsOutSaysSoOnceAndFreesTheButtons) {
  const struct {
    const char* name;
    Thread thread;
    int mode;
    bool linkDown;
    Verdict verdict;
    std::string line;
  } cases[] = {
      {"no verdict", Thread::SendImage, 0, false, Verdict::NoAnswer, "烧录器无应答，已等待40 ms，未收到烧录结果!\n"},
      {"no page run verdict", Thread::SendPages, 2, false, Verdict::NoAnswer,
       "烧录器无应答，已等待40 ms，未收到烧录结果!\n"},
      {"no stored answer", Thread::SendImage, 1, false, Verdict::NoAnswer,
       "烧录器无应答，已等待40 ms，未收到脱机下载确认!\n"},
      {"link gone", Thread::SendImage, 0, true, Verdict::LinkDown, "烧录器连接已断开，烧录中止!\n"},
  };
  for (const auto& c : cases) {
    test::RecordingPort port;
    link::Logger log(port, m_dir.Path("tq.log"));
    link::LinkState state;
    // A disconnected link ends the wait as LinkDown, so the elapsed-time check is skipped for that
    // case.
    state.connected = c.linkDown ? 0 : 1;
    state.MarkLastRequest();
    TransferContext ctx;
    ctx.mode = c.mode;
    VerdictWatch watch(Job(c.thread, 0x2082, "K2B4"), ctx, state, log, 40ms);
    const auto start = std::chrono::steady_clock::now();
    // Whatever the 1 ms argument, a wait on a live link must not return before the full 40 ms
    // limit.
    EXPECT_EQ(watch.Wait(1ms), c.verdict) << c.name;
    if (!c.linkDown) {
      EXPECT_TRUE(std::chrono::steady_clock::now() - start >= 40ms) << c.name;
    }
    ++state.passVerdicts;  // too late: the job stays what it ended as
    EXPECT_EQ(watch.Check(), c.verdict) << c.name;
    // Exactly one line is logged; its text depends on whether the mode awaited a stored answer
    // (mode 1 of an image job) or a run result, or whether the link was lost.
    EXPECT_EQ(port.Texts(), std::vector<std::string>{c.line}) << c.name;
    const auto enabled = port.Get(port.enabled_);
    // Once the wait has ended, both the connect and program controls must be enabled again.
    EXPECT_TRUE(enabled.at(static_cast<int>(Control::IspConnect)) && enabled.at(static_cast<int>(Control::IspProgram)))
        << c.name;
    EXPECT_EQ(port.Get(port.messages), std::vector<int>{link::msg::kFail}) << c.name << ": the failure face, once";
    // A job ending without a pass leaves the ok count at zero.
    EXPECT_EQ(state.okCount, 0) << c.name;
  }
}

}  // namespace
}  // namespace torvex::jobs
