// follow's judge: its sensors searched, the fans taken as set-percent takes them, then interval by
// interval the readings, the level and its lines, the fans taken back, the targets moved, and how
// it ends with the hand-back (follow.cpp); with --auto-below the turns between the system and the
// curve (auto_below.cpp).
#pragma once

#include "judge/set_percent.h"

#include <deque>
#include <map>

namespace aeridon::fuzz::judge {

class FollowJudge : public TakeJudge {
  public:
    using TakeJudge::TakeJudge;

  protected:
    struct Sensor {
        std::string key;
        std::string type;
        std::uint32_t size = 0;
    };
    struct Reading {
        std::string key;
        double celsius = 0;
    };
    // A counted fan under follow, as the judge follows it: held, or tried at every interval.
    struct Held {
        int fan = 0;
        bool held = false;
        bool taken = false; // a take of it ended with its target taken, so its keys are known
        bool forced = false;
        std::string modeKey; // the key that confirmed manual mode, or the force bits
        std::optional<std::uint32_t> modeSize; // once follow has asked about the mode key
        std::string targetKey;
        std::uint32_t targetSize = 0;
        Fan range;
        std::int64_t target = 0;     // the last target the SMC took
        std::uint64_t notHeldUs = 0; // since when it is not held
        // When it was taken back within the last ten minutes, on the simulator's clock.
        std::deque<std::uint64_t> takenBackUs;
        // A take found it cannot be controlled: it is never tried again.
        bool leftToSystem = false;
    };
    enum class FollowEnd { stopped, noFan, lostSensor, lostFan, reclaimed };
    // How a take of every fan went: the fans as it left them and the level it took them at, or
    // the end of the run and where its hand-back begins.
    struct FollowTake {
        std::vector<Held> fans;
        double level = 0;
        std::optional<FollowEnd> end;
        std::size_t handBack = 0;
    };
    // How a try of a fan that follow does not hold ended.
    enum class TryEnd { taken, failed, stopped };
    std::vector<oracle::CurvePoint> followCurve() const;
    std::optional<double> inUseReading(const Request& read, const Sensor& sensor) const;
    std::optional<double> countedReading(Walk& walk, const Request& read, const Sensor& sensor);
    static bool shownAs(std::string_view text, double value);
    bool isAnnouncement(std::string_view line, const Reading& reading, double level) const;
    static std::string systemLine(const Reading& reading);
    std::optional<double> autoBelow() const;
    bool belowAutomatic(const Reading& reading, double margin) const;
    FollowTake checkTakeAll(Walk& walk, const Reading& reading, std::optional<std::size_t> signal,
                            bool countKnown);
    bool checkGiveBackToSystem(Walk& walk, const Reading& reading, std::vector<Held>& fans,
                               const Taken& taken, std::optional<std::size_t> signal,
                               bool& complete);
    static bool takenBackOnceTooOften(Held& held, std::uint64_t nowUs);
    bool isForceEntryLine(std::string_view line, int fan) const;
    std::vector<Sensor> checkSensorSearch(Walk& walk, std::optional<Reading>& hottest);
    void checkSensorsLine(Walk& walk, const std::vector<Sensor>& sensors, const Reading& hottest);
    TryEnd checkTakeBack(Walk& walk, Held& held, double level);
    TryEnd checkFirstTake(Walk& walk, Held& held, double level, std::optional<std::size_t> signal);
    std::string holdingKey(const Turn& turn) const;
    void checkFollow(sim::Simulator& simulator, std::optional<std::size_t> signal);

    // follow's takes that stopped with a fan's mode holding their 1 and no target: the run's
    // hand-backs give those fans back through that key.
    std::array<std::optional<Taken::Fan>, namedFans> followUnfinished_{};
    // Fans a take found the run cannot control, with why: left to the system for the rest of the
    // run, said once.
    std::array<std::optional<std::string>, namedFans> leftToSystem_{};
    static std::string leftToSystemLine(int fan, const std::string& why) {
        return "follow: fan " + std::to_string(fan) + " cannot be controlled (" + why +
               "), left to the system";
    }
    // With --target, its law, which starts afresh at each take.
    std::optional<oracle::TargetLaw> targetLaw_;
    // Sensors said to read above 150 °C, until they read in range again.
    std::map<std::string, bool> overheated_;
};

} // namespace aeridon::fuzz::judge
