// Reference counting, the owning pointer and interface-name comparison.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/interface_name.h"
#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/instance.h"

namespace {

// Uses a probe object whose destructor bumps a global counter, so a test reads that counter to
// learn when, and how often, deletion happened. The fixture zeroes the counter before each of its
// tests. The first test walks one count up and down, the second races threads on a shared object,
// and the third moves ownership through QEL_interface_ptr. The name comparison at the end stands
// apart and needs no object.
class Probe;
std::atomic<int> destroyed{0};

class QELi_probe : public QELi_instance {};

class Probe final : public QEL_object<Probe, QELi_probe> {
 public:
  ~Probe() override { destroyed.fetch_add(1); }
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { destroyed = 0; }
};

TEST_F(InstanceTest, CountStartsAtOneAndTheLastReleaseDeletes) {
  auto* p = new Probe();
  EXPECT_EQ(p->ref_count(), 1);
  EXPECT_EQ(p->add_ref(), 2);
  p->release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->ref_count(), 1);
  p->release();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(InstanceTest, ConcurrentAddRefAndReleaseDeleteExactlyOnce) {
  constexpr int threads = 16;
  constexpr int rounds = 20000;
  for (int trial = 0; trial < 20; ++trial) {
    // SetUp clears the counter once per test, not once per trial, so each of the 20 trials starts
    // its own count here.
    destroyed = 0;
    auto* p = new Probe();
    for (int i = 0; i < threads; ++i) {
      p->add_ref();  // one reference per worker, dropped by its last release
    }
    // The 16 worker references exist before the creator drops its own, so the count goes from 17
    // to 16 and no thread can start on a deleted object.
    p->release();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([p] {
        for (int r = 0; r < rounds; ++r) {
          p->add_ref();
          p->release();
        }
        // Each loop pass nets zero, so the count reaches zero at the last of these 16 releases,
        // whichever thread makes it.
        p->release();
      });
    }
    for (auto& w : workers) {
      w.join();
    }
    EXPECT_EQ(destroyed, 1);
  }
}

TEST_F(InstanceTest, InterfacePtrAdoptsAndReleasesAsSpecified) {
  auto* a = new Probe();
  auto* b = new Probe();
  {
    QEL_interface_ptr<Probe> ptr;
    EXPECT_EQ(ptr.get(), nullptr);
    ptr.reset(a);  // adopts a's only reference
    EXPECT_EQ(a->ref_count(), 1);
    ptr.reset(a);  // same pointer: nothing released
    EXPECT_EQ(destroyed, 0);
    ptr.reset(b);  // releases a once
    EXPECT_EQ(destroyed, 1);
    ptr.reset(nullptr);  // releases b
    EXPECT_EQ(destroyed, 2);
  }  // empty pointer: nothing happens
  EXPECT_EQ(destroyed, 2);
  { QEL_interface_ptr<Probe> held(new Probe()); }
  EXPECT_EQ(destroyed, 3);
}

TEST(InterfaceName, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    const char* requested;
    bool equal;
  } cases[] = {
      {"class QELi_buffer", true},
      {"CLASS qeli_BUFFER", true},
      {"QELi_buffer", false},
      {"class QELi_buffer ", false},
      {" class QELi_buffer", false},
      {"class QELi_buffe", false},
      {"class\tQELi_buffer", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel::interface_name_equal(c.requested, "class QELi_buffer"), c.equal)
        << (c.requested ? c.requested : "(null)");
  }
  // Only ASCII letters fold: bytes above 0x7F must match exactly.
  EXPECT_FALSE(qel::interface_name_equal("class QELi_\xC4", "class QELi_\xE4"));
}

}  // namespace
