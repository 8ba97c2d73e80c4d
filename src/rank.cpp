// SPDX-License-Identifier: GPL-2.0-or-later
// Kendall's tau-b of two series: Knight's O(n log n) method, and the
// definition it matches bit for bit. Pure arithmetic; the fast version's
// sorting space is the caller's RankScratch.
#include "rank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// The quotient both versions end with. Silence gives 0 / 1e-23: the
// constant only keeps it defined.
static float tau_b(int64_t s, uint64_t na, uint64_t nb)
{
    double root = std::sqrt((double)(na * nb));
    return (float)((double)s / (root + 1e-23));
}

// Kendall's tau-b by its definition, over every pair (i, j) with j >= i.
// The self pairs count only where a difference is not a number. This is
// the reference that rank_correlation matches bit for bit.
float rank_correlation_reference(const float *a, const float *b, unsigned n)
{
    int64_t s = 0;
    uint64_t na = 0, nb = 0;
    for (unsigned i = 0; i < n; i++) {
        for (unsigned j = i; j < n; j++) {
            float diff_a = a[i] - a[j];
            float diff_b = b[i] - b[j];
            float product = diff_a * diff_b;
            if (product != 0.0f) {
                na++;
                nb++;
                // A product that is not a number counts as discordant.
                s += product > 0.0f ? 1 : -1;
            } else {
                na += diff_a != 0.0f;
                nb += diff_b != 0.0f;
            }
        }
    }
    return tau_b(s, na, nb);
}

// A bucket per 1/1024 of the range, as many as there may be samples.
constexpr int RANK_BUCKETS = RANK_MAX_SAMPLES;

// A finite float's bits as an unsigned key in the float's order; both zeros
// get the same key.
static inline uint32_t order_key(uint32_t bits)
{
    bits = bits << 1 ? bits : 0;
    return bits ^ ((uint32_t)((int32_t)bits >> 31) | 0x80000000u);
}

// Samples this small (below 2^-51, some 300 dB under full scale) are the only
// ones whose differences can be tiny enough for a product of two to round
// to zero: a nonzero difference of values of at least 2^-51 is at least
// their spacing, 2^-74, and a product of two such at least 2^-148.
constexpr uint32_t SMALL_EXPONENT = 76;
constexpr uint32_t SMALL_BITS = SMALL_EXPONENT << 23;  // magnitudes below are small

// Builds the pair keys and says whether the fast version may count them:
// every value finite and below 2^126, so that no difference overflows and
// the exact comparisons have the signs of the float differences. Also says
// whether any value is small (above).
static bool make_pair_keys(RankScratch &r, const float *a, const float *b, unsigned n, bool *any_small)
{
    // The magnitudes' bits ORed together bound the largest from above. Four
    // pairs at a time in the compiler's vectors (SSE2 here), the rest one
    // by one.
    typedef uint32_t four __attribute__((vector_size(16)));
    typedef int32_t four_signed __attribute__((vector_size(16)));
    four all_four = {}, small_four = {};
    unsigned k = 0;
    for (; k + 4 <= n; k += 4) {
        four x, y;
        memcpy(&x, &a[k], sizeof x);
        memcpy(&y, &b[k], sizeof y);
        four kx = x & (four)((x << 1) != 0), ky = y & (four)((y << 1) != 0);
        kx ^= (four)((four_signed)kx >> 31) | 0x80000000u;
        ky ^= (four)((four_signed)ky >> 31) | 0x80000000u;
        four low = __builtin_shufflevector(ky, kx, 0, 4, 1, 5);
        four high = __builtin_shufflevector(ky, kx, 2, 6, 3, 7);
        memcpy(&r.pair_keys[k], &low, sizeof low);
        memcpy(&r.pair_keys[k + 2], &high, sizeof high);
        four mx = x & 0x7fffffffu, my = y & 0x7fffffffu;
        all_four |= mx | my;
        small_four |= (four)((mx != 0) & (mx < SMALL_BITS)) | (four)((my != 0) & (my < SMALL_BITS));
    }
    uint32_t all_bits = 0, small = 0;
    for (int lane = 0; lane < 4; lane++) {
        all_bits |= all_four[lane];
        small |= small_four[lane];
    }
    for (; k < n; k++) {
        uint32_t x, y;
        memcpy(&x, &a[k], sizeof x);
        memcpy(&y, &b[k], sizeof y);
        r.pair_keys[k] = (uint64_t)order_key(x) << 32 | order_key(y);
        uint32_t mx = x & 0x7fffffffu, my = y & 0x7fffffffu;
        all_bits |= mx | my;
        small |= (mx != 0 && mx < SMALL_BITS) || (my != 0 && my < SMALL_BITS);
    }
    *any_small = small != 0;
    constexpr uint32_t two_to_126 = 253u << 23;
    return all_bits < two_to_126;
}

