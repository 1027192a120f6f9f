// The state file that carries a simulated machine's values from one run to the next.
#include "driver_client.h"
#include "sim/simulator.h"
#include "sim/state_file.h"
#include "special_files.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint32_t settleMs = 1000;
constexpr std::uint32_t settleUs = settleMs * 1000;
const std::uint8_t newTarget[] = {0x00, 0x00, 0x48, 0x44};

sim::Machine stateMachine() {
    return test::MachineBuilder()
        .unlockSwitch()
        .key("F0Md", "ui8 ", {0x02})
        .key("F0Tg", "flt ", test::floatBytes(1200)) // 00 00 96 44
        .key("Fbad", "ui8 ", {0x00})
        .write(sim::Answer::refuse)
        .thermalManager(settleMs, 3)
        .build();
}

// Options with the state file at `path` whose problem lines land in `reported`.
sim::Options withState(const std::string& path, std::vector<std::string>& reported) {
    sim::Options options;
    options.statePath = path;
    options.report = [&reported](const std::string& line) { reported.push_back(line); };
    return options;
}

std::optional<test::Bytes> readAfterStart(const std::string& statePath, const char* key) {
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(statePath, reported));
    EXPECT_EQ(reported, std::vector<std::string>{});
    test::DriverClient client(simulator);
    if (!client.isOpen()) {
        return std::nullopt;
    }
    return client.read(key);
}

TEST(SimStateFile, AcceptedWritesAreSavedAndAppliedOnTheNextStart) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    {
        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(client.writeByte("Ftst", 1));
        simulator.pause(settleUs); // the thermal manager lets go of the target
        ASSERT_TRUE(client.write("F0Tg", newTarget));
        // A missing state is no problem.
        EXPECT_EQ(reported, std::vector<std::string>{});
        EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
    }
    const auto saved = nlohmann::json::parse(test::readFile(path));
    EXPECT_EQ(saved["keys"]["F0Tg"], "00 00 48 44");
    EXPECT_EQ(saved["keys"]["Ftst"], "01");

    EXPECT_EQ(readAfterStart(path, "F0Tg"), (test::Bytes{0x00, 0x00, 0x48, 0x44}));
}

TEST(SimStateFile, RefusedWriteSavesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::uint8_t one[] = {0x01};
    EXPECT_FALSE(client.write("Fbad", one));
    EXPECT_FALSE(client.write("F0Md", one)); // held by the thermal manager
    EXPECT_FALSE(std::filesystem::exists(path));
}

// An earlier run's unlock counts as a finished hand-over: the fans are free from the start and
// the mode keys read what the state holds.
TEST(SimStateFile, StateWithTheUnlockKeySetStartsHandedOver) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"Ftst": "01", "F0Md": "01"}})");

    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));

    EXPECT_FALSE(simulator.fansHeld());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.read("F0Md"), test::Bytes{0x01});
}

TEST(SimStateFile, KeysTheStateLeavesOutKeepTheMachineValues) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"F0Tg": "00 00 48 44"}})");
    EXPECT_EQ(readAfterStart(path, "F0Tg"), (test::Bytes{0x00, 0x00, 0x48, 0x44}));
    EXPECT_EQ(readAfterStart(path, "Ftst"), test::Bytes{0x00});
}

struct BadState {
    const char* name;
    const char* text; // null: the state path is a directory
    const char* reason;
};

class SimBadStateFile : public testing::TestWithParam<BadState> {};

TEST_P(SimBadStateFile, GivesOneLineAndNoService) {
    test::TempDir dir;
    std::string path = dir.file("state.json");
    if (GetParam().text == nullptr) {
        std::filesystem::create_directory(path);
    } else {
        test::writeFile(path, GetParam().text);
    }

    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));

    const std::vector<std::string> expected{"aeridon: simulated state " + path + ": " +
                                            GetParam().reason};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
    EXPECT_EQ(simulator.machine(), nullptr);
    EXPECT_FALSE(test::DriverClient(simulator).isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    States, SimBadStateFile,
    testing::Values(
        BadState{"Empty", "", "not valid JSON (at byte 1)"},
        BadState{"Truncated", R"({"keys": {"Ftst": "01")", "not valid JSON (at byte 23)"},
        BadState{"NotAnObject", "[]",
                 "must be an object with keys, an object, and optionally machine"},
        BadState{"KeysNotAnObject", R"({"keys": ["Ftst"]})",
                 "must be an object with keys, an object, and optionally machine"},
        BadState{"ExtraField", R"({"keys": {}, "clock": 5})",
                 "must be an object with keys, an object, and optionally machine"},
        BadState{"UnknownKey", R"({"keys": {"F9Md": "01"}})",
                 "keys.F9Md: the machine has no such key"},
        BadState{"ValueNotHex", R"({"keys": {"Ftst": "0x01"}})",
                 "keys.Ftst: must be 0 to 32 hex bytes"},
        BadState{"ValueNotText", R"({"keys": {"Ftst": 1}})",
                 "keys.Ftst: must be 0 to 32 hex bytes"},
        BadState{
            "ValueTooLong",
            R"({"keys": {"F0Tg": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20"}})",
            "keys.F0Tg: must be 0 to 32 hex bytes"},
        BadState{"Directory", nullptr, "Is a directory"}),
    [](const testing::TestParamInfo<BadState>& info) { return info.param.name; });

