// Filling and grouping a large tag table, in the three orders a host hands tags out in. The
// literal insertion (walk from the head to the place of each tag) is there for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mewtocol/tag_table.h"
#include "tests/support/fake_host.h"

namespace {

constexpr size_t kTags = 65535;

// The values travel through the benchmark's integer argument, and MakeTags gets them back by a
// cast.
enum Order { kAscending, kDescending, kShuffled };

// Tag i is always named "tag" plus i; only the word it points at follows the order. The words are
// 0 to 65534, each used once, so no two tags share an address and the 16-bit fill never wraps.
std::vector<korvel::TagDescriptor> MakeTags(Order order) {
    std::vector<uint16_t> words(kTags);
    std::iota(words.begin(), words.end(), uint16_t{0});
    if (order == kDescending) std::reverse(words.begin(), words.end());
    // The fixed seed gives the same shuffle on each run with the same library, so timings stay
    // comparable.
    if (order == kShuffled) std::shuffle(words.begin(), words.end(), std::mt19937(7));
    std::vector<korvel::TagDescriptor> tags;
    tags.reserve(kTags);
    for (size_t i = 0; i < kTags; ++i) {
        tags.push_back(testing_support::MakeTag("tag" + std::to_string(i),
                                                "D:" + std::to_string(words[i]) + ":U16"));
    }
    return tags;
}

void BM_AddAndGroup(benchmark::State& state) {
    const auto tags = MakeTags(static_cast<Order>(state.range(0)));
    for (auto _ : state) {
        // A new table per iteration, so its construction and destruction are timed too, while
        // making the tags is not.
        mewtocol::CTagTable table;
        for (const korvel::TagDescriptor& tag : tags) {
            // strnlen stops at the end of the array, so a name that fills it without a terminating
            // zero is not read past.
            table.AddTag(korvel::KIND_ANALOG, tag.szName, strnlen(tag.szName, sizeof tag.szName),
                         tag.szAddress);
        }
        table.BuildReadBlocks();
        benchmark::DoNotOptimize(table.Blocks().data());
    }
}
BENCHMARK(BM_AddAndGroup)
    ->Arg(kAscending)
    ->Arg(kDescending)
    ->Arg(kShuffled)
    ->ArgName("order")
    ->Unit(benchmark::kMillisecond);

// The literal head walk on a singly linked list, words only.
void BM_LiteralHeadWalk(benchmark::State& state) {
    const auto tags = MakeTags(static_cast<Order>(state.range(0)));
    std::vector<uint16_t> words;
    // Skips the two characters "D:"; stoi then stops at the next colon, so "D:123:U16" gives 123.
    for (const auto& tag : tags)
        words.push_back(static_cast<uint16_t>(std::stoi(tag.szAddress + 2)));
    for (auto _ : state) {
        struct Node {
            uint16_t word;
            Node* next;
        };
        // All nodes are allocated at once and the vector never grows, so the links between them
        // stay valid.
        std::vector<Node> nodes(words.size());
        Node* head = nullptr;
        for (size_t i = 0; i < words.size(); ++i) {
            Node* n = &nodes[i];
            n->word = words[i];
            // Descending input always ends here, without a walk.
            if (head == nullptr || n->word <= head->word) {
                n->next = head;
                head = n;
                continue;
            }
            Node* at = head;
            while (at->next != nullptr && at->next->word < n->word) at = at->next;
            n->next = at->next;
            at->next = n;
        }
        benchmark::DoNotOptimize(head);
    }
}
// Ascending input walks to the tail for each tag, about 2.1 billion steps in total, hence the
// single iteration.
BENCHMARK(BM_LiteralHeadWalk)
    ->Arg(kAscending)
    ->Arg(kShuffled)
    ->ArgName("order")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
