// The item storage of one temporary-storage queue, against a plain list of
// byte strings doing the same appends and replacements: items crossing block
// ends, items larger than any block, empty items, rewrites that shrink, grow
// and move items, and the compaction that gives dead room back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/state.hpp"

using vantrell::Queue;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed * 131u + i * 7u);
  return out;
}

void expect_same(const Queue& q, const std::vector<Bytes>& model, const char* when) {
  ASSERT_EQ(q.size(), model.size()) << when;
  for (size_t i = 0; i < model.size(); ++i) {
    const auto item = q.item(i);
    ASSERT_EQ(Bytes(item.begin(), item.end()), model[i]) << when << ": item " << i + 1;
  }
}

size_t live_bytes(const std::vector<Bytes>& model) {
  size_t n = 0;
  for (const auto& b : model) n += b.size();
  return n;
}

TEST(QueueStorage, AppendedItemsOfEverySizeReadBackExactly) {
  // Around the first block's size, empty items, and items larger than the
  // largest block, mixed so that blocks end part-filled.
  const size_t sizes[] = {0, 1, 255, 256, 257, 0, 100, 5000, 3u << 20, 7, 0, 70000, 1};
  Queue q;
  std::vector<Bytes> model;
  uint32_t seed = 1;
  for (int round = 0; round < 3; ++round) {
    for (size_t size : sizes) {
      model.push_back(pattern(size, seed++));
      q.append(model.back());
    }
  }
  expect_same(q, model, "after the appends");
}

// Rewrites that shrink in place, grow into fresh room and alternate, checked
// against the model after every step; compaction moves every item, so any
// item left pointing at freed room shows up here (and under the sanitizers).
TEST(QueueStorage, RewritesMatchAPlainListAndKeepMemoryBounded) {
  struct Case {
    const char* name;
    size_t items;
    size_t min_size, max_size;
    int steps;
  };
  const Case cases[] = {
      {"one small item rewritten again and again", 1, 50, 300, 20000},
      {"short items, sizes varying", 40, 0, 600, 20000},
      {"large items", 6, 10000, 200000, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> size_of(c.min_size, c.max_size);
    std::uniform_int_distribution<size_t> which(0, c.items - 1);
    Queue q;
    std::vector<Bytes> model;
    for (size_t i = 0; i < c.items; ++i) {
      model.push_back(pattern(size_of(rng), static_cast<uint32_t>(i)));
      q.append(model.back());
    }
    size_t most_held = 0, most_live = 0;
    for (int step = 0; step < c.steps; ++step) {
      const size_t at = which(rng);
      model[at] = pattern(size_of(rng), static_cast<uint32_t>(step));
      q.replace(at, model[at]);
      if (step % 97 == 0) expect_same(q, model, "during the rewrites");
      most_held = std::max(most_held, q.bytes_held());
      most_live = std::max(most_live, live_bytes(model));
    }
    expect_same(q, model, "after the rewrites");
    // Dead room is given back: the queue never holds much more than twice
    // its live bytes, plus the dead room tolerated before compacting and one
    // block of free room.
    EXPECT_LE(most_held, 2 * most_live + (64u << 10) + (1u << 20) + c.max_size);
    // Appends after compaction go on from where the queue stands; their new
    // blocks reuse freed memory, so an item still pointing there would change.
    for (uint32_t i = 0; i < 200; ++i) {
      model.push_back(pattern(size_of(rng), 1000 + i));
      q.append(model.back());
    }
    expect_same(q, model, "after further appends");
  }
}

TEST(QueueStorage, RewriteToAnEmptyItemAndBack) {
  Queue q;
  const Bytes a = pattern(40, 1), empty, b = pattern(90, 2);
  q.append(a);
  q.append(a);
  q.replace(0, empty);
  EXPECT_EQ(q.item(0).size(), 0u);
  q.replace(0, b);
  expect_same(q, {b, a}, "after growing the emptied item");
}

// Queue names of every length that differ in one byte (first, middle or
// last) must land in different buckets: a hash that drops some bytes of the
// name turns the table into a list.
TEST(QueueNameHash, NamesDifferingInAnyByteSpreadOverTheBuckets) {
  for (size_t length : {1u, 3u, 4u, 7u, 8u, 12u, 16u, 17u, 40u}) {
    SCOPED_TRACE(length);
    vantrell::QueueTable table;
    for (size_t at : {size_t{0}, length / 2, length - 1}) {
      for (int v = 0; v < 256; ++v) {
        std::string name(length, 'Q');
        name[at] = static_cast<char>(v);
        table.try_emplace(std::move(name));
      }
    }
    size_t longest = 0;
    for (size_t b = 0; b < table.bucket_count(); ++b) longest = std::max(longest, table.bucket_size(b));
    EXPECT_LE(longest, 8u) << table.size() << " names in " << table.bucket_count() << " buckets";
    // The view of a name finds the same entry as the name.
    const std::string probe(length, 'Q');
    EXPECT_NE(table.find(std::string_view(probe)), table.end());
  }
}

}  // namespace
