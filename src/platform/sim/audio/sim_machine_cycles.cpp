// Devices that share a cycle, grouped; their cycles run on a group's thread, as a
// manual clock advances, or when a test asks.

#include <algorithm>

#include "platform/sim/audio/device_group.h"
#include "platform/sim/audio/device_runtime.h"
#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

using namespace audio;

// Devices are split into connected sets, where an aggregate is joined to each present sub-device
// it holds. A set whose members match an existing group keeps that group. Any other set gets a new
// group with a chosen clock and an inherited phase. Groups no longer used are retired, and new
// ones are synced, outside mutex_.
void SimMachine::regroup() {
  std::vector<std::shared_ptr<DeviceGroup>> retired, fresh;
  {
    std::lock_guard g(mutex_);
    // Union-find over the present devices, joined through each aggregate's present subs.
    std::map<ObjectID, ObjectID> parent;
    std::map<ObjectID, std::shared_ptr<SimDevice>> byID;
    for (const auto& d : devices_) {
      parent[d->id] = d->id;
      byID[d->id] = d;
    }
    const auto root = [&](ObjectID id) {
      while (parent[id] != id) id = parent[id] = parent[parent[id]];
      return id;
    };
    for (const auto& d : devices_) {
      if (!d->isAggregate) continue;
      // A sub is joined only if it is the very object registered under its id, so a stale sub
      // object sharing an id does not pull devices together.
      for (const auto& sub : d->subs())
        if (sub->present && byID.count(sub->id) && byID[sub->id] == sub) parent[root(sub->id)] = root(d->id);
    }
    std::map<ObjectID, std::vector<std::shared_ptr<SimDevice>>> components;
    for (const auto& [id, d] : byID) components[root(id)].push_back(d);  // in order of id

    std::vector<std::shared_ptr<DeviceGroup>> groups;
    for (auto& component : components) {
      auto& members = component.second;
      // An unchanged membership keeps its existing group object, with its thread and deadline.
      auto kept = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->sameMembers(members); });
      if (kept != groups_.end()) {
        groups.push_back(*kept);
        continue;
      }
      // The clock: the master sub-device of the group's first aggregate.
      std::shared_ptr<SimDevice> clock;
      // The clock is the master of the first aggregate, in id order, whose master is a
      // non-aggregate member. Failing that it is the first non-aggregate member, and failing that
      // the first member. For example, members {2, 3, 7}, where aggregate 7 names device 3 as
      // master, are clocked by 3.
      for (const auto& d : members) {
        if (!d->isAggregate || clock) continue;
        const std::string* masterUID = masterUIDLocked(d->id);
        for (const auto& m : members)
          if (!m->isAggregate && masterUID && m->setup.uid == *masterUID) clock = m;
      }
      if (!clock) {
        for (const auto& m : members)
          if (!m->isAggregate && !clock) clock = m;
      }
      if (!clock) clock = members.front();
      auto group = std::make_shared<DeviceGroup>(members, clock, clock_, [this](ObjectID id) { notifyOverload(id); });
      // Keep the cycle's phase of a group it grew out of.
      for (const auto& old : groups_) {
        // If several old groups overlap the new one, the earliest pending deadline wins.
        if (!old->next) continue;
        for (const auto& m : members)
          if (std::count(old->members().begin(), old->members().end(), m) && (!group->next || *old->next < *group->next))
            group->next = old->next;
      }
      // A group that wants no cycles has no deadline. A wanted group with no inherited deadline
      // starts one period from now.
      if (!group->wanted()) group->next.reset();
      else if (!group->next) group->next = clock_.now() + group->period();
      groups.push_back(group);
      fresh.push_back(group);
    }
    for (const auto& old : groups_)
      if (std::find(groups.begin(), groups.end(), old) == groups.end()) retired.push_back(old);
    groups_.swap(groups);
  }
  // Retiring and syncing can wait on group threads, so they run after mutex_ is released.
  for (const auto& g : retired) g->retire();
  if (timing_ == Timing::RealTime)
    for (const auto& g : fresh) g->sync();
}

// The caller must hold mutex_. A device in no group gives null.
std::shared_ptr<DeviceGroup> SimMachine::groupOfLocked(ObjectID device) const {
  for (const auto& g : groups_)
    for (const auto& m : g->members())
      if (m->id == device) return g;
  return nullptr;
}

// Updates the group's deadline after clients start or stop. A device in no group is ignored.
void SimMachine::clientsChanged(const std::shared_ptr<SimDevice>& device) {
  std::shared_ptr<DeviceGroup> group;
  {
    std::lock_guard g(mutex_);
    group = groupOfLocked(device->id);
    if (!group) return;
    if (!group->wanted()) group->next.reset();
    else if (!group->next) group->next = clock_.now() + group->period();
  }
  if (timing_ == Timing::RealTime) group->sync();
}

std::optional<Instant> SimMachine::ClockDriver::nextDeadline() {
  // The earliest pending deadline across groups, or none when no group wants cycles.
  std::lock_guard g(machine->mutex_);
  std::optional<Instant> next;
  for (const auto& group : machine->groups_)
    if (group->next && (!next || *group->next < *next)) next = group->next;
  return next;
}

// Runs, on the advancing thread, each cycle that is due by `now`. A hold-up makes
// the next cycle that much later and, past the period, posts the overload notice.
void SimMachine::ClockDriver::clockAdvanced(Instant now) {
  // Reusing the machine's vector keeps its capacity from one advance to the next.
  auto& due = machine->due_;
  due.clear();
  {
    std::lock_guard g(machine->mutex_);
    for (const auto& group : machine->groups_)
      if (group->next && *group->next <= now) due.push_back(group);
  }
  // Each due group catches up until its deadline passes `now`. With period 10, next 100 and now
  // 125, cycles run at 100, 110 and 120, and next ends at 130. A hold of 15 moves next by 15
  // instead of 10 and posts an overload.
  for (const auto& group : due) {
    for (;;) {
      const Duration hold = group->runCycle(false);
      const Duration period = group->period();
      bool late = false, again = false;
      {
        std::lock_guard g(machine->mutex_);
        // The deadline can be cleared while the cycle runs, for example when the last client
        // stops. In that case the group stops here.
        if (!group->next) break;
        late = hold > period;
        *group->next += late ? hold : period;
        again = *group->next <= now && group->wanted();
      }
      if (late) group->postOverloads();
      if (!again) break;
    }
  }
  due.clear();
}

// Runs cycles on the caller's thread without touching the group's deadline. In real time runCycle
// is asked to sleep, and overloads are posted here only when it does not.
void SimMachine::runCycles(ObjectID device, int cycles) {
  std::shared_ptr<DeviceGroup> group;
  {
    std::lock_guard g(mutex_);
    group = groupOfLocked(device);
  }
  if (!group) return;
  const bool sleep = timing_ == Timing::RealTime;
  for (int i = 0; i < cycles; ++i) {
    const Duration hold = group->runCycle(sleep);
    if (!sleep && hold > group->period()) group->postOverloads();
  }
}

}  // namespace vorlane::platform::sim