// A state that cannot be saved is reported once, however many writes follow.
TEST(SimStateFile, SaveFailureIsReportedOnce) {
    test::TempDir dir;
    const std::string path = dir.file("missing-dir/state.json");
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    EXPECT_EQ(reported, std::vector<std::string>{}); // nothing to load is no problem
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_TRUE(client.write("F0Tg", newTarget));
    EXPECT_TRUE(client.writeByte("Ftst", 1));

    const std::vector<std::string> expected{"aeridon: simulated state " + path +
                                            ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
}

// Without a report callback the lines are still kept.
TEST(SimStateFile, ProblemsAreKeptWithoutAReportCallback) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, "[]");
    sim::Options options;
    options.statePath = path;
    sim::Simulator simulator(stateMachine(), options);
    EXPECT_EQ(simulator.problems(),
              std::vector<std::string>{
                  "aeridon: simulated state " + path +
                  ": must be an object with keys, an object, and optionally machine"});
    EXPECT_EQ(simulator.machine(), nullptr);
}

// --- the machine a state belongs to ---

// A saved state names its machine: the model (null when there is none) and the fingerprint of
// the machine's key names, types and sizes.
TEST(SimStateFile, SavedStateNamesItsMachine) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    for (const std::optional<std::string>& model :
         {std::optional<std::string>(), std::optional<std::string>("Mac15,10")}) {
        SCOPED_TRACE(model.value_or("no model"));
        std::filesystem::remove(path);
        sim::Machine machine = stateMachine();
        machine.model = model;
        std::vector<std::string> reported;
        sim::Simulator simulator(machine, withState(path, reported));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.writeByte("Ftst", 1));

        auto saved = nlohmann::json::parse(test::readFile(path));
        const nlohmann::json expected = {
            {"model", model ? nlohmann::json(*model) : nlohmann::json(nullptr)},
            {"keys", sim::machineFingerprint(machine)}};
        EXPECT_EQ(saved["machine"], expected);
        EXPECT_EQ(saved.size(), 2u);
        EXPECT_EQ(reported, std::vector<std::string>{});
    }
}

// A model given in code need not be UTF-8; its state is saved all the same (with the stray
// byte replaced) and known as this machine's on the next start.
TEST(SimStateFile, ModelThatIsNotUtf8IsSavedAndKnownAgain) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    sim::Machine machine = stateMachine();
    machine.model = "Mac\xff,1";
    std::vector<std::string> reported;
    {
        sim::Simulator simulator(machine, withState(path, reported));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.writeByte("Ftst", 1));
    }
    auto saved = nlohmann::json::parse(test::readFile(path));
    EXPECT_EQ(saved["machine"]["model"], "Mac\xef\xbf\xbd,1");
    sim::Simulator again(machine, withState(path, reported));
    ASSERT_NE(again.machine(), nullptr);
    EXPECT_EQ(again.machine()->findKey("Ftst")->value[0], 0x01);
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// The fingerprint as documented: FNV-1a (64 bits) over "<name><type><size>;" for each key, in
// the order of the names, as 16 hex digits.
TEST(SimStateFile, FingerprintIsTheDocumentedHash) {
    EXPECT_EQ(sim::machineFingerprint(test::MachineBuilder().build()), "cbf29ce484222325");
    const sim::Machine machine =
        test::MachineBuilder().unlockSwitch().key("F0Md", "ui8 ", {0x02}).build();
    EXPECT_EQ(sim::machineFingerprint(machine), "1aea23c71261aa33");
}

