// Many threads on one factory tree for a fixed time: requesting and releasing every
// interface, drawing random bytes from the cached generator (whose first creation
// they race for), encrypting sectors with one shared key context, signalling each
// other through events, and suspending and resuming the library's threads. The
// outcome checks are fixed: every answer as on a quiet tree, one generator for all,
// every ciphertext as computed before the start, every event round trip answered
// once, no progress of a suspended thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/disk.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "qel/platform.h"
#include "qel/qel.h"
#include "qel/random.h"
#include "support/factory_tree.h"

namespace qel::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr auto duration = 3s;
constexpr int service_threads = 16;
constexpr int event_pairs = 4;
constexpr int suspended_threads = 4;  // each with one controlling thread
constexpr uint32_t sector_size = 512;
constexpr uint32_t sectors = 8;
constexpr uint32_t first_sector = 0xFFFFFFFCu;  // the run wraps past sector 0xFFFFFFFF

const char* const every_name[] = {names::buffer,
                                  names::crypto_self_tests,
                                  names::crypto_asym_encryptor,
                                  names::crypto_asym_encryptor_var_pad,
                                  names::crypto_asym_key_gen,
                                  names::crypto_asym_key_gen2,
                                  names::crypto_digest_gen,
                                  names::crypto_enc_data,
                                  names::crypto_pkcs5_hash_gen2,
                                  names::crypto_pkcs5_hash_gen,
                                  names::crypto_sym_encryptor,
                                  names::rand_source,
                                  names::crypto_pkcs8_to_binary_converter,
                                  names::event,
                                  names::mutex,
                                  names::thread_manager,
                                  names::integrity_check,
                                  names::fips_mode,
                                  names::rand_entropy,
                                  names::rand_entropy_fips,
                                  names::crypto_disk_algs,
                                  names::crypto_info,
                                  names::crypto_digest_stream,
                                  names::crypto_disk_paths};

// The first failure of any thread, reported by the test thread at the end.
class failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) {
      first_ = what;
    }
  }
  void expect_none() { EXPECT_EQ(count_, 0) << "first failure: " << first_; }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

class work final : public QEL_object<work, QELi_runnable> {
 public:
  explicit work(std::function<uint32_t(QELi_thread_manager*)> body) : body_(std::move(body)) {}
  uint32_t run(QELi_thread_manager* manager) override { return body_(manager); }

 private:
  std::function<uint32_t(QELi_thread_manager*)> body_;
};