constexpr unsigned SMALL_LIMIT = 128;  // beyond this, the definition is as quick

static bool small_value(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    return bits != 0 && bits < SMALL_BITS;
}

// Where the definition's float product of a pair's two differences rounds
// to zero although neither difference is zero, it counts the pair in na and
// nb but not in s; the exact comparisons count its sign in s as well. The
// sum of those signs, over every pair that holds a small sample: the
// amount by which the fast count of s exceeds the definition's. False when
// there are too many small samples for this to pay.
static bool underflowed_signs(RankScratch &r, const float *a, const float *b, unsigned n, int64_t *sum)
{
    unsigned count = 0;
    for (unsigned k = 0; k < n; k++) {
        r.is_small[k] = small_value(a[k]) || small_value(b[k]);
        if (r.is_small[k] && count < SMALL_LIMIT)
            r.small_index[count] = k;
        count += r.is_small[k];
    }
    *sum = 0;
    if (count > SMALL_LIMIT)
        return false;
    for (unsigned s = 0; s < count; s++) {
        unsigned u = r.small_index[s];
        for (unsigned j = 0; j < n; j++) {
            // A pair of two small samples is seen once, from its later one.
            if (j == u || (r.is_small[j] && j > u))
                continue;
            float diff_a = a[u] - a[j], diff_b = b[u] - b[j];
            if (diff_a != 0.0f && diff_b != 0.0f && diff_a * diff_b == 0.0f)
                *sum += (diff_a > 0.0f) == (diff_b > 0.0f) ? 1 : -1;
        }
    }
    return true;
}

// Counts bytes first .. last - 1 of every pair key, two counts for the even
// and odd keys so that neighbours in the same bucket do not wait on each
// other, then adds them.
static void count_digits(RankScratch &r, unsigned n, int first, int last)
{
    for (int d = first; d < last; d++)
        for (int v = 0; v < 256; v++)
            r.digit_count[d][v] = r.digit_count_odd[d][v] = 0;
    unsigned k = 0;
    for (; k + 1 < n; k += 2) {
        uint64_t even = r.pair_keys[k], odd = r.pair_keys[k + 1];
        for (int d = first; d < last; d++) {
            r.digit_count[d][(even >> (8 * d)) & 255]++;
            r.digit_count_odd[d][(odd >> (8 * d)) & 255]++;
        }
    }
    if (k < n)
        for (int d = first; d < last; d++)
            r.digit_count[d][(r.pair_keys[k] >> (8 * d)) & 255]++;
    for (int d = first; d < last; d++)
        for (int v = 0; v < 256; v++)
            r.digit_count[d][v] += r.digit_count_odd[d][v];
}

// Sorts the pair keys by bytes first .. last - 1, once count_digits has
// counted them: least significant first, each pass stable, and no pass for
// a byte that all keys share. The first half of each pass's input is placed
// forward from the buckets' starts and the second half backward from their
// ends, two independent chains.
static void radix_sort_pairs(RankScratch &r, unsigned n, int first, int last)
{
    uint64_t *from = r.pair_keys, *to = r.pair_spare;
    for (int d = first; d < last; d++) {
        const uint16_t *count = r.digit_count[d];
        int shift = 8 * d;
        if (count[(from[0] >> shift) & 255] == n)
            continue;
        uint16_t start[256], end[256];
        uint16_t sum = 0;
        for (int v = 0; v < 256; v++) {
            start[v] = sum;
            sum += count[v];
            end[v] = sum;
        }
        unsigned half = n / 2;
        for (unsigned i = 0, j = n - 1; i < half; i++, j--) {
            uint64_t x = from[i], y = from[j];
            to[start[(x >> shift) & 255]++] = x;
            to[--end[(y >> shift) & 255]] = y;
        }
        if (n & 1)
            to[start[(from[half] >> shift) & 255]] = from[half];
        std::swap(from, to);
    }
    if (from != r.pair_keys)
        memcpy(r.pair_keys, from, n * sizeof *from);
}

