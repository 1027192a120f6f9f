// The hand-back's judge: every fan given back to automatic control, as auto does it, as every end
// of follow does, and as set-percent does once a signal stopped it (hand_back.cpp).
#pragma once

#include "judge/judge.h"

namespace aeridon::fuzz::judge {

class HandBackJudge : public JudgeCore {
  public:
    using JudgeCore::JudgeCore;

  protected:
    class HandBackWalk;
    // `endAt`: the hand-back in the middle of follow's run, after which the run goes on from
    // there; without it, nothing but the closing lines may follow.
    HandBackOutcome checkHandBack(const std::vector<sim::TraceEvent>& trace, std::size_t begin,
                                  const Taken& taken, std::size_t* endAt = nullptr);
};

} // namespace aeridon::fuzz::judge
