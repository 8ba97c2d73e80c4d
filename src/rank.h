// SPDX-License-Identifier: GPL-2.0-or-later
// Kendall's tau-b, the jellyfish's correlation: fast, and by its definition.
#pragma once

#include <cstdint>

constexpr unsigned RANK_MAX_SAMPLES = 1024;

// The fast version's sorting space, the caller's own so that no call
// allocates. A pair's key holds the order key of its first value above that
// of its second, so that sorting the keys sorts by the first value and,
// among its ties, by the second.
struct RankScratch {
    uint64_t pair_keys[RANK_MAX_SAMPLES], pair_spare[RANK_MAX_SAMPLES];
    uint32_t second_keys[RANK_MAX_SAMPLES], second_spare[RANK_MAX_SAMPLES];
    uint16_t digit_count[8][256], digit_count_odd[8][256];
    unsigned small_index[RANK_MAX_SAMPLES];
    bool is_small[RANK_MAX_SAMPLES];
    uint16_t bucket_of[RANK_MAX_SAMPLES];
    uint16_t bucket_next[RANK_MAX_SAMPLES + 1];
};

// Kendall's tau-b of the n pairs (a[k], b[k]), between -1 and 1, in
// O(n log n). More than RANK_MAX_SAMPLES pairs are counted by the definition.
float rank_correlation(RankScratch &scratch, const float *a, const float *b, unsigned n);
// The same by its definition in O(n^2), bit for bit the same float.
float rank_correlation_reference(const float *a, const float *b, unsigned n);