// A state is another machine's when the model or any key's name, type or size differs, or when
// its "machine" field is not what this machine's state would hold. Values and answer policies
// do not make another machine.
TEST(SimStateFile, StateOfAnotherMachineIsRefused) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> change; // makes the machine the state was saved on
        bool another;
    };
    const Case cases[] = {
        {"same machine", [](sim::Machine&) {}, false},
        {"a model", [](sim::Machine& m) { m.model = "Mac15,10"; }, true},
        {"an empty model", [](sim::Machine& m) { m.model = ""; }, true},
        {"a key more",
         [](sim::Machine& m) {
             m.keys.push_back(m.keys.back());
             m.keys.back().name = "Fnew";
         },
         true},
        {"a key less", [](sim::Machine& m) { m.keys.pop_back(); }, true},
        {"a renamed key", [](sim::Machine& m) { m.keys[1].name = "F1Md"; }, true},
        {"another type", [](sim::Machine& m) { m.keys[1].type = "ui16"; }, true},
        {"another size", [](sim::Machine& m) { m.keys[1].size = 2; }, true},
        {"keys in another order", [](sim::Machine& m) { std::swap(m.keys[0], m.keys[1]); }, false},
        {"other values",
         [](sim::Machine& m) {
             m.keys[1].value[0] = 0x07;
             m.keys[1].fileValue[0] = 0x07;
         },
         false},
        {"other answers",
         [](sim::Machine& m) {
             m.keys[1].read = sim::Answer::fail;
             m.keys[1].refuseWrites = 5;
             m.writesNeedRoot = true;
             m.thermalManager.reset();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine other = stateMachine();
        c.change(other);
        test::TempDir dir;
        const std::string path = dir.file("state.json");
        test::writeFile(path, sim::formatState(other));

        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));

        const std::vector<std::string> expected =
            c.another ? std::vector<std::string>{"aeridon: simulated state " + path +
                                                 ": made for another machine"}
                      : std::vector<std::string>{};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator.problems(), expected);
        EXPECT_EQ(simulator.machine() == nullptr, c.another);
    }
}

// Only the exact "machine" of this machine is taken; anything else in its place, however
// near, is another machine's. States saved before there was a "machine" field are read as
// ever (the tests above write such states).
TEST(SimStateFile, MachineFieldMustBeExactlyThisMachine) {
    const std::string fingerprint = sim::machineFingerprint(stateMachine());
    const std::string accepted =
        R"({"machine": {"model": null, "keys": ")" + fingerprint + R"("}, "keys": {"Ftst": "01"}})";
    const std::string others[] = {
        R"({"machine": null, "keys": {}})",
        R"({"machine": 5, "keys": {}})",
        R"({"machine": {}, "keys": {}})",
        R"({"machine": {"keys": ")" + fingerprint + R"("}, "keys": {}})",
        R"({"machine": {"model": "", "keys": ")" + fingerprint + R"("}, "keys": {}})",
        R"({"machine": {"model": null, "keys": ")" + fingerprint + R"(", "x": 1}, "keys": {}})",
        R"({"machine": {"model": null, "keys": "0000000000000000"}, "keys": {}})",
        // Not one of this machine's keys: still "another machine", not "no such key".
        R"({"machine": {"model": "Mac14,6", "keys": ")" + fingerprint +
            R"("}, "keys": {"F9Md": "01"}})",
    };
    {
        sim::Machine machine = stateMachine();
        std::string error;
        EXPECT_TRUE(sim::applyState(accepted, machine, error)) << error;
        EXPECT_EQ(machine.findKey("Ftst")->value[0], 0x01);
    }
    for (const std::string& text : others) {
        SCOPED_TRACE(text);
        sim::Machine machine = stateMachine();
        std::string error;
        EXPECT_FALSE(sim::applyState(text, machine, error));
        EXPECT_EQ(error, "made for another machine");
    }
}

// --- files that are no state file ---

class SimStateFileKind : public testing::TestWithParam<test::SpecialFileCase> {};