// Sorts the pair keys by value in one pass where the first values spread
// well: a bucket per 1/1024 of their range (a monotonic function of the
// value, so the buckets come in the keys' order), then insertion by the
// whole key, which only moves keys within a bucket. False, leaving the
// keys as they were, where the range is empty or too narrow to scale, or a
// bucket holds more than 32 keys.

static bool bucket_sort_pairs(RankScratch &r, const float *a, unsigned n)
{
    typedef float four_float __attribute__((vector_size(16)));
    four_float low4 = {a[0], a[0], a[0], a[0]}, high4 = low4;
    unsigned k = 0;
    for (; k + 4 <= n; k += 4) {
        four_float x;
        memcpy(&x, &a[k], sizeof x);
        low4 = x < low4 ? x : low4;
        high4 = x > high4 ? x : high4;
    }
    float low = low4[0], high = high4[0];
    for (int lane = 1; lane < 4; lane++) {
        low = std::min(low, low4[lane]);
        high = std::max(high, high4[lane]);
    }
    for (; k < n; k++) {
        low = std::min(low, a[k]);
        high = std::max(high, a[k]);
    }
    float scale = (float)RANK_BUCKETS / (high - low);
    if (!(high > low) || !std::isfinite(scale))
        return false;
    uint16_t *count = r.bucket_next;
    memset(count, 0, sizeof r.bucket_next);
    for (k = 0; k < n; k++) {
        int bucket = (int)((a[k] - low) * scale);
        bucket = bucket < RANK_BUCKETS - 1 ? bucket : RANK_BUCKETS - 1;
        r.bucket_of[k] = (uint16_t)bucket;
        count[bucket]++;
    }
    uint16_t sum = 0, largest = 0;
    for (int v = 0; v < RANK_BUCKETS; v++) {
        uint16_t c = count[v];
        largest = c > largest ? c : largest;
        count[v] = sum;
        sum += c;
    }
    if (largest > 32)
        return false;
    for (k = 0; k < n; k++)
        r.pair_spare[r.bucket_next[r.bucket_of[k]]++] = r.pair_keys[k];
    for (k = 0; k < n; k++) {
        uint64_t key = r.pair_spare[k];
        unsigned j = k;
        for (; j > 0 && r.pair_keys[j - 1] > key; j--)
            r.pair_keys[j] = r.pair_keys[j - 1];
        r.pair_keys[j] = key;
    }
    return true;
}

// Pair keys sorted by their upper 24 bits: sorts each group of keys that
// share them by the whole key. False, leaving the keys in any order, once a
// group grows past 32 keys.
static bool sort_small_groups(RankScratch &r, unsigned n)
{
    unsigned group = 0;  // where the group of key k begins
    for (unsigned k = 1; k < n; k++) {
        uint64_t key = r.pair_keys[k];
        if ((key ^ r.pair_keys[k - 1]) >> 40) {
            group = k;
            continue;
        }
        if (k - group >= 32)
            return false;
        unsigned j = k;
        for (; j > group && r.pair_keys[j - 1] > key; j--)
            r.pair_keys[j] = r.pair_keys[j - 1];
        r.pair_keys[j] = key;
    }
    return true;
}

// A merge of the sorted runs left = run[0 .. w) and right = run[w .. 2w)
// into out[0 .. 2w), taken from both ends at once: the front takes the
// smaller key (the left one of equals) w times while the back takes the
// greater (the right one of equals) w times. With runs of equal length
// neither end runs out, and the two are independent chains. The front at
// output k has taken j right keys, so its left key is left[k - j]; the back
// at output c = 2w - 1 - k has q right keys left, so its left key is
// left[c - q].
//
// The exchanges are the pairs of a left key and a smaller right key. When
// the front takes a left key, the j right keys it has taken are exactly the
// smaller ones; when the back takes a left key, so are the q right keys it
// has not taken. So each end adds its j (or q) at every step, and the steps
// at which it took a right key are taken off at the end: the front took
// them at j = 0, 1, ..., J - 1, the back at q = w, w - 1, ..., w - B + 1.
struct merge_ends {
    const uint32_t *left, *right;
    uint32_t *out;
    uint64_t j = 0, q;  // the front's right keys taken, the back's right keys left
    uint64_t sum = 0;   // of j and q over the steps
};

