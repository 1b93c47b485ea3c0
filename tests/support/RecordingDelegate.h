/*
 * Turns each delegate callback into an Event appended to one mutex-guarded list, which a test can
 * then query. The queries go through events(), which copies the list under the lock, so they
 * search their own snapshot without holding it. Two queries made while callbacks still arrive can
 * therefore see different histories.
 */
#pragma once
// A RepairFileDelegate that records every message in order (thread-safe).

#include <mutex>
#include <string>
#include <vector>

#include "repair/RepairFileDelegate.h"

namespace vr::test {

class RecordingDelegate : public RepairFileDelegate {
 public:
  struct Event {
    std::string kind;  // "reference", "task", "progress", "error", "complete", "attribute"
    std::string a;
    std::string b;
    int32_t number = 0;
    std::string detail = {};  // an error's detail
  };

  void moveBackToSelectReferenceFile() override { add({"reference", "", "", 0}); }
  void repairFileDidStartPerformingTask(const std::string& task) override { add({"task", task, "", 0}); }
  void repairFileCurrentTaskProgress(int32_t percent) override { add({"progress", "", "", percent}); }
  void repairFileDidFailWithError(const RepairError& e) override {
    // The domain goes in a and the reason text in b, so attribute() must check kind before it
    // compares a with a key.
    add({"error", e.domain, e.reason(), e.code, e.detail});
  }
  void repairFileDidComplete() override { add({"complete", "", "", 0}); }
  void repairFileAttribute(const std::string& k, const std::string& v) override {
    add({"attribute", k, v, 0});
  }

  std::vector<Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  // Kinds other than progress, in order.
  std::vector<std::string> kinds(bool withProgress = false) const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (withProgress || e.kind != "progress") out.push_back(e.kind);
    return out;
  }
  int count(const std::string& kind) const {
    int n = 0;
    // The comparison adds 1 or 0; an unknown kind gives 0.
    for (auto& e : events()) n += e.kind == kind;
    return n;
  }
  // The first error's code, or 0.
  int32_t errorCode() const {
    for (auto& e : events())
      if (e.kind == "error") return e.number;
    return 0;
  }
  // The first error's detail, or "".
  std::string errorDetail() const {
    for (auto& e : events())
      if (e.kind == "error") return e.detail;
    return {};
  }
  // The first value reported for a key wins, and a missing key looks the same as an empty value.
  std::string attribute(const std::string& key) const {
    for (auto& e : events())
      if (e.kind == "attribute" && e.a == key) return e.b;
    return {};
  }

 private:
  void add(Event e) {
    std::lock_guard l(m_);
    events_.push_back(std::move(e));
  }
  // Mutable so that the const events() can lock it.
  mutable std::mutex m_;
  std::vector<Event> events_;
};

}  // namespace vr::test