TEST_P(SimStateFileKind, IsRefusedWithoutReadingIt) {
    test::TempDir dir;
    const std::string path = test::makeSpecialFile(GetParam().kind, dir);
    std::vector<std::string> reported;

    const auto simulator = test::withoutHanging(path, [&] {
        return std::make_unique<sim::Simulator>(stateMachine(), withState(path, reported));
    });

    const std::vector<std::string> expected{"aeridon: simulated state " + path + ": " +
                                            GetParam().reason};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
    EXPECT_EQ(simulator->machine(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimStateFileKind, testing::ValuesIn(test::specialFileCases()),
                         [](const testing::TestParamInfo<test::SpecialFileCase>& info) {
                             return info.param.name;
                         });

// --- how a state is written ---

std::set<std::string> filesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A link planted where a temporary file with a predictable name would be written is not
// followed: the file it points at keeps its contents. And no temporary file is left behind.
TEST(SimStateFile, PlantedLinksBesideTheStateAreNotFollowed) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    const std::string victim = dir.file("victim");
    test::writeFile(victim, "precious");
    const std::string planted[] = {"state.json.tmp." + std::to_string(getpid()), "state.json.tmp",
                                   "state.json.XXXXXX", "state.json.new"};
    for (const std::string& name : planted) {
        ASSERT_EQ(symlink(victim.c_str(), dir.file(name).c_str()), 0);
    }

    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    ASSERT_TRUE(client.writeByte("Ftst", 0));

    EXPECT_EQ(test::readFile(victim), "precious");
    for (const std::string& name : planted) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name))) << name;
    }
    std::set<std::string> expected{"state.json", "state.json.lock", "victim"};
    expected.insert(std::begin(planted), std::end(planted));
    EXPECT_EQ(filesIn(dir.path()), expected);
    EXPECT_EQ(nlohmann::json::parse(test::readFile(path))["keys"]["Ftst"], "00");
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// A state path that is a link (or a chain of them) stays one: the state is read from and saved
// to the file it finally names, which is created if it does not exist yet. The lock is beside
// that file, so runs that reach one state through different links share it.
TEST(SimStateFile, StatePathThatIsALinkUpdatesItsTarget) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it holds ("@" = dir)
        const char* statePath;
        bool targetExists;
    };
    const Case cases[] = {
        {"relative link", {{"link.json", "real/state.json"}}, "link.json", true},
        {"absolute link", {{"link.json", "@/real/state.json"}}, "link.json", true},
        {"chain of links",
         {{"first.json", "second.json"},
          {"second.json", "real/link.json"},
          {"real/link.json", "state.json"}},
         "first.json",
         true},
        {"dangling link", {{"link.json", "real/state.json"}}, "link.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::filesystem::create_directory(dir.file("real"));
        const std::string target = dir.file("real/state.json");
        if (c.targetExists) {
            test::writeFile(target, R"({"keys": {"F0Tg": "00 00 48 44"}})");
        }
        for (const auto& [link, holds] : c.links) {
            const std::string text = holds.starts_with('@') ? dir.path() + holds.substr(1) : holds;
            ASSERT_EQ(symlink(text.c_str(), dir.file(link).c_str()), 0) << link;
        }
        const std::string path = dir.file(c.statePath);

        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        const test::Bytes before =
            c.targetExists ? test::Bytes{0x00, 0x00, 0x48, 0x44} : test::floatBytes(1200);
        EXPECT_EQ(client.read("F0Tg"), before);
        ASSERT_TRUE(client.writeByte("Ftst", 1));

        for (const auto& [link, holds] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
        }
        auto saved = nlohmann::json::parse(test::readFile(target));
        EXPECT_EQ(saved["keys"]["Ftst"], "01");
        EXPECT_EQ(saved["keys"]["F0Tg"], c.targetExists ? "00 00 48 44" : "00 00 96 44");
        EXPECT_EQ(filesIn(dir.file("real")).count("state.json.lock"), 1u);
        EXPECT_EQ(reported, std::vector<std::string>{});
    }
}

// A loop of links is no state file: not to read at the start, nor to save to later.
TEST(SimStateFile, LoopOfLinksIsRefused) {
    test::TempDir dir;
    const std::string path = dir.file("a.json");
    const std::string loop = ": Too many levels of symbolic links";
    const auto makeLoop = [&] {
        ASSERT_EQ(symlink("b.json", path.c_str()), 0);
        ASSERT_EQ(symlink("a.json", dir.file("b.json").c_str()), 0);
    };
    {
        makeLoop();
        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));
        EXPECT_EQ(reported, std::vector<std::string>{"aeridon: simulated state " + path + loop});
        EXPECT_EQ(simulator.machine(), nullptr);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(dir.file("b.json"));
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    makeLoop();
    test::DriverClient client(simulator);
    EXPECT_TRUE(client.writeByte("Ftst", 1));
    EXPECT_EQ(reported, std::vector<std::string>{"aeridon: simulated state " + path + loop});
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
}