static inline merge_ends start_merge(const uint32_t *run, uint32_t *out, uint64_t w)
{
    merge_ends m;
    m.left = run;
    m.right = run + w;
    m.out = out;
    m.q = w;
    return m;
}

static inline void merge_step(merge_ends &m, uint64_t k, uint64_t c)
{
    uint32_t x = m.left[k - m.j], y = m.right[m.j];
    uint64_t take_right = y < x;
    m.sum += m.j;
    m.out[k] = take_right ? y : x;
    m.j += take_right;

    uint32_t xb = m.left[c - m.q], yb = m.right[m.q - 1];
    uint64_t take_left = xb > yb;
    m.sum += m.q;
    m.out[c] = take_left ? xb : yb;
    m.q -= 1 - take_left;
}

static inline uint64_t merge_exchanges(const merge_ends &m, uint64_t w)
{
    uint64_t front = m.j, back = w - m.q;  // right keys each end took
    return m.sum - front * (front - 1) / 2 - (back * w - back * (back - 1) / 2);
}

// Merges the equal runs at `run` into `out` and returns their exchanges.
static uint64_t merge_from_both_ends(const uint32_t *run, uint32_t *out, uint64_t w)
{
    merge_ends m = start_merge(run, out, w);
    for (uint64_t k = 0; k < w; k++)
        merge_step(m, k, 2 * w - 1 - k);
    return merge_exchanges(m, w);
}

// Two such merges side by side, step by step: four independent chains.
static uint64_t merge_two_from_both_ends(const uint32_t *run, uint32_t *out, uint64_t w)
{
    merge_ends m = start_merge(run, out, w), n = start_merge(run + 2 * w, out + 2 * w, w);
    for (uint64_t k = 0; k < w; k++) {
        merge_step(m, k, 2 * w - 1 - k);
        merge_step(n, k, 2 * w - 1 - k);
    }
    return merge_exchanges(m, w) + merge_exchanges(n, w);
}

// The plain merge, for runs of different lengths.
static uint64_t merge_forward(const uint32_t *left, uint64_t w, const uint32_t *right, uint64_t v,
                              uint32_t *out)
{
    uint64_t i = 0, j = 0, exchanges = 0;
    while (i < w && j < v) {
        uint32_t x = left[i], y = right[j];
        uint64_t take_right = y < x;
        exchanges += (w - i) & (0 - take_right);
        out[i + j] = take_right ? y : x;
        j += take_right;
        i += 1 - take_right;
    }
    for (; i < w; i++)
        out[i + j] = left[i];
    for (; j < v; j++)
        out[i + j] = right[j];
    return exchanges;
}

// Sorts a run of 8 keys in place and returns its exchanges, without a
// branch: every pair is compared once, and a key's place is the number of
// keys that go before it (the smaller ones, and the equal ones before it).
static inline uint64_t sort_eight(uint32_t *keys)
{
    uint32_t key[8];
    unsigned place[8] = {};
    memcpy(key, keys, sizeof key);
    uint64_t exchanges = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
#pragma GCC unroll 8
        for (int j = i + 1; j < 8; j++) {
            unsigned greater = key[i] > key[j];
            place[i] += greater;
            place[j] += 1 - greater;
            exchanges += greater;
        }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        keys[place[i]] = key[i];
    return exchanges;
}

// Sorts r.second_keys[0 .. n) and returns the exchanges that a sort by
// neighbour swaps would make: the pairs in which the earlier key is
// greater. Runs of 8 sorted alone (a short last one by insertion), then
// merges bottom up.
static uint64_t merge_sort_exchanges(RankScratch &r, unsigned n)
{
    constexpr unsigned run = 8;
    uint64_t exchanges = 0;
    uint32_t *keys = r.second_keys;
    unsigned tail = n - n % run;
    for (unsigned lo = 0; lo < tail; lo += run)
        exchanges += sort_eight(keys + lo);
    for (unsigned i = tail + 1; i < n; i++) {
        uint32_t key = keys[i];
        unsigned j = i;
        for (; j > tail && keys[j - 1] > key; j--)
            keys[j] = keys[j - 1];
        keys[j] = key;
        exchanges += i - j;
    }
    uint32_t *from = r.second_keys, *to = r.second_spare;
    for (unsigned w = run; w < n; w *= 2) {
        unsigned lo = 0;
        for (; lo + 4 * w <= n; lo += 4 * w)
            exchanges += merge_two_from_both_ends(from + lo, to + lo, w);
        for (; lo < n; lo += 2 * w) {
            unsigned mid = std::min(n, lo + w), hi = std::min(n, lo + 2 * w);
            if (mid == hi || from[mid - 1] <= from[mid])
                memcpy(to + lo, from + lo, (hi - lo) * sizeof *from);
            else if (hi - mid == w)
                exchanges += merge_from_both_ends(from + lo, to + lo, w);
            else
                exchanges += merge_forward(from + lo, w, from + mid, hi - mid, to + lo);
        }
        std::swap(from, to);
    }
    if (from != r.second_keys)
        memcpy(r.second_keys, from, n * sizeof *from);
    return exchanges;
}

