// The judge of a case: the command's own judge, chosen by the command (judge.cpp).
#pragma once

#include "judge/follow.h"
#include "judge/read_only.h"

namespace aeridon::fuzz::judge {

// set-percent, set-rpm and auto judged here, follow by FollowJudge, keys and doctor by
// ReadOnlyJudge.
class Judge : public FollowJudge {
  public:
    using FollowJudge::FollowJudge;

    void check(sim::Simulator& simulator);
};

} // namespace aeridon::fuzz::judge
