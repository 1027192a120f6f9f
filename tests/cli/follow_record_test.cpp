/*
 * Pins the JSON text of follow's records, one object per call, from three functions:
 * intervalRecordJson for a reading, eventRecordJson for a change of control and endRecordJson for
 * the end of a run. Each takes the time as ready text and puts it first. Whole strings are
 * compared, so key order, spacing, decimals and the choice between null and a left-out key are all
 * part of what the tests hold fixed.
 */
#include "cli/follow_record.h"

#include <gtest/gtest.h>

#include <string>

namespace aeridon {
namespace {

// A fixed string, so the expected text depends on no clock or time zone.
const std::string time = "2026-12-17T03:00:02.000+01:00";

TEST(FollowRecordJson, AnIntervalOnTheCurveHoldsTheReadingLevelAndFans) {
    IntervalRecord record;
    record.sensor = "Tp0D";
    // Temperatures and levels are written with two decimals: 72.456 is rounded to 72.46 and 49.8
    // is padded to 49.80.
    record.celsius = 72.456;
    record.level = 49.8;
    record.onCurve = true;
    record.fans = {{0, 3712, 3698}, {1, 3712, std::nullopt}};
    EXPECT_EQ(intervalRecordJson(time, record),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"sensor\": \"Tp0D\", \"celsius\": "
              "72.46, \"level\": 49.80, \"target\": null, \"state\": \"curve\", \"fans\": "
              "[{\"index\": 0, "
              "\"target_rpm\": 3712, \"actual_rpm\": 3698}, {\"index\": 1, \"target_rpm\": 3712, "
              "\"actual_rpm\": null}]}");
}

// A run with a target: the target it holds the sensor at or below, and the controller's level.
TEST(FollowRecordJson, AnIntervalOfATargetHoldsTheTarget) {
    IntervalRecord record;
    record.sensor = "TCMz";
    record.celsius = 80.25;
    record.level = 37.5;
    record.target = 80;
    // The state reads "curve" for a target too; the flag tells follow's own control from the
    // system's.
    record.onCurve = true;
    EXPECT_EQ(intervalRecordJson(time, record),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"sensor\": \"TCMz\", \"celsius\": "
              "80.25, \"level\": 37.50, \"target\": 80.00, \"state\": \"curve\", \"fans\": []}");
}

// With the system: no level, no targets; a failed reading: no sensor, no temperature; a fan
// count that could not be read: no fans.
TEST(FollowRecordJson, WhatIsNotThereIsNull) {
    IntervalRecord record;
    // A measured speed of 0 is written as 0, so a standing fan differs from one with no reading,
    // which is null.
    record.fans = {{1, std::nullopt, 0}};
    EXPECT_EQ(intervalRecordJson(time, record),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"sensor\": null, \"celsius\": null, "
              "\"level\": null, \"target\": null, \"state\": \"system\", \"fans\": [{\"index\": "
              "1, \"target_rpm\": null, \"actual_rpm\": 0}]}");
    record.fans.clear();
    record.sensor = "Tp01";
    // Rounds to zero at two decimals, where plain formatting would give -0.00; the expected text
    // has no sign.
    record.celsius = -0.001;
    EXPECT_EQ(intervalRecordJson(time, record),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"sensor\": \"Tp01\", \"celsius\": "
              "0.00, \"level\": null, \"target\": null, \"state\": \"system\", \"fans\": []}");
}

// An empty fan leaves its key out of an event, unlike the null of an interval record.
TEST(FollowRecordJson, EventsAndEndsNameThemselves) {
    EXPECT_EQ(eventRecordJson(time, FollowEvent::taken, std::nullopt),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"event\": \"taken\"}");
    EXPECT_EQ(eventRecordJson(time, FollowEvent::takenBack, 1),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"event\": \"taken_back\", \"fan\": "
              "1}");
    EXPECT_EQ(eventRecordJson(time, FollowEvent::released, std::nullopt),
              "{\"time\": \"2026-12-17T03:00:02.000+01:00\", \"event\": \"released\"}");
    struct Case {
        FollowEnd end;
        int status;
        // Empty leaves out fans_returned, as in the no_sensor case.
        std::optional<bool> returned;
        std::string tail; // after the time
    };
    const Case cases[] = {
        {FollowEnd::stopped, 0, true,
         "\"event\": \"stopped\", \"fans_returned\": true, "
         "\"status\": 0}"},
        {FollowEnd::stopped, 1, false,
         "\"event\": \"stopped\", \"fans_returned\": false, "
         "\"status\": 1}"},
        {FollowEnd::noSensor, 1, std::nullopt, "\"event\": \"no_sensor\", \"status\": 1}"},
        {FollowEnd::noFan, 1, true,
         "\"event\": \"no_fan\", \"fans_returned\": true, "
         "\"status\": 1}"},
        {FollowEnd::lostSensor, 1, true,
         "\"event\": \"lost_sensor\", \"fans_returned\": true, "
         "\"status\": 1}"},
        {FollowEnd::lostFan, 1, true,
         "\"event\": \"lost_fan\", \"fan\": 1, \"fans_returned\": "
         "true, \"status\": 1}"},
        {FollowEnd::reclaimed, 1, true,
         "\"event\": \"reclaimed\", \"fan\": 1, "
         "\"fans_returned\": true, \"status\": 1}"},
    };
    for (const Case& c : cases) {
        FollowOutcome outcome;
        outcome.end = c.end;
        // Set for each case, though just lost_fan and reclaimed have it in their text, so a fan
        // written for another end would fail.
        outcome.fan = 1;
        EXPECT_EQ(endRecordJson(time, outcome, c.status, c.returned),
                  "{\"time\": \"2026-12-17T03:00:02.000+01:00\", " + c.tail);
    }
}

} // namespace
} // namespace aeridon