// The pairs among sorted keys whose (masked) keys are equal: t (t - 1) / 2
// for every run of t equal keys.
template <class Key>
static uint64_t tied_pairs(const Key *keys, unsigned n, Key mask)
{
    // Most rings hold no two equal samples: a quick look first.
    bool tie = false;
    for (unsigned k = 1; k < n; k++)
        tie |= ((keys[k] ^ keys[k - 1]) & mask) == 0;
    if (!tie)
        return 0;
    uint64_t pairs = 0, equal_before = 0;
    for (unsigned k = 1; k < n; k++) {
        equal_before = ((keys[k] ^ keys[k - 1]) & mask) ? 0 : equal_before + 1;
        pairs += equal_before;
    }
    return pairs;
}

// Kendall's tau-b in O(n log n) by Knight's method: sort the pairs by the
// first value (and its ties by the second), count the ties in the first and
// the joint ties, merge sort the second values counting exchanges (the
// discordant pairs), count the ties in the second. The counts are those of
// the definition: na is the pairs whose first values differ, nb those whose
// second values differ, s the concordant less the discordant pairs; the
// self pairs count nothing for finite values. Where a float product of
// differences rounds to zero, which only pairs with a very small sample can
// do, s is corrected as the definition counts those pairs; with values not
// finite or above 2^126, or with many very small samples, the definition is
// used instead.
float rank_correlation(RankScratch &r, const float *a, const float *b, unsigned n)
{
    int64_t underflowed = 0;
    bool any_small = false;
    if (n > RANK_MAX_SAMPLES || !make_pair_keys(r, a, b, n, &any_small) ||
        (any_small && !underflowed_signs(r, a, b, n, &underflowed)))
        return rank_correlation_reference(a, b, n);
    if (n < 2)
        return tau_b(0, 0, 0);
    // The upper three bytes of the first value part the pairs into small
    // groups, which insertion puts in the order of the whole key; where a
    // group is large (many ties, or values very close together), all eight
    // bytes are sorted instead.
    if (!bucket_sort_pairs(r, a, n)) {
        count_digits(r, n, 5, 8);
        radix_sort_pairs(r, n, 5, 8);
        if (!sort_small_groups(r, n)) {
            count_digits(r, n, 0, 8);
            radix_sort_pairs(r, n, 0, 8);
        }
    }
    bool tie_a = false;
    r.second_keys[0] = (uint32_t)r.pair_keys[0];
    for (unsigned k = 1; k < n; k++) {
        r.second_keys[k] = (uint32_t)r.pair_keys[k];
        tie_a |= (r.pair_keys[k] ^ r.pair_keys[k - 1]) >> 32 == 0;
    }
    uint64_t ties_a = 0, ties_both = 0;
    if (tie_a) {
        ties_a = tied_pairs(r.pair_keys, n, 0xffffffff00000000u);
        ties_both = tied_pairs(r.pair_keys, n, ~(uint64_t)0);
    }
    uint64_t discordant = merge_sort_exchanges(r, n);
    uint64_t ties_b = tied_pairs(r.second_keys, n, UINT32_MAX);

    uint64_t pairs = (uint64_t)n * (n - 1) / 2;
    uint64_t na = pairs - ties_a, nb = pairs - ties_b;
    uint64_t untied = pairs - ties_a - ties_b + ties_both;
    int64_t s = (int64_t)untied - 2 * (int64_t)discordant;
    return tau_b(s - underflowed, na, nb);
}

