// "aeridon service" on a simulated Mac whose files lie under a folder of the test's own: what
// install, uninstall and status write, remove and show, and every launchctl call they make, in
// order. Each runs the command line in process, so that the same Mac's trace and files can be
// read once the run has ended.
#include "sim/launchd.h"
#include "support/command_line.h"
#include "support/shipped_machines.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace aeridon {
namespace {

namespace fs = std::filesystem;

// Both paths are the Mac's own, as the tool's messages and launchctl calls name them. To open one
// of these files, a test must go through MacFiles::path, which puts it under the test's folder.
const std::string plistPath = "/Library/LaunchDaemons/org.aeridon.follow.plist";
const std::string rotationPath = "/etc/newsyslog.d/org.aeridon.follow.conf";
// Closes the message of each refusal that ends with status 2; the cases add the line break after
// it.
const std::string usage =
    "Usage: aeridon service install [<follow arguments>] | uninstall | status";
// What install writes when it is given no arguments. The first test spells the same words out one
// by one for the property list, so a changed default has to be changed in both places.
const std::string defaultArguments =
    "--target 80 --sensor cpu --interval 2 --hysteresis 3 --auto-below 55 --timestamps";
// The whole standard error of a first install, in order: the property list, the rotation file,
// then the load. It is built from the strings above and has to stay below them, because globals of
// one source file are constructed in the order they are defined.
const std::string installedLines =
    "aeridon: wrote " + plistPath + ": /usr/local/bin/aeridon follow " + defaultArguments +
    "\n"
    "aeridon: wrote " +
    rotationPath +
    ": /var/log/aeridon.log is rotated at 1 MB, 5 kept\n"
    "aeridon: loaded org.aeridon.follow: follow runs now and whenever the Mac starts\n";

// A Mac's own files as a fresh macOS has them, under a folder of the test: the folders the
// service writes into, and the tool installed by root at /usr/local/bin/aeridon.
class MacFiles {
  public:
    // Folders come first, then the tool, then the modes, since each step needs what the one before
    // it made.
    MacFiles() {
        for (const char* folder :
             {"Library/LaunchDaemons", "etc/newsyslog.d", "var/log", "usr/local/bin"}) {
            // Makes the parents as well, so "usr/local/bin" also brings "usr" and "usr/local".
            // Their modes depend on the umask of whoever runs the test, which is why the loop
            // below sets them outright.
            fs::create_directories(path(folder));
        }
        // The contents do not matter: the command line runs in process, and install is only tested
        // on whether this file is there and who could change it.
        test::writeFile(path("usr/local/bin/aeridon"), "the tool");
        // The empty name is the test's folder itself, standing for "/". Install refuses when a
        // folder above the tool is open to everyone, so each one on the way to it gets a known
        // mode that only its owner can write with.
        for (const char* folder : {"", "usr", "usr/local", "usr/local/bin", "Library",
                                   "Library/LaunchDaemons", "etc", "etc/newsyslog.d", "var"}) {
            ::chmod(path(folder).c_str(), 0755);
        }
    }

    // The path of the Mac's file `macPath` ("Library/..." or "/Library/...") in the test's folder.
    std::string path(const std::string& macPath) const {
        // Adds a slash only where one is missing: "usr" and "/usr" both give the folder's path
        // followed by "/usr", and an empty path gives the folder with nothing after it.
        return root_.path() + (macPath.starts_with('/') || macPath.empty() ? "" : "/") + macPath;
    }
    bool exists(const std::string& macPath) const { return fs::exists(path(macPath)); }
    std::string read(const std::string& macPath) const { return test::readFile(path(macPath)); }
    // The simulated Mac and sim::runLaunchctl must be given this same folder; that is how a
    // bootout made by a test shows in the next status.
    const std::string& root() const { return root_.path(); }