// The saved file keeps the permissions of the file it replaces; a new one gets what creating
// it gives (not the temporary file's own 0600).
TEST(SimStateFile, SavedFileKeepsItsPermissions) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    const auto modeAfterSave = [&](std::optional<mode_t> before) {
        std::filesystem::remove(path);
        if (before) {
            test::writeFile(path, R"({"keys": {}})");
            chmod(path.c_str(), *before);
        }
        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));
        test::DriverClient client(simulator);
        EXPECT_TRUE(client.writeByte("Ftst", 1));
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    };
    const mode_t mask = umask(022);
    EXPECT_EQ(modeAfterSave(0640), 0640u);
    EXPECT_EQ(modeAfterSave(0604), 0604u);
    EXPECT_EQ(modeAfterSave(std::nullopt), 0644u);
    umask(027);
    EXPECT_EQ(modeAfterSave(std::nullopt), 0640u);
    umask(mask);
}

// --- two runs on one state file ---

sim::Machine twoRunMachine() {
    return test::MachineBuilder()
        .key("AAAA", "ui8 ", {0x00})
        .key("BBBB", "ui8 ", {0x00})
        .key("CCCC", "ui8 ", {0x00})
        .build();
}

std::string stateKeys(const std::string& path) {
    auto keys = nlohmann::json::parse(test::readFile(path))["keys"];
    return keys["AAAA"].get<std::string>() + " " + keys["BBBB"].get<std::string>() + " " +
           keys["CCCC"].get<std::string>();
}

// Each save puts only what its own run changed on the file as it is then: one run's writes
// never undo the other's, though each started from the same state and answers from its own.
TEST(SimStateFile, TwoRunsKeepEachOthersWrites) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"CCCC": "09"}})");
    std::vector<std::string> reported;
    sim::Simulator first(twoRunMachine(), withState(path, reported));
    sim::Simulator second(twoRunMachine(), withState(path, reported));
    test::DriverClient one(first);
    test::DriverClient two(second);

    ASSERT_TRUE(one.writeByte("AAAA", 1));
    EXPECT_EQ(stateKeys(path), "01 00 09");
    ASSERT_TRUE(two.writeByte("BBBB", 2));
    EXPECT_EQ(stateKeys(path), "01 02 09");
    ASSERT_TRUE(one.writeByte("AAAA", 3));
    EXPECT_EQ(stateKeys(path), "03 02 09");
    ASSERT_TRUE(two.writeByte("CCCC", 4));
    EXPECT_EQ(stateKeys(path), "03 02 04");
    // A write of the value a key already holds changes nothing, and so undoes nothing.
    ASSERT_TRUE(one.writeByte("CCCC", 9));
    EXPECT_EQ(stateKeys(path), "03 02 04");
    // The same key written by both: the later write counts.
    ASSERT_TRUE(one.writeByte("BBBB", 5));
    EXPECT_EQ(stateKeys(path), "03 05 04");
    ASSERT_TRUE(two.writeByte("BBBB", 6));
    EXPECT_EQ(stateKeys(path), "03 06 04");

    // Each run answers from its own values.
    EXPECT_EQ(one.read("CCCC"), test::Bytes{0x09});
    EXPECT_EQ(two.read("AAAA"), test::Bytes{0x00});
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// Two runs writing at the same time, on two threads: the lock keeps every save's read, merge
// and rename apart, so the last value each run wrote is what the file holds.
TEST(SimStateFile, RunsWritingAtOnceLoseNothing) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    constexpr int writes = 60;
    const auto run = [&path](const char* key) {
        std::vector<std::string> reported;
        sim::Simulator simulator(twoRunMachine(), withState(path, reported));
        test::DriverClient client(simulator);
        for (int i = 1; i <= writes; ++i) {
            EXPECT_TRUE(client.writeByte(key, static_cast<std::uint8_t>(i)));
        }
        EXPECT_EQ(reported, std::vector<std::string>{});
    };
    std::thread first(run, "AAAA");
    std::thread second(run, "BBBB");
    run("CCCC");
    first.join();
    second.join();
    EXPECT_EQ(stateKeys(path), "3c 3c 3c");
}

// A state file that another run turned into something this run cannot merge with is left as
// it is, and said once.
TEST(SimStateFile, StateReplacedByAnotherMachineIsNotOverwritten) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    std::vector<std::string> reported;
    sim::Simulator simulator(twoRunMachine(), withState(path, reported));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.writeByte("AAAA", 1));
    const std::string other = sim::formatState(stateMachine());
    test::writeFile(path, other);

    EXPECT_TRUE(client.writeByte("AAAA", 2));
    EXPECT_TRUE(client.writeByte("BBBB", 2));

    EXPECT_EQ(test::readFile(path), other);
    const std::vector<std::string> expected{"aeridon: simulated state " + path +
                                            ": made for another machine"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
}

} // namespace
} // namespace aeridon
