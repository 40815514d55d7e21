/*
 * Drives the supervisor for 2,000 simulated seconds under random device removals, returns, stalls
 * and overloads, then checks how it settles. Four devices each get three chains: chain n routes
 * input n to output n, and the third also has a plug-in. `present` maps each device UID to its
 * current object ID and `stalled` names the devices left stalled. After the loop, the remaining
 * stalls are cleared and time advances. Every present device must then be running and carrying
 * audio, and every absent one must be searching.
 */
#include <gtest/gtest.h>

#include <random>

#include "supervisor_fixture.h"

namespace vorlane::testing_supervisor {
namespace {

class SupervisorSoak : public SupervisorFixture {};

// Devices leave, return, stall and overload at random for 2,000 simulated seconds;
// at the end every chain whose device is present runs and carries audio.
TEST_F(SupervisorSoak, DevicesComingGoingStallingAndOverloading) {
  const std::vector<std::string> uids{"A", "B", "C", "D"};
  std::map<std::string, pa::ObjectID> present;
  for (const auto& uid : uids) present[uid] = addDevice(uid, "Box " + uid, 4, 4);
  std::vector<Chain> chains;
  for (const auto& uid : uids)
    for (int n = 1; n <= 3; ++n)
      chains.push_back(chain(uid + std::to_string(n), uid, {n}, {n}, n == 3 ? std::optional<std::string>("Sim Tune (m)")
                                                                            : std::nullopt));
  run(config(chains));

  // The fixed seed makes the 400 rounds of random choices the same on every run, so a failure
  // replays exactly.
  std::mt19937 random(20240611);
  std::set<std::string> stalled;
  for (int second = 0; second < 2000; second += 5) {
    // Each round picks one of the four devices and one of five actions; choice 4 leaves the round
    // idle.
    const std::string uid = uids[random() % uids.size()];
    switch (random() % 5) {
      case 0:
        if (present.contains(uid)) {
          machine.removeDevice(present[uid]);
          present.erase(uid);
          // Dropping the stall on removal keeps `stalled` within `present`, which the final
          // unstalling needs, since `present[uid]` on an absent UID would insert a default ID.
          stalled.erase(uid);
        }
        break;
      case 1:
        // A returning device gets a fresh ID that replaces the old entry, and it starts unstalled.
        if (!present.contains(uid)) present[uid] = addDevice(uid, "Box " + uid, 4, 4);
        break;
      case 2:
        if (present.contains(uid)) {
          // Each hit toggles: a running device stalls and a stalled one resumes.
          const bool stall = !stalled.contains(uid);
          machine.faults().setStalled(present[uid], stall);
          if (stall)
            stalled.insert(uid);
          else
            stalled.erase(uid);
        }
        break;
      case 3:
        if (present.contains(uid)) machine.faults().postOverload(present[uid]);
        break;
      default:
        break;
    }
    advance(5s, 500ms);
  }

  // Clearing the stalls still set lets every present device recover before the checks.
  for (const auto& uid : stalled) machine.faults().setStalled(present[uid], false);
  advance(8s, 250ms);
  const auto health = deviceHealth();
  for (const auto& [uid, id] : present) {
    EXPECT_TRUE(health.at(uid).isRunning()) << uid << ": " << health.at(uid).label();
    EXPECT_TRUE(carries(id, 0, 0)) << uid;
  }
  // An absent device must report searching with exactly this reason, not a stale running or failed
  // state.
  for (const auto& uid : uids) {
    if (present.contains(uid)) continue;
    EXPECT_EQ(health.at(uid), DeviceSupervisor::Health::searching("device " + uid + " not present"));
  }
}

}  // namespace
}  // namespace vorlane::testing_supervisor
