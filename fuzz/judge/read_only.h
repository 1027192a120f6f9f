// The judge of keys and doctor, the commands that only read (read_only.cpp).
#pragma once

#include "judge/judge.h"

#include <map>

namespace aeridon::fuzz::judge {

class ReadOnlyJudge : public JudgeCore {
  public:
    using JudgeCore::JudgeCore;

    void checkReadOnly(const std::vector<sim::TraceEvent>& trace) const;

  private:
    void checkKeys(const std::vector<Request>& listed, const std::map<std::string, Request>& infos,
                   const std::map<std::string, Request>& reads, bool complete) const;
    void checkDoctor() const;
};

} // namespace aeridon::fuzz::judge