TEST(Stress, ManyThreadsOnOneTree) {
  // What each name answers (an object or none), asked of a tree of its own so that
  // the tree under stress meets its first requests under contention.
  std::vector<bool> answers;
  {
    FactoryTree quiet;
    for (const char* name : every_name) {
      QELi_instance* got = quiet.root()->create_interface(name, nullptr);
      answers.push_back(got != nullptr);
      if (got != nullptr) {
        got->release();
      }
    }
  }

  FactoryTree tree;
  QELi_factory* root = tree.root();
  auto manager = tree.get<QELi_thread_manager>(names::thread_manager);
  ASSERT_TRUE(manager);

  // One key context for every encrypting thread, and the ciphertext they must get.
  disk_alg_ops aes{};
  {
    auto catalogue = tree.get<QELi_crypto_disk_algs>(names::crypto_disk_algs);
    ASSERT_TRUE(catalogue);
    ASSERT_EQ(catalogue->get_algorithm(0, &aes), 1u);
  }
  std::vector<uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(0x40 + i);
  }
  std::vector<uint8_t> context(512);
  ASSERT_EQ(aes.set_key(32, key.data(), 512, context.data()), 0u);
  std::vector<uint8_t> plaintext(sector_size * sectors);
  for (std::size_t i = 0; i < plaintext.size(); ++i) {
    plaintext[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  std::vector<uint8_t> ciphertext(plaintext.size());
  ASSERT_EQ(aes.crypt_sectors_ex(1, context.data(), first_sector, sector_size, sectors, plaintext.data(),
                                 ciphertext.data(), 0),
            0u);

  failures failed;
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<QELi_rand_source*> generator{nullptr};
  std::atomic<long> service_rounds{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < service_threads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      std::vector<uint8_t> sector_run(plaintext.size());
      uint8_t random[64];
      for (std::size_t round = 0; !stop.load(); ++round) {
        // The cached generator: the same object for every requester, first use raced.
        QEL_interface_ptr<QELi_rand_source> source(qel_request<QELi_rand_source>(root, names::rand_source));
        if (!source) {
          failed.add("no random generator");
          return;
        }
        QELi_rand_source* expected = nullptr;
        if (!generator.compare_exchange_strong(expected, source.get()) && expected != source.get()) {
          failed.add("two random generators");
        }
        std::fill(std::begin(random), std::end(random), 0);
        try {
          if (source->get_random(sizeof random, random) != 0) {
            failed.add("get_random failed");
          }
        } catch (const QEL_exception& e) {
          failed.add(std::string("get_random threw ") + e.what());
        }
        if (std::all_of(std::begin(random), std::end(random), [](uint8_t b) { return b == 0; })) {
          failed.add("64 zero random bytes");
        }
        source.reset();

        // Every interface, created and released; the name rotates per thread.
        const std::size_t n = std::size(every_name);
        const std::size_t which = (round + static_cast<std::size_t>(t)) % n;
        QELi_instance* got = root->create_interface(every_name[which], nullptr);
        if ((got != nullptr) != answers[which]) {
          failed.add(std::string("a different answer for ") + every_name[which]);
        }
        if (got != nullptr) {
          got->release();
        }

        // Sectors under the shared key context, out of place and back in place.
        if (aes.crypt_sectors_ex(1, context.data(), first_sector, sector_size, sectors, plaintext.data(),
                                 sector_run.data(), 0) != 0 ||
            sector_run != ciphertext) {
          failed.add("a sector run differs from its ciphertext");
        }
        aes.crypt_sectors(0, context.data(), first_sector, sector_size, sectors, sector_run.data());
        if (sector_run != plaintext) {
          failed.add("a sector run does not decrypt");
        }
        service_rounds.fetch_add(1);
      }
    });
  }

  // Event ping-pong: each round trip is one set and one wait on each side.
  struct pair_state {
    QEL_interface_ptr<QELi_event> ping, pong, done;
    std::atomic<long> sent{0}, answered{0};
  };
  std::vector<pair_state> pairs(event_pairs);
  const auto event = [&](bool manual) {
    auto e = tree.get<QELi_event>(names::event);
    EXPECT_TRUE(e);
    EXPECT_NE(e->create(manual ? 1 : 0, 0, nullptr), nullptr);
    return e;
  };
  for (auto& p : pairs) {
    p.ping = event(false);
    p.pong = event(false);
    p.done = event(true);
  }
  for (auto& p : pairs) {
    threads.emplace_back([&] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      while (!stop.load()) {
        p.ping->set();
        if (manager->wait_for_event(p.pong.get(), 10000) != qel::wait_signalled) {
          failed.add("a ping was not answered");
          break;
        }
        p.sent.fetch_add(1);
      }
      p.done->set();
    });
    threads.emplace_back([&] {
      QELi_event* both[2] = {p.ping.get(), p.done.get()};
      for (;;) {
        QELi_event* signalled = nullptr;
        if (manager->wait_for_events(2, both, 10000, 0, &signalled) != qel::wait_signalled) {
          failed.add("no ping and no end");
          return;
        }
        if (signalled == p.done.get()) {
          return;
        }
        p.answered.fetch_add(1);
        p.pong->set();
      }
    });
  }

  // The library's threads, suspended and resumed by a controller each: while
  // suspended their counter stands still.
  std::vector<std::atomic<long>> progress(suspended_threads);
  std::vector<QEL_interface_ptr<QELi_thread>> workers;
  std::atomic<long> suspensions{0};
  // The workers run on until their controllers have stopped: a suspension of a
  // thread that has already ended fails by design.
  std::atomic<bool> workers_stop{false};
  for (int i = 0; i < suspended_threads; ++i) {
    QEL_interface_ptr<QELi_runnable> body(new work([&, i](QELi_thread_manager* m) -> uint32_t {
      while (!workers_stop.load()) {
        progress[i].fetch_add(1);
        m->sleep(0);
      }
      return 7;
    }));
    workers.emplace_back(manager->create_thread(body.get(), 0));
    ASSERT_TRUE(workers.back());
    workers.back()->start();
  }
  for (int i = 0; i < suspended_threads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      QELi_thread* worker = workers[i].get();
      while (!stop.load()) {
        try {
          if (worker->suspend() != 0) {
            failed.add("suspend count was not 0");
          }
          const long before = progress[i].load();
          std::this_thread::sleep_for(1ms);
          if (progress[i].load() != before) {
            failed.add("a suspended thread ran on");
          }
          if (worker->resume() != 1) {
            failed.add("resume did not find the count 1");
          }
        } catch (const QEL_exception& e) {
          failed.add(std::string("suspend or resume threw ") + e.what());
          return;
        }
        suspensions.fetch_add(1);
        std::this_thread::sleep_for(200us);
      }
    });
  }

  ASSERT_EQ(threads.size(), static_cast<std::size_t>(service_threads + 2 * event_pairs + suspended_threads));
  go = true;
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : threads) {
    t.join();
  }
  workers_stop = true;
  for (auto& w : workers) {
    w->wait(10000);
    EXPECT_EQ(w->exit_code(), 7u);
    EXPECT_FALSE(w->is_running());
  }

  failed.expect_none();
  EXPECT_GT(service_rounds.load(), 0);
  EXPECT_GT(suspensions.load(), 0);
  long round_trips = 0;
  for (auto& p : pairs) {
    EXPECT_GT(p.sent.load(), 0);
    EXPECT_EQ(p.sent.load(), p.answered.load()) << "every ping answered once";
    round_trips += p.sent.load();
  }
  std::printf("%ld service rounds, %ld suspensions, %ld event round trips in %lld s\n", service_rounds.load(),
              suspensions.load(), round_trips,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count()));
}

}  // namespace
}  // namespace qel::test
