// The English texts of the core, keyed by the Chinese text the code holds. Each area keeps its
// own list; the texts are written for an English-speaking operator, not word for word.
#include "lang/lang.h"

namespace torvex::lang {
namespace {

constexpr Entry kEntries[] = {
#include "lang/en_link.inc"
#include "lang/en_jobs.inc"
};

}  // namespace

std::span<const Entry> Entries() { return kEntries; }

}  // namespace torvex::lang