  private:
    // The only state that lasts from one run to the next. Every runService builds a new simulated
    // Mac over this folder, so an uninstall or a status finds what an earlier install left here.
    test::TempDir root_;
};

// What one run said and did, copied out of the simulated Mac, which is gone when runService
// returns.
struct ServiceRun {
    test::CommandRun run;
    std::string standardOutput;
    // The launchctl calls, and whether the SMC was asked anything.
    std::vector<std::string> launchctl;
    // Tells a run refused on its command line, its user or its tool's path from one that got as
    // far as looking for fans.
    bool smcAsked = false;
};

// Runs "aeridon service" with `args` after it, as root on an M3 unless told otherwise. `args` is
// taken by value because "service" is put in front of it, so callers pass only what follows that
// word.
ServiceRun runService(const MacFiles& files, std::vector<const char*> args,
                      const char* machine = "m3.json", std::uint32_t user = 0) {
    sim::Options options;
    options.systemRoot = files.root();
    options.effectiveUser = user;
    const test::SimulatedMac mac(test::shippedMachine(machine), options);
    args.insert(args.begin(), "service");
    // The braces matter: a braced list is evaluated from left to right, so the command has run
    // before its standard output is read. Arguments in a plain function call would carry no such
    // promise.
    ServiceRun result{
        test::runInProcess(mac, args), test::standardOutput(mac.simulator()), {}, false};
    for (const std::string& op : test::operations(mac.simulator())) {
        if (op.starts_with("launchctl ")) {
            // Kept whole, with the word launchctl, and in the order made, so a test can compare
            // the complete list and catch an extra call as well as a missing one.
            result.launchctl.push_back(op);
        } else if (op.starts_with("info ") || op.starts_with("read ") || op.starts_with("index ")) {
            // Only these three kinds of question count. An operation that starts with another
            // word, such as "write", leaves the flag as it is.
            result.smcAsked = true;
        }
    }
    return result;
}

// On a Mac with nothing installed, one bootstrap is the only launchctl call: there is no service
// to unload first.
TEST(ServiceInstall, WithTheDefaultsWritesBothFilesAndLoadsTheList) {
    const MacFiles files;
    const ServiceRun installed = runService(files, {"install"});
    EXPECT_EQ(installed.run.status, 0);
    EXPECT_EQ(installed.run.standardError, installedLines);
    EXPECT_EQ(installed.launchctl,
              (std::vector<std::string>{"launchctl bootstrap system " + plistPath}));

    const std::string plist = files.read(plistPath);
    // The expected text starts at the opening of the array, so the tool's path has to be its first
    // element and follow its second.
    std::string expectedArguments = "\t<array>\n\t\t<string>/usr/local/bin/aeridon</string>\n"
                                    "\t\t<string>follow</string>\n";
    // One string element for each word, because launchd hands the elements to the program as they
    // are, with no shell to split "--target 80" in two.
    for (const char* argument : {"--target", "80", "--sensor", "cpu", "--interval", "2",
                                 "--hysteresis", "3", "--auto-below", "55", "--timestamps"}) {
        expectedArguments += std::string("\t\t<string>") + argument + "</string>\n";
    }
    // Ending the match at the closing tag proves that nothing comes after --timestamps.
    EXPECT_NE(plist.find(expectedArguments + "\t</array>"), std::string::npos) << plist;
    EXPECT_NE(plist.find("<key>Label</key>\n\t<string>org.aeridon.follow</string>"),
              std::string::npos);
    // The same log that the rotation line below names and that status shows the end of.
    EXPECT_NE(plist.find("<key>StandardErrorPath</key>\n\t<string>/var/log/aeridon.log</string>"),
              std::string::npos);
    // With SuccessfulExit false, launchd starts follow again after a failure and leaves it stopped
    // once it has ended with status 0.
    EXPECT_NE(plist.find("<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n"
                         "\t\t<false/>\n\t</dict>"),
              std::string::npos);
    // In newsyslog's fields, 5 is the number of old logs kept and 1024 the size in kilobytes, the
    // "1 MB, 5 kept" of the install message. The star means that no time of day triggers a
    // rotation, only the size.
    EXPECT_EQ(test::linesOf(files.read(rotationPath)).back(),
              "/var/log/aeridon.log\troot:wheel\t644\t5\t1024\t*\tJ");
    for (const std::string& written : {plistPath, rotationPath}) {
        struct stat info {};
        // An assertion, not an expectation: if stat failed, the mode checked next would be the
        // zero that `info` starts with.
        ASSERT_EQ(::stat(files.path(written).c_str(), &info), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode
        // has to be 0644 exactly.
        EXPECT_EQ(info.st_mode & 07777, 0644u) << written;
    }
}

// Given arguments replace the defaults as a whole: no --interval or --hysteresis is mixed in, and
// only --timestamps is added at the end.
TEST(ServiceInstall, GivenArgumentsAreWrittenEscapedWithTheTimestampsAdded) {
    const MacFiles files;
    const ServiceRun installed =
        runService(files, {"install", "60:0,80:100", "--fan", "1", "--sensor", "TC0P"});
    EXPECT_EQ(installed.run.status, 0) << installed.run.standardError;
    EXPECT_EQ(test::linesOf(installed.run.standardError).front(),
              "aeridon: wrote " + plistPath +
                  ": /usr/local/bin/aeridon follow 60:0,80:100 --fan 1 --sensor TC0P --timestamps");
    // The match runs from follow to the end of the array without a gap, so a default slipped in
    // between would fail it.
    EXPECT_NE(files.read(plistPath).find("\t\t<string>follow</string>\n"
                                         "\t\t<string>60:0,80:100</string>\n"
                                         "\t\t<string>--fan</string>\n\t\t<string>1</string>\n"
                                         "\t\t<string>--sensor</string>\n"
                                         "\t\t<string>TC0P</string>\n"
                                         "\t\t<string>--timestamps</string>\n\t</array>"),
              std::string::npos);
}

// The second install finds the first one through the shared folder.
TEST(ServiceInstall, OverAnInstalledServiceUnloadsItFirstAndReplacesIt) {
    const MacFiles files;
    ASSERT_EQ(runService(files, {"install"}).run.status, 0);
    const ServiceRun again = runService(files, {"install", "40:0,90:100"});
    EXPECT_EQ(again.run.status, 0) << again.run.standardError;
    // The order is the point: launchd does not load a label that is already loaded, so the bootout
    // has to come before the bootstrap.
    EXPECT_EQ(again.launchctl,
              (std::vector<std::string>{"launchctl bootout system/org.aeridon.follow",
                                        "launchctl bootstrap system " + plistPath}));
    // The message says "replaced" where a first install says "wrote".
    EXPECT_EQ(test::linesOf(again.run.standardError).front(),
              "aeridon: replaced " + plistPath +
                  ": /usr/local/bin/aeridon follow 40:0,90:100 --timestamps");
    EXPECT_NE(files.read(plistPath).find("<string>40:0,90:100</string>"), std::string::npos);
}

// Each refusal writes nothing and calls no launchctl.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<const char*> args;
    const char* machine;
    std::uint32_t user;
    // A folder of the Mac that anyone may write into, or none; "-<path>": a file taken away.
    const char* openFolder;
    // 2 when the command line itself is wrong, 1 when the command is well formed but the user, the
    // tool's path or the Mac's fans rule it out.
    int status;
    std::string standardError;
    // True only for the two cases without a fan to control. The others are turned down before the
    // SMC is asked anything.
    bool smcAsked;
};

class ServiceRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ServiceRefusal, WritesNothing) {
    const Refusal& refusal = GetParam();
    const MacFiles files;
    // "-<path>": the file is not there.
    if (*refusal.openFolder == '-') {
        // Skips the dash: "-usr/local/bin/aeridon" removes "usr/local/bin/aeridon".
        fs::remove(files.path(refusal.openFolder + 1));
    } else if (*refusal.openFolder != '\0') {
        ::chmod(files.path(refusal.openFolder).c_str(), 0777);
    }
    const ServiceRun run = runService(files, refusal.args, refusal.machine, refusal.user);
    EXPECT_EQ(run.run.status, refusal.status);
    EXPECT_EQ(run.run.standardError, refusal.standardError);
    EXPECT_EQ(run.smcAsked, refusal.smcAsked);
    EXPECT_TRUE(run.launchctl.empty());
    // Each case starts from a new folder holding neither file, so finding one here means that this
    // run wrote it.
    EXPECT_FALSE(files.exists(plistPath));
    EXPECT_FALSE(files.exists(rotationPath));
}

// The folder case opens usr/local, not the tool's own folder: whoever can write there could swap
// the whole bin folder, so the check has to climb above it. The missing fan is asked for by
// number, --fan 1, on a Mac that does have a fan, yet it gets the same message as the Mac without
// fans.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRefusal,
    testing::Values(
        Refusal{"fanless",
                {"install"},
                "m2-air.json",
                0,
                "",
                1,
                "aeridon: this Mac has no fans that Aeridon can control: the service is not "
                "installed\n",
                true},
        Refusal{"chosenFanMissing",
                {"install", "50:0,80:100", "--fan", "1"},
                "m1-mini.json",
                0,
                "",
                1,
                "aeridon: this Mac has no fans that Aeridon can control: the service is not "
                "installed\n",
                true},
        Refusal{"notRoot",
                {"install"},
                "m3.json",
                501,
                "",
                1,
                "aeridon: service install needs root: run it with sudo\n",
                false},
        Refusal{"badCurve",
                {"install", "50:0,40:100"},
                "m3.json",
                0,
                "",
                2,
                "aeridon: service: install: temperatures must rise: 40 after 50\n" + usage + "\n",
                false},
        Refusal{"folderOthersWrite",
                {"install"},
                "m3.json",
                0,
                "usr/local",
                1,
                "aeridon: /usr/local can be changed by everyone: install Aeridon where only root "
                "can write, such as /usr/local/bin\n",
                false},
        Refusal{"toolMissing",
                {"install"},
                "m3.json",
                0,
                "-usr/local/bin/aeridon",
                1,
                "aeridon: cannot tell who can change /usr/local/bin/aeridon: No such file or "
                "directory\n",
                false},
        Refusal{"noAction",
                {},
                "m3.json",
                0,
                "",
                2,
                "aeridon: service: install, uninstall or status is missing\n" + usage + "\n",
                false},
        Refusal{"unknownAction",
                {"start"},
                "m3.json",
                0,
                "",
                2,
                "aeridon: service: unknown action start\n" + usage + "\n",
                false},
        Refusal{"optionAfterStatus",
                {"status", "--json"},
                "m3.json",
                0,
                "",
                2,
                "aeridon: service: status: unknown option --json\n" + usage + "\n",
                false},
        Refusal{"wordAfterUninstall",
                {"uninstall", "now"},
                "m3.json",
                0,
                "",
                2,
                "aeridon: service: uninstall: unexpected word now\n" + usage + "\n",
                false},
        Refusal{"uninstallNotRoot",
                {"uninstall"},
                "m3.json",
                501,
                "",
                1,
                "aeridon: service uninstall needs root: run it with sudo\n",
                false}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(ServiceUninstall, UnloadsTheServiceAndRemovesBothFiles) {
    const MacFiles files;
    ASSERT_EQ(runService(files, {"install"}).run.status, 0);
    const ServiceRun removed = runService(files, {"uninstall"});
    EXPECT_EQ(removed.run.status, 0);
    EXPECT_EQ(removed.run.standardError,
              "aeridon: unloaded org.aeridon.follow: launchd stopped follow\n"
              "aeridon: removed " +
                  plistPath + " and " + rotationPath + "\n");
    // The print comes first and tells whether the service is loaded; the bootout follows only when
    // it is, as the next test shows.
    EXPECT_EQ(removed.launchctl,
              (std::vector<std::string>{"launchctl print system/org.aeridon.follow",
                                        "launchctl bootout system/org.aeridon.follow"}));
    EXPECT_FALSE(files.exists(plistPath));
    EXPECT_FALSE(files.exists(rotationPath));
    EXPECT_FALSE(removed.smcAsked);
}

// Having nothing to remove counts as success, so uninstall can be repeated.
TEST(ServiceUninstall, WithNothingInstalledSaysSoAndSucceeds) {
    const MacFiles files;
    const ServiceRun removed = runService(files, {"uninstall"});
    EXPECT_EQ(removed.run.status, 0);
    EXPECT_EQ(removed.run.standardError, "aeridon: the service is not installed\n");
    EXPECT_EQ(removed.launchctl,
              (std::vector<std::string>{"launchctl print system/org.aeridon.follow"}));
}

// Walks one Mac through three states in turn: nothing installed, installed and running, installed
// but unloaded. Each step builds on the files the last one left. The status runs use user 501,
// since only install and uninstall need root.
TEST(ServiceStatus, ShowsEachState) {
    const MacFiles files;
    const ServiceRun none = runService(files, {"status"}, "m3.json", 501);
    EXPECT_EQ(none.run.status, 0);
    EXPECT_EQ(none.standardOutput, "Service    org.aeridon.follow\n"
                                   "Installed  no\n"
                                   "Loaded     no\n"
                                   "Log        /var/log/aeridon.log (none yet)\n");
    EXPECT_FALSE(none.smcAsked);

    ASSERT_EQ(runService(files, {"install"}).run.status, 0);
    std::string log;
    // Twelve lines, two more than status shows, so that the cut is tested too.
    for (int line = 1; line <= 12; ++line) {
        log += "line ";
        log += std::to_string(line);
        log += '\n';
    }
    test::writeFile(files.path("var/log/aeridon.log"), log);
    const ServiceRun running = runService(files, {"status"}, "m3.json", 501);
    EXPECT_EQ(running.run.status, 0);
    std::string expected = "Service    org.aeridon.follow\n"
                           "Installed  " +
                           plistPath +
                           "\n"
                           "Runs       /usr/local/bin/aeridon follow " +
                           defaultArguments +
                           "\n"
                           "Loaded     yes\n"
                           "Follow     running, pid 401\n"
                           "Log        /var/log/aeridon.log, its last lines:\n";
    // Status shows the last ten lines, each indented by two spaces: of 12 lines, 3 to 12.
    for (int line = 3; line <= 12; ++line) {
        expected += "  line ";
        expected += std::to_string(line);
        expected += '\n';
    }
    EXPECT_EQ(running.standardOutput, expected);

    // Installed, then unloaded by hand: the list is there, launchd runs nothing.
    sim::runLaunchctl(files.root(), {"bootout", "system/org.aeridon.follow"});
    // The property list is still in place, so a status that judged by the file alone would wrongly
    // say loaded.
    const ServiceRun unloaded = runService(files, {"status"}, "m3.json", 501);
    EXPECT_NE(unloaded.standardOutput.find("Installed  " + plistPath + "\n"), std::string::npos);
    EXPECT_NE(unloaded.standardOutput.find("Loaded     no\n"), std::string::npos);
    // The search minds capitals: it rules out the "Follow" line with its pid, while the lower-case
    // follow in the label and in the "Runs" line does not count.
    EXPECT_EQ(unloaded.standardOutput.find("Follow"), std::string::npos);
}

} // namespace
} // namespace aeridon
